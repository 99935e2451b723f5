/*
 * Tests the environment report. write_environment_report writes info.txt into the game folder with
 * one line per fact in a fixed order, echoes each line to stderr with an "[env] " caption only
 * while tracing, and returns -1 when the folder cannot be written. The fixture saves the host
 * facts, points the game folder at a temporary folder and sets processor, worker and desktop facts
 * to known values so their lines match exactly, then restores the saved facts. Further tests cover
 * trace's printf formatting, the classic sound format choice, sound device lines and the --trace
 * and --env-report options.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/host.h"
#include "diagnostics/env_report.h"
#include "shell/startup.h"
#include "test_support.h"

namespace zv {
namespace {

const std::string MARK_CP932 = "\x81\xa5";  // ▼ in cp932

// getline drops each '\n', a last line without one still counts, and empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class EnvReport : public ::testing::Test {
protected:
    void SetUp() override {
        test::fresh_engine();
        // The whole struct is copied before any change so TearDown can put it back in one
        // assignment.
        mSaved = host_setup();
        // With an empty path the game folder would become "/" and the report would be written
        // there.
        ASSERT_FALSE(mDir.path().empty());
        HostFacts& h = host_setup();
        h.game_folder = mDir.path() + "/";
        // These values make the OS_VER, CPU_CORENUM, CPU_COREUSE and SCREEN lines exact.
        h.os_generation = 255;
        h.processor_count = 6;
        h.worker_count = 3;
        h.desktop_w = 1600;
        h.desktop_h = 900;
        h.desktop_depth = 32;
        h.desktop_refresh = 75;
        // Tracing stays off so the report is not echoed to stderr in the tests that only read the
        // file.
        h.options.trace = false;
    }
    void TearDown() override { host_setup() = mSaved; }
    std::string report_path() const { return mDir.path() + "/info.txt"; }

    test::TempDir mDir;
    HostFacts mSaved;
};

// Every kind of line, in order; the device and mode lines may repeat (or be absent).
TEST_F(EnvReport, InfoFileHoldsEveryLineKindInOrder) {
    // The file is given stale content first, and since every line must then match a kind, the
    // report has to replace the file rather than append to it.
    ASSERT_TRUE(test::write_file(report_path(), "stale report\n"));
    ASSERT_EQ(write_environment_report(), 0);
    const std::vector<std::string> lines = split_lines(test::read_file(report_path()));

    // ADMIN is 1 only when the effective user is root.
    const std::string admin = geteuid() == 0 ? "1" : "0";
    // A device line holds the name, a number, Mono or Stereo, and then either one of the classic
    // formats that best_sound_format can return or Disable.
    const std::string device = MARK_CP932 +
                               " Name: .*, [0-9]+, (Mono|Stereo), "
                               "(44\\.1kHz\\((16|8)-bit\\)|22\\.05kHz\\(16-bit\\)|22\\.05kHz,\\(8-bit\\)|"
                               "11\\.025kHz\\((16|8)-bit\\)|Disable)";
    struct Kind {
        std::string pattern;
        bool repeats;
    } kinds[] = {
        {"OS_VER = 255", false},
        {"CPU_NAME = .+", false},
        {"CPU_MMX = [01]", false},
        {"CPU_SSE = [01]", false},
        {"CPU_SSE2 = [01]", false},
        {"CPU_CORENUM = 6", false},
        {"CPU_COREUSE = 3", false},
        {"DirectX_VER = 0", false},
        {"MEM_TOTAL = [0-9]+ MB", false},
        {"MEM_AVAIL = [0-9]+ MB", false},
        {"SCREEN = 1600 x 900 x 32 bit \\(75Hz\\)", false},
        {"ADMIN = " + admin, false},
        {"VIDEO", false},
        {MARK_CP932 + " Name: DISPLAY[0-9]+ \\[.*\\] [0-9]+x[0-9]+[+-][0-9]+[+-][0-9]+( \\[primary\\])?", true},
        {"SOUND\\[OUTPUT\\]", false},
        {device, true},
        {"SOUND\\[INPUT\\]", false},
        {device, true},
        {"DISPLAYMODE", false},
        {"\\[ *[0-9]+\\] *[0-9]+x *[0-9]+ +[0-9]+ bit \\(-?[0-9]+ Hz\\)", true},
    };
    // at walks the lines once: a single kind must match the line at at, while a repeating kind
    // takes as many matching lines as follow, possibly none.
    size_t at = 0;
    for (const Kind& kind : kinds) {
        const std::regex re(kind.pattern);
        if (kind.repeats) {
            while (at < lines.size() && std::regex_match(lines[at], re)) ++at;
            continue;
        }
        ASSERT_LT(at, lines.size()) << "missing: " << kind.pattern;
        EXPECT_TRUE(std::regex_match(lines[at], re))
            << "line " << at << " \"" << lines[at] << "\" is not " << kind.pattern;
        ++at;
    }
    // After the last kind has been matched, no lines may be left.
    EXPECT_EQ(at, lines.size()) << "unexpected line: " << (at < lines.size() ? lines[at] : "");

    // Headless, the one stand-in display and its desktop mode.
    EXPECT_NE(std::find(lines.begin(), lines.end(), MARK_CP932 + " Name: DISPLAY1 [headless] 1920x1080+0+0 [primary]"),
              lines.end());
    // The mode index is right-aligned in three places.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[  0]1920x1080 32 bit (60 Hz)"), lines.end());

    unsigned total = 0, avail = 0;
    ASSERT_GE(lines.size(), 10u);
    // MEM_TOTAL and MEM_AVAIL are the ninth and tenth kinds, and every kind before them is a
    // single line, so their positions are fixed.
    ASSERT_EQ(std::sscanf(lines[8].c_str(), "MEM_TOTAL = %u MB", &total), 1);
    ASSERT_EQ(std::sscanf(lines[9].c_str(), "MEM_AVAIL = %u MB", &avail), 1);
    EXPECT_GT(total, 0u);
    EXPECT_LE(avail, total);
#if defined(__x86_64__)
    // Every 64-bit x86 processor has MMX, SSE and SSE2.
    EXPECT_EQ(lines[2], "CPU_MMX = 1");
    EXPECT_EQ(lines[3], "CPU_SSE = 1");
    EXPECT_EQ(lines[4], "CPU_SSE2 = 1");
#endif
}

TEST_F(EnvReport, LinesReachStderrOnlyWithTrace) {
    // With tracing off stderr must stay empty; with it on, every line written to the file must
    // also be traced.
    for (bool on : {false, true}) {
        host_setup().options.trace = on;
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(write_environment_report(), 0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (!on) {
            EXPECT_EQ(err, "");
            continue;
        }
        const std::vector<std::string> traced = split_lines(err);
        const std::vector<std::string> written = split_lines(test::read_file(report_path()));
        // Equal counts pair each line of the file with exactly one traced line.
        ASSERT_EQ(traced.size(), written.size());
        EXPECT_EQ(traced.front(), "[env] OS_VER = 255");
        EXPECT_EQ(traced.back(), "[env] [  0]1920x1080 32 bit (60 Hz)");
        // The traced line carries the mark as UTF-8, while the file holds it in cp932.
        EXPECT_NE(std::find(traced.begin(), traced.end(), "[env] ▼ Name: DISPLAY1 [headless] 1920x1080+0+0 [primary]"),
                  traced.end());
    }
}

TEST_F(EnvReport, TraceFormatsLikePrintf) {
    struct Case {
        bool on;
        const char* caption;
        std::string expected;
    } cases[] = {
        {true, "d3d", "[d3d] 5 devices, name=abc\n"},
        {true, "", "5 devices, name=abc\n"},
        {true, nullptr, "5 devices, name=abc\n"},
        {false, "d3d", ""},
    };
    for (const Case& c : cases) {
        host_setup().options.trace = c.on;
        ::testing::internal::CaptureStderr();
        // An empty or null caption drops the "[caption] " prefix, a newline is always added, and
        // with tracing off nothing is printed.
        trace(c.caption, "%d devices, name=%s", 5, "abc");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected) << (c.caption ? c.caption : "(null)");
    }
}

TEST_F(EnvReport, UnwritableFolderFails) {
    // The subfolder does not exist, so info.txt cannot be created.
    host_setup().game_folder = mDir.path() + "/no such folder/";
    EXPECT_EQ(write_environment_report(), -1);
}

TEST(SoundFormats, BestClassicFormat) {
    struct Case {
        std::vector<SoundFormat> supported;
        const char* expected;
    } cases[] = {
        {{}, "Disable"},
        {{{44100, 16}}, "44.1kHz(16-bit)"},
        {{{48000, 32}}, "44.1kHz(16-bit)"},
        {{{96000, 24}}, "44.1kHz(16-bit)"},
        {{{44100, 8}}, "44.1kHz(8-bit)"},
        {{{22050, 16}}, "22.05kHz(16-bit)"},
        {{{32000, 16}}, "22.05kHz(16-bit)"},
        {{{22050, 8}}, "22.05kHz,(8-bit)"},
        {{{11025, 16}}, "11.025kHz(16-bit)"},
        {{{11025, 8}}, "11.025kHz(8-bit)"},
        {{{8000, 16}}, "Disable"},
        {{{44100, 4}}, "Disable"},
        {{{0, 0}}, "Disable"},
        {{{-44100, -16}}, "Disable"},
        // 22.05 kHz 8-bit is tested before 11.025 kHz 16-bit.
        {{{11025, 16}, {22050, 8}}, "22.05kHz,(8-bit)"},
        {{{11025, 8}, {44100, 16}, {22050, 8}}, "44.1kHz(16-bit)"},
    };
    // The cases rank formats from 44.1 kHz 16-bit down to 11.025 kHz 8-bit, and the best one the
    // list can carry wins whatever the order of the list. Higher rates and depths count as 44.1
    // kHz 16-bit, while 8000 Hz, 4-bit, zero and negative values give Disable.
    for (const Case& c : cases) EXPECT_EQ(best_sound_format(c.supported), c.expected) << c.expected;
}

TEST(SoundFormats, DeviceLines) {
    struct Case {
        platform::SoundDevice device;
        const char* expected;
    } cases[] = {
        {{"Mic", 1, 22050, 8}, "▼ Name: Mic, 1, Mono, 22.05kHz,(8-bit)"},
        {{"Speakers", 2, 48000, 32}, "▼ Name: Speakers, 2, Stereo, 44.1kHz(16-bit)"},
        {{"Surround 5.1", 6, 44100, 16}, "▼ Name: Surround 5.1, 6, Stereo, 44.1kHz(16-bit)"},
        {{"Old card", 2, 8000, 8}, "▼ Name: Old card, 2, Stereo, Disable"},
        // The sound system did not say: the classic stand-ins.
        {{"Unknown", 0, 0, 0}, "▼ Name: Unknown, 2, Stereo, Disable"},
        {{"", 0, 44100, 16}, "▼ Name: , 2, Stereo, Disable"},
    };
    // One channel reads Mono and any other count reads Stereo; a count of 0 is shown as 2 and
    // Stereo with Disable, even at 44100 Hz 16-bit.
    for (const Case& c : cases) EXPECT_EQ(sound_device_line(c.device), c.expected);
}

TEST(EnvReportOptions, TraceAndEnvReportAreEngineOptions) {
    const HostFacts saved = host_setup();
    struct Case {
        std::vector<const char*> argv;
        bool trace, env_report;
        std::vector<std::string> script_args;
    } cases[] = {
        {{"zevrin", "--trace", "--env-report", "first"}, true, true, {"first"}},
        {{"zevrin", "--env-report"}, false, true, {}},
        {{"zevrin", "one", "--trace"}, true, false, {"one"}},
        {{"zevrin"}, false, false, {}},
    };
    for (const Case& c : cases) {
        // Options are reset for each case so a flag from an earlier case does not carry over.
        host_setup().options = EngineOptions{};
        std::vector<char*> argv;
        // parse_command_line takes char* the way main's argv does, so the literals are cast. The
        // vector has no terminating null entry, so only the count bounds it.
        for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
        std::vector<std::string> script_args;
        ASSERT_EQ(parse_command_line(int(argv.size()), argv.data(), &script_args), 0);
        EXPECT_EQ(host().options.trace, c.trace);
        EXPECT_EQ(host().options.env_report, c.env_report);
        // Engine options are taken out wherever they appear, and only the remaining arguments
        // reach script_args, in order.
        EXPECT_EQ(script_args, c.script_args);
    }
    // This test has no fixture, so it restores the host facts itself.
    host_setup() = saved;
}

}  // namespace
}  // namespace zv
