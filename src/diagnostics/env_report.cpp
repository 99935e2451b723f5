/*
 * Gathers facts about the machine into report lines and also provides the printf-style trace hook.
 * environment_report_lines fixes the order: facts from host(), the processor probe and memory_info
 * first, then the display, output sound, input sound and display-mode sections added by the
 * helpers. write_environment_report traces each line, converts it to cp932 and writes the joined
 * text in one go. Both trace and the report format through vformat.
 */
#include "diagnostics/env_report.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/host.h"
#include "diagnostics/debug_log.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/system_info.h"

namespace zv {

namespace {

constexpr const char* TRACE_CAPTION = "env";
constexpr int MODE_NUMBER_LIMIT = 10000;  // mode numbers run 0..9999

struct ClassicFormat {
    int rate;
    int bits;
    std::string_view name;
};

// Best first. (The comma in the 22.05 kHz 8-bit name is part of the report's wording.)
constexpr ClassicFormat CLASSIC_FORMATS[] = {
    {44100, 16, "44.1kHz(16-bit)"}, {44100, 8, "44.1kHz(8-bit)"},     {22050, 16, "22.05kHz(16-bit)"},
    {22050, 8, "22.05kHz,(8-bit)"}, {11025, 16, "11.025kHz(16-bit)"}, {11025, 8, "11.025kHz(8-bit)"},
};

// Formats in two passes. The first vsnprintf, run on a copy because a va_list cannot be walked
// twice, only measures. The second fills a buffer one byte longer for the terminator, which resize
// then drops. A count of zero or below (empty output or a format error) gives the empty text.
std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::string text(size_t(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(size_t(n));
    return text;
}

// The format attribute lets the compiler check each call's arguments against its format.
std::string format_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

struct ProcessorFacts {
    std::string brand = "unknown";
    int mmx = 0, sse = 0, sse2 = 0;
};

// Without an x86 target the facts stay at their defaults: "unknown" and zeros.
ProcessorFacts processor_facts() {
    ProcessorFacts p;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // CPUID leaf 1 reports MMX, SSE and SSE2 in EDX bits 23, 25 and 26.
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        p.mmx = int((d >> 23) & 1);
        p.sse = int((d >> 25) & 1);
        p.sse2 = int((d >> 26) & 1);
    }
    // The brand string needs extended leaves up to 0x80000004. Three leaves of 16 bytes fill 48
    // bytes, and the 49th stays zero as the terminator.
    if (unsigned(__get_cpuid_max(0x80000000, nullptr)) >= 0x80000004u) {
        char brand[49] = {};
        for (unsigned i = 0; i < 3; ++i) {
            __get_cpuid(0x80000002 + i, &a, &b, &c, &d);
            const unsigned regs[4] = {a, b, c, d};
            std::memcpy(brand + i * 16, regs, 16);
        }
        // Some processors pad the brand with leading spaces.
        std::string_view s(brand, std::strlen(brand));
        size_t first = s.find_first_not_of(' '), last = s.find_last_not_of(' ');
        // A brand made only of spaces leaves "unknown" in place.
        if (first != std::string_view::npos) p.brand = std::string(s.substr(first, last - first + 1));
    }
#endif
    return p;
}

// Shifting by 20 divides by 1,048,576, so 8,589,934,592 bytes give 8192. The cap keeps the result
// within the %u the report prints.
unsigned megabytes(uint64_t bytes) { return unsigned(std::min<uint64_t>(bytes >> 20, UINT32_MAX)); }

void add_display_lines(std::vector<std::string>* lines) {
    lines->push_back("VIDEO");
    int number = 1;
    for (const platform::DisplayDevice& d : platform::display_devices()) {
        // %+d always prints the sign of the position, so a display left of the origin reads
        // 1920x1080-1920+0.
        const std::string area = format_line("%dx%d%+d%+d", d.width, d.height, d.x, d.y);
        lines->push_back(format_line("▼ Name: DISPLAY%d [%s] %s%s", number++, d.name.c_str(), area.c_str(),
                                     d.primary ? " [primary]" : ""));
    }
}

void add_sound_lines(std::vector<std::string>* lines, bool capture) {
    lines->push_back(capture ? "SOUND[INPUT]" : "SOUND[OUTPUT]");
    for (const platform::SoundDevice& d : platform::sound_devices(capture)) lines->push_back(sound_device_line(d));
}

// The main display's modes of more than 8 bits per pixel, under their mode numbers.
void add_mode_lines(std::vector<std::string>* lines) {
    lines->push_back("DISPLAYMODE");
    const std::vector<platform::DisplayMode> modes = platform::display_modes();
    // At most 10000 modes are listed, so every index fits the mode-number range. Numbers are
    // positions in the whole list, so skipped modes of 8 bits or fewer leave gaps.
    const int count = int(std::min<size_t>(modes.size(), MODE_NUMBER_LIMIT));
    for (int i = 0; i < count; ++i) {
        const platform::DisplayMode& m = modes[size_t(i)];
        if (m.depth <= 8) continue;
        lines->push_back(format_line("[%3d]%4dx%4d %2d bit (%d Hz)", i, m.width, m.height, m.depth, m.refresh));
    }
}

}  // namespace

void trace(const char* caption, const char* format, ...) {
    if (!host().options.trace || !format) return;
    va_list args;
    va_start(args, format);
    std::string line = vformat(format, args);
    va_end(args);
    // A null or empty caption gives the bare line without brackets.
    if (caption && *caption) line = std::string("[") + caption + "] " + line;
    line += '\n';
    // One write per line, so that lines traced by several threads do not interleave.
    std::fputs(line.c_str(), stderr);
}

std::string_view best_sound_format(const std::vector<SoundFormat>& supported) {
    // The classic formats drive the outer loop, so the best one that any supported format meets
    // wins. {48000, 32} meets 44100/16 at once; {22050, 8} fails the first three and gives
    // "22.05kHz,(8-bit)". An empty list gives "Disable".
    for (const ClassicFormat& classic : CLASSIC_FORMATS) {
        for (const SoundFormat& f : supported)
            if (f.rate >= classic.rate && f.bits >= classic.bits) return classic.name;
    }
    return "Disable";
}

std::string sound_device_line(const platform::SoundDevice& d) {
    // A channel count of 0 or below marks the device's format as unknown.
    const bool known = d.channels > 0;
    const int channels = known ? d.channels : 2;
    const std::string_view best = known ? best_sound_format({{d.rate, d.bits}}) : std::string_view("Disable");
    // %.*s with the view's size prints it even though a string_view carries no terminator.
    return format_line("▼ Name: %s, %d, %s, %.*s", d.name.c_str(), channels, channels == 1 ? "Mono" : "Stereo",
                       int(best.size()), best.data());
}

std::vector<std::string> environment_report_lines() {
    const HostFacts& h = host();
    const ProcessorFacts cpu = processor_facts();
    const platform::MemoryInfo memory = platform::memory_info();

    std::vector<std::string> lines = {
        format_line("OS_VER = %d", h.os_generation),
        format_line("CPU_NAME = %s", cpu.brand.c_str()),
        format_line("CPU_MMX = %d", cpu.mmx),
        format_line("CPU_SSE = %d", cpu.sse),
        format_line("CPU_SSE2 = %d", cpu.sse2),
        format_line("CPU_CORENUM = %d", h.processor_count),
        format_line("CPU_COREUSE = %d", h.worker_count),
        // The engine draws without DirectX.
        format_line("DirectX_VER = %d", 0),
        format_line("MEM_TOTAL = %u MB", megabytes(memory.total)),
        format_line("MEM_AVAIL = %u MB", megabytes(memory.available)),
        format_line("SCREEN = %d x %d x %d bit (%dHz)", h.desktop_w, h.desktop_h, h.desktop_depth, h.desktop_refresh),
        format_line("ADMIN = %d", platform::running_as_administrator() ? 1 : 0),
    };
    add_display_lines(&lines);
    add_sound_lines(&lines, false);
    add_sound_lines(&lines, true);
    add_mode_lines(&lines);
    return lines;
}

int write_environment_report() {
    const std::string path = debug_log_path(ENV_REPORT_FILE);
    // The old report is removed first, so it is gone even when the new one cannot be opened.
    std::remove(path.c_str());
    std::string text;
    for (const std::string& line : environment_report_lines()) {
        trace(TRACE_CAPTION, "%s", line.c_str());
        text += platform::utf8_to_cp932(line);
        text += '\n';
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return -1;
    // The text is built whole before the file opens, then written in one call. A short write or a
    // failing close both give -1.
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    // Scripts may read the report as a game file.
    platform::invalidate_file_cache();
    return written && closed ? 0 : -1;
}

}  // namespace zv
