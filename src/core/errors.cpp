#include "core/errors.h"
#include "core/error_numbers.h"

#include <cstdio>
#include <map>
#include <thread>

#include "core/config.h"
#include "core/engine_texts.h"
#include "core/run_state.h"
#include "formats/default_messages.h"
#include "platform/codepage.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"

namespace zv {

// The libraries the licence notice names.
const char* const LICENCE_LIBRARIES =
    "SDL2 (zlib License)\n"
    "zlib (zlib License)\n"
    "libpng (PNG Reference Library License version 2)\n"
    "libjpeg-turbo (IJG License / Modified BSD License)\n"
    "libwebp (BSD License)\n"
    "Snappy (BSD License)\n"
    "libogg, libvorbis (BSD License)\n"
    "FreeType (FreeType License)\n";

namespace {

// The numbers whose texts the engine builds in: they take precedence over the project's message
// table (the file and pack errors must read right before the table is loaded). Their texts are
// the default ones, in the language of the engine's texts.
constexpr uint32_t kBuiltinNumbers[] = {100010, 104010, 104030, 104060, 104100, 104110, 104111,
                                        104120, 104130, 104140, 104150, 106010, 900040, 901040};

struct Texts {
    std::map<uint32_t, std::string> builtin;  // cp932
    std::string fallback;
    std::string position_format;
    std::string caption;
    bool ready = false;
    TextLanguage language = TextLanguage::Japanese;  // of the texts above
};
Texts g_texts;
std::vector<std::pair<uint32_t, std::string>> g_message_table;
ErrorState g_error;
ScriptPositionSource g_script_position = nullptr;
// The thread that installed the position source (installed during static initialisation, so
// kept where it is made on first use).
std::thread::id& script_thread() {
    static std::thread::id id;
    return id;
}
thread_local bool t_for_script = false;
EditorOpener g_editor_opener = nullptr;

void ensure_texts() {
    if (!g_texts.ready || g_texts.language != text_language()) init_error_texts();
}

void show_dialog(const std::string& text) {
    g_error.last_text = text;
    if (g_error.dialog_shown) return;
    g_error.dialog_shown = true;
    g_error.dialogs++;
    platform::show_cursor(true);
    bool debug = g_config.debug_mode != 0;
    bool edit_enabled = debug && !g_error.remembered_file.empty();
    for (;;) {
        int button = platform::error_dialog(g_texts.caption, text, debug, edit_enabled);
        if (button != 1033) break;
        if (g_editor_opener) g_editor_opener(g_error.remembered_file, g_error.remembered_line);
    }
}

// Headless runs also print every error as one line for tools and people reading the log:
// "FILE:LINE: error NUMBER: text" in UTF-8 (no FILE:LINE without a script position).
void print_error_line(uint32_t number, const std::string& file_cp932, int line, const std::string& body_cp932) {
    std::string text = platform::cp932_to_utf8(body_cp932);
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    std::string where;
    if (!file_cp932.empty()) where = platform::cp932_to_utf8(file_cp932) + ":" + std::to_string(line) + ": ";
    std::fprintf(stderr, "%serror %u: %s\n", where.c_str(), unsigned(number), text.c_str());
    std::fflush(stderr);
}

void report(uint32_t number, int quit, bool positioned, bool formatted, std::initializer_list<MsgArg> args) {
    ensure_texts();
    g_error.reports++;
    g_error.last_number = number;
    std::string body = message_text(number);
    std::string header;
    std::string file;
    int line = 1;
    if (positioned && g_script_position && on_script_thread() && g_script_position(&file, &line)) {
        header = format_message(g_texts.position_format, {file, line});
        g_error.remembered_file = file;
        g_error.remembered_line = line;
    } else {
        g_error.remembered_file.clear();
        g_error.remembered_line = 1;
    }
    // The body alone is formatted, so a '%' in a script's file name never eats an argument.
    if (formatted) body = format_message(body, args);
    if (platform::headless()) print_error_line(number, file, line, body);
    std::string text = header + body;
    if (quit) g_run.quit.store(1);  // a report that lets the game go on never cancels a stop already asked for
    show_dialog(text);
}

}  // namespace

void set_script_position_source(ScriptPositionSource source) {
    g_script_position = source;
    script_thread() = std::this_thread::get_id();
}

bool on_script_thread() { return t_for_script || std::this_thread::get_id() == script_thread(); }
ScriptErrorScope::ScriptErrorScope(bool for_script) : saved_(t_for_script) { t_for_script = for_script; }
ScriptErrorScope::~ScriptErrorScope() { t_for_script = saved_; }
void set_editor_opener(EditorOpener opener) { g_editor_opener = opener; }

void init_error_texts() {
    const TextLanguage language = text_language();
    g_texts.builtin.clear();
    for (uint32_t n : kBuiltinNumbers) {
        const DefaultMessage* m = default_message(n);
        g_texts.builtin[n] = platform::utf8_to_cp932(language == TextLanguage::English ? m->en : m->ja);
    }
    g_texts.builtin[ERR_LICENCE_NOTICE] =
        platform::utf8_to_cp932(std::string(text_utf8(EngineText::LICENCE_INTRO)) + "\n\n" + LICENCE_LIBRARIES);
    g_texts.fallback = text_cp932(EngineText::UNKNOWN_MESSAGE);
    g_texts.position_format = text_cp932(EngineText::POSITION_HEADER);
    if (g_texts.caption.empty()) g_texts.caption = "ZEVRIN Debug Info.";
    g_texts.language = language;
    g_texts.ready = true;
}

void set_dialog_caption_utf8(std::string_view caption) {
    ensure_texts();
    g_texts.caption = platform::utf8_to_cp932(caption);
}

void set_message_table(std::vector<std::pair<uint32_t, std::string>> entries) {
    follow_message_table(entries);
    g_message_table = std::move(entries);
}

std::string message_text(uint32_t n) {
    ensure_texts();
    auto b = g_texts.builtin.find(n);
    if (b != g_texts.builtin.end()) return b->second;
    for (const auto& [num, text] : g_message_table)
        if (num == n) return text;
    return g_texts.fallback;
}

namespace {

// The formatter of both encodings. In cp932 a lead byte and the byte after it are one character,
// copied whole; in UTF-8 no byte of a multi-byte character is '%', so every byte is copied alone.
std::string format_in(std::string_view fmt, std::initializer_list<MsgArg> args, bool cp932) {
    std::string out;
    auto next = args.begin();
    size_t i = 0;
    while (i < fmt.size()) {
        unsigned char c = fmt[i];
        if (cp932 && platform::is_lead_byte(c) && i + 1 < fmt.size()) {
            out.append(fmt.substr(i, 2));
            i += 2;
            continue;
        }
        if (c != '%') {
            out.push_back(char(c));
            ++i;
            continue;
        }
        // Parse one conversion: flags, width, precision, length, type.
        size_t start = i++;
        std::string spec = "%";
        while (i < fmt.size() && std::string_view("-+ #0").find(fmt[i]) != std::string_view::npos)
            spec.push_back(fmt[i++]);
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9' && spec.size() < 8) spec.push_back(fmt[i++]);
        if (i < fmt.size() && fmt[i] == '.') {
            spec.push_back(fmt[i++]);
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9' && spec.size() < 12) spec.push_back(fmt[i++]);
        }
        // Length modifiers are read and dropped (every number is formatted in 64 bits), those of
        // the Windows run-time too: I64, I32 and I, as message tables written for it carry them.
        for (;;) {
            if (i < fmt.size() && std::string_view("hlLqjzt").find(fmt[i]) != std::string_view::npos) {
                ++i;
            } else if (i < fmt.size() && fmt[i] == 'I') {
                ++i;
                if (fmt.substr(i, 2) == "64" || fmt.substr(i, 2) == "32") i += 2;
            } else {
                break;
            }
        }
        if (i >= fmt.size()) {
            out.append(fmt.substr(start));
            break;
        }
        char type = fmt[i++];
        if (type == '%') {
            out.push_back('%');
            continue;
        }
        // A missing argument formats as an empty text, or 0 for a number.
        MsgArg a = next != args.end() ? *next++ : MsgArg("");
        char buf[128];
        switch (type) {
            case 's': {
                std::string text = a.is_text ? std::string(a.text) : std::to_string(a.num);
                // Width and precision on texts are rare; honour them through snprintf on a
                // bounded copy.
                if (spec.size() == 1) {
                    out += text;
                } else {
                    spec += 's';
                    int n = std::snprintf(nullptr, 0, spec.c_str(), text.c_str());
                    if (n > 0) {
                        std::string tmp(size_t(n) + 1, '\0');
                        std::snprintf(tmp.data(), tmp.size(), spec.c_str(), text.c_str());
                        tmp.resize(size_t(n));
                        out += tmp;
                    }
                }
                break;
            }
            case 'c': out.push_back(a.is_text ? (a.text.empty() ? ' ' : a.text[0]) : char(a.num)); break;
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                long long v = a.is_text ? std::atoll(std::string(a.text).c_str()) : a.num;
                spec += "ll";
                spec += type;
                std::snprintf(buf, sizeof buf, spec.c_str(), v);
                out += buf;
                break;
            }
            case 'f':
            case 'e':
            case 'g':
            case 'E':
            case 'G': {
                double v = a.is_text ? std::atof(std::string(a.text).c_str()) : double(a.num);
                spec += type;
                std::snprintf(buf, sizeof buf, spec.c_str(), v);
                out += buf;
                break;
            }
            default:
                // Unknown conversion: keep it as written.
                out.append(fmt.substr(start, i - start));
                break;
        }
    }
    return out;
}

}  // namespace

std::string format_message(std::string_view format, std::initializer_list<MsgArg> args) {
    return format_in(format, args, true);
}

std::string format_message_utf8(std::string_view format, std::initializer_list<MsgArg> args) {
    return format_in(format, args, false);
}

void error_positioned_formatted(uint32_t number, int quit, std::initializer_list<MsgArg> args) {
    report(number, quit, true, true, args);
}
void error_formatted(uint32_t number, int quit, std::initializer_list<MsgArg> args) {
    report(number, quit, false, true, args);
}
void error_positioned(uint32_t number, int quit) { report(number, quit, true, false, {}); }
void error_plain(uint32_t number, int quit) { report(number, quit, false, false, {}); }

int startup_message(std::string_view title_utf8, std::string_view text_utf8) {
    std::string text(text_utf8.substr(0, 1023));
    return platform::message_box(platform::utf8_to_cp932(text), platform::utf8_to_cp932(title_utf8),
                                 platform::MB_SYSTEMMODAL);
}

const ErrorState& error_state() { return g_error; }
void reset_error_state() { g_error = ErrorState{}; }

}  // namespace zv
