/*
 * Tests the debug log, a file named debuglog.txt in the game folder. The first write of a run
 * replaces any old file and starts with a three-line header of rules around a time stamp; each
 * line is then written byte for byte, followed by a newline. Every test points the game folder at
 * a fresh temporary directory, resets the log state, and reads the file back in binary. The tests
 * also cover the running byte total, the warning added once that total reaches DEBUG_LOG_BUDGET,
 * whole lines under several writer threads, and the SYSTEMCALL functions 52 (write) and 51
 * (delete).
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "command_fixture.h"
#include "core/host.h"
#include "diagnostics/debug_log.h"
#include "display/systemcall.h"
#include "formats/commands.h"
#include "platform/dialogs.h"
#include "script/machine.h"
#include "shell/command_table.h"
#include "test_support.h"

namespace zv {
namespace {

// The rule is 78 bytes: two slashes followed by 76 dashes.
const std::string RULE = "//" + std::string(76, '-');
const std::string SQUARE = "\x81\xa1";  // the header's square mark in cp932

class DebugLog : public ::testing::Test {
protected:
    void SetUp() override {
        test::fresh_engine();
        reset_machine();
        test::load_catalogue_commands();
        install_command_table();
        // mkdtemp replaces the six X characters in place, so the buffer must be writable and must
        // end in XXXXXX.
        char dir[] = "/tmp/zv-debuglog-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        mDir = dir;
        mSavedFolder = host().game_folder;
        // The trailing slash makes the log path mDir + "/debuglog.txt", which is what log_path
        // expects.
        host_setup().game_folder = mDir + "/";
        reset_debug_log();
    }
    void TearDown() override {
        // The log is removed first because rmdir only removes an empty directory; the old game
        // folder is restored before the state is reset for the next test.
        std::remove(log_path().c_str());
        rmdir(mDir.c_str());
        host_setup().game_folder = mSavedFolder;
        reset_debug_log();
        reset_machine();
    }
    std::string log_path() const { return mDir + "/debuglog.txt"; }
    std::string contents() const {
        std::ifstream f(log_path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // The log is read back in binary so that carriage returns and high bytes are compared
    // unchanged.
    bool exists() const { return access(log_path().c_str(), F_OK) == 0; }
    void put(const std::string& bytes) const {
        // An ofstream opened this way truncates, so put leaves exactly the given bytes as an
        // earlier run's log.
        std::ofstream f(log_path(), std::ios::binary);
        f << bytes;
    }
    // Splits off the three header lines and checks their form.
    std::string after_header(const std::string& text) const {
        static const std::regex stamp("//" + SQUARE + "[0-9]{2}/[0-9]{2}/[0-9]{2} time=[0-9]{2}:[0-9]{2}:[0-9]{2}");
        // If the third newline is missing, the function returns an empty string, so the caller's
        // own comparison fails as well.
        size_t l1 = text.find('\n'), l2 = text.find('\n', l1 + 1), l3 = text.find('\n', l2 + 1);
        EXPECT_NE(l3, std::string::npos);
        if (l3 == std::string::npos) return {};
        EXPECT_EQ(text.substr(0, l1), RULE);
        EXPECT_TRUE(std::regex_match(text.substr(l1 + 1, l2 - l1 - 1), stamp)) << text.substr(l1 + 1, l2 - l1 - 1);
        EXPECT_EQ(text.substr(l2 + 1, l3 - l2 - 1), RULE);
        return text.substr(l3 + 1);
    }
    // Runs cmd_SYSTEMCALL in its slot with the given arguments and returns the command's result (0
    // on success, -1 when argument evaluation fails).
    int systemcall(std::vector<test::Arg> args) { return mRunner.run(SLOT_SYSTEMCALL, cmd_SYSTEMCALL, args); }

    std::string mDir, mSavedFolder;
    test::CommandRunner mRunner;
};

TEST_F(DebugLog, HeaderShowsTheLocalTime) {
    struct Case {
        int year, month, day, hour, minute, second;
        const char* stamp;
    };
    const Case cases[] = {
        {2024, 3, 5, 7, 8, 9, "24/03/05 time=07:08:09"},
        {2100, 12, 31, 23, 59, 59, "00/12/31 time=23:59:59"},
        {2009, 1, 1, 0, 0, 0, "09/01/01 time=00:00:00"},
    };
    // Only the last two digits of the year are printed, so a year divisible by 100 shows as 00.
    // The header itself has no final newline.
    for (const Case& c : cases) {
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(debug_log_header(t), RULE + "\n//" + SQUARE + c.stamp + "\n" + RULE) << c.stamp;
    }
}

TEST_F(DebugLog, FirstLineReplacesTheOldLogAndStartsWithTheHeader) {
    put("a line of an earlier run\n");
    int64_t n1 = debug_log_line("first");
    int64_t n2 = debug_log_line("\x82\xa0\x82\xa2 second");
    std::string text = contents();
    EXPECT_EQ(after_header(text), "first\n\x82\xa0\x82\xa2 second\n");
    // n2 is 12: two 2-byte characters give 4 bytes, " second" adds 7, and the newline adds 1. The
    // two returns, header included in the first, add up to the file size.
    EXPECT_EQ(n1 + n2, int64_t(text.size()));
    EXPECT_EQ(n2, 12);
    EXPECT_EQ(debug_log_total(), int64_t(text.size()));
}

TEST_F(DebugLog, WithoutDeleteFirstTheOldLogStays) {
    put("kept\n");
    // With false the existing bytes are kept. The header is still written, after them, because
    // this is the run's first write.
    write_log_line(DEBUG_LOG_FILE, false, "new");
    std::string text = contents();
    ASSERT_EQ(text.substr(0, 5), "kept\n");
    EXPECT_EQ(after_header(text.substr(5)), "new\n");
}

TEST_F(DebugLog, LinesAreWrittenByteForByte) {
    // The format specifiers must appear literally, so lines are never used as format strings. An
    // empty line writes only its newline.
    const std::string lines[] = {"", "tab\there", "cr\rinside", std::string("\xff\x80\x5c", 3), "%s %d %n"};
    std::string expected;
    for (const std::string& l : lines) {
        debug_log_line(l);
        expected += l + "\n";
    }
    EXPECT_EQ(after_header(contents()), expected);
}

TEST_F(DebugLog, DeleteRemovesTheFileAndLaterLinesAppendWithoutHeader) {
    debug_log_line("one");
    EXPECT_EQ(delete_debug_log(), 0);
    EXPECT_FALSE(exists());
    // The second delete finds no file and still returns 0.
    EXPECT_EQ(delete_debug_log(), 0);  // nothing to delete is no failure
    debug_log_line("two");
    EXPECT_EQ(contents(), "two\n");  // the header belongs to the first write of the run
}

TEST_F(DebugLog, AfterTenMegabytesEveryLineIsFollowedByTheWarning) {
    const std::string warning_utf8 =
        "log が 10MB を超えました。\n\nこのまま続けていくと動作が遅くなっていく可能性があります。\n\n"
        "\t\t\t\t\t\t\t\t\tdebuglog.txt を削除していただくか、\n別の場所に待避させてください。";
    const std::string warning = platform::utf8_to_cp932(warning_utf8);
    struct Case {
        int64_t total_before;
        bool warned;
    };
    // A line warns only when the total before it is at least the budget: one byte short gives no
    // warning, exactly at the budget gives one.
    const Case cases[] = {
        {0, false}, {DEBUG_LOG_BUDGET - 1, false}, {DEBUG_LOG_BUDGET, true}, {DEBUG_LOG_BUDGET + 5000, true}};
    for (const Case& c : cases) {
        std::remove(log_path().c_str());
        // A fresh total per case, with the file removed, makes every line here the run's first, so
        // each result starts with a header.
        reset_debug_log(c.total_before);
        platform::clear_message_log();
        int64_t n = debug_log_line("line");
        std::string rest = after_header(contents());
        if (c.warned) {
            EXPECT_EQ(rest, "line\n" + warning + "\n") << c.total_before;
            ASSERT_EQ(platform::message_log().size(), 1u) << c.total_before;
            // The warning goes to the file in cp932 and to the message log in UTF-8.
            EXPECT_EQ(platform::message_log()[0], warning_utf8);
        } else {
            EXPECT_EQ(rest, "line\n") << c.total_before;
            EXPECT_TRUE(platform::message_log().empty()) << c.total_before;
        }
        // The returned count covers the header, the line and any warning, so it matches the whole
        // file.
        EXPECT_EQ(n, int64_t(contents().size())) << c.total_before;
        EXPECT_EQ(debug_log_total(), c.total_before + n);
    }
    // A line that passes the budget does not warn itself; the next one does.
    std::remove(log_path().c_str());
    // Three bytes short: "crosses" starts below the budget and does not warn, but it leaves the
    // total above the budget, so "after" does.
    reset_debug_log(DEBUG_LOG_BUDGET - 3);
    platform::clear_message_log();
    debug_log_line("crosses");
    EXPECT_TRUE(platform::message_log().empty());
    debug_log_line("after");
    EXPECT_EQ(platform::message_log().size(), 1u);
}

TEST_F(DebugLog, LinesFromSeveralThreadsStayWhole) {
    constexpr int THREADS = 4, LINES = 200;
    std::vector<std::thread> threads;
    for (int k = 0; k < THREADS; ++k)
        threads.emplace_back([k] {
            for (int i = 0; i < LINES; ++i)
                debug_log_line("thread " + std::to_string(k) + " line " + std::to_string(i));
        });
    for (auto& t : threads) t.join();
    std::string rest = after_header(contents());
    std::vector<int> next(THREADS, 0);
    size_t pos = 0;
    int count = 0;
    static const std::regex line("thread ([0-9]) line ([0-9]+)");
    while (pos < rest.size()) {
        size_t end = rest.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        std::smatch m;
        std::string l = rest.substr(pos, end - pos);
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        int k = std::stoi(m[1]), i = std::stoi(m[2]);
        // Lines from different threads may interleave, but each line must be whole and each
        // thread's lines must appear in its own order; 4 threads of 200 lines give 800.
        EXPECT_EQ(i, next[size_t(k)]++) << l;  // each thread's lines in its own order
        ++count;
        pos = end + 1;
    }
    EXPECT_EQ(count, THREADS * LINES);
    EXPECT_EQ(debug_log_total(), int64_t(contents().size()));
}

TEST_F(DebugLog, SystemCallWritesAndDeletesTheLog) {
    using test::number_arg;
    using test::text_arg;
    namespace S = argid::SYSTEMCALL;
    EXPECT_EQ(g_machine.handlers[SLOT_SYSTEMCALL], &cmd_SYSTEMCALL);
    EXPECT_EQ(systemcall({number_arg(S::func, 52), text_arg(S::s1, "score=120")}), 0);
    EXPECT_EQ(systemcall({number_arg(S::func, 52), text_arg(S::s1, "\x82\xa0")}), 0);
    EXPECT_EQ(after_header(contents()), "score=120\n\x82\xa0\n");
    // Numbers without a function do nothing, whatever they are given.
    for (int64_t other : {0, 1, 50, 53, 5200, -52}) {
        EXPECT_EQ(systemcall({number_arg(S::func, other), text_arg(S::s1, "never")}), 0) << other;
    }
    EXPECT_EQ(systemcall({text_arg(S::s1, "never")}), 0);
    EXPECT_EQ(after_header(contents()), "score=120\n\x82\xa0\n");
    // Without a text the line is empty; the second text is not the one written.
    EXPECT_EQ(systemcall({number_arg(S::func, 52)}), 0);
    // Only s1 is written, so a call with just s2 adds an empty line.
    EXPECT_EQ(systemcall({number_arg(S::func, 52), text_arg(S::s2, "second")}), 0);
    EXPECT_EQ(after_header(contents()), "score=120\n\x82\xa0\n\n\n");
    EXPECT_EQ(systemcall({number_arg(S::func, 51)}), 0);
    EXPECT_FALSE(exists());
    EXPECT_EQ(error_state().reports, 0);
    // Its arguments are fetched first: an evaluation error stops it before anything is written.
    EXPECT_EQ(systemcall({number_arg(S::func, 52), test::Arg{S::s1, 3, test::Tokens().var(1199)}}), -1);
    EXPECT_FALSE(exists());
}

}  // namespace
}  // namespace zv
