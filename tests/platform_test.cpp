// Tests of the platform layer: clock, threads and events, text conversion, game files on disk,
// single-instance locks, message boxes, resources, libraries, processes, folders and windows.
//
// The same file, compiled with ZV_PLATFORM_ORDINAL_PROBE, is a small shared library that
// exports numbered entry points the way the companion libraries do; the library tests load it.

#ifdef ZV_PLATFORM_ORDINAL_PROBE

extern "C" int zv_probe_answer() { return 4321; }

// Maps ordinal 1 to the address of zv_probe_answer and every other number to null.
// Library.TakesEntryPointsByNameAndOrdinal depends on this: ordinal 1 must give the same pointer
// as the lookup by name, and ordinal 2 must give null.
extern "C" void* zv_ordinal(unsigned n) { return n == 1 ? reinterpret_cast<void*>(&zv_probe_answer) : nullptr; }

#else

#include <mutex>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/desktop.h"
#include "platform/desktop_apps.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/fonts.h"
#include "platform/instance.h"
#include "platform/joystick.h"
#include "platform/library.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/signals.h"
#include "platform/sync.h"
#include "platform/system_info.h"
#include "platform/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zp = zv::platform;

// The D-Bus library that SDL's video start-up uses keeps one buffer until the process ends;
// under the leak checker that is not a fault of the engine.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

// A temporary folder removed with everything in it at the end of the test.
class TempDir {
public:
    // mkdtemp replaces the six X's of the local buffer in place and returns it, or returns null on
    // failure. On failure mPath stays empty, which Files::SetUp asserts against and the destructor
    // uses to skip removal.
    TempDir() {
        char pattern[] = "/tmp/zv-platform-XXXXXX";
        const char* made = mkdtemp(pattern);
        mPath = made ? made : "";
    }
    // Removal runs /bin/rm -rf through the layer's own start_process and waits for it (the true
    // argument), so the folder is gone before the next test starts. The exit code is read into
    // code but not checked.
    ~TempDir() {
        if (!mPath.empty()) {
            int code = 0;
            zp::start_process("/bin/rm", {"-rf", mPath}, true, &code);
        }
    }
    // The folder's full path without a trailing slash. It is empty when mkdtemp failed.
    const std::string& path() const { return mPath; }
    // Builds root + "/" + relative, creates every folder up to the last slash, then writes the
    // content in binary mode, replacing any existing file. For example, "Zvbin/ZVT.zbn" makes
    // <root>/Zvbin and then the file. Names may hold raw bytes, which reach the file system
    // unchanged.
    void write(const std::string& relative, const std::string& content) const {
        std::string full = mPath + "/" + relative;
        // rfind always finds a slash, because full contains the one added after mPath. For a
        // relative name without a slash of its own, the folder made is the root itself.
        size_t slash = full.rfind('/');
        zp::make_folders(full.substr(0, slash));
        std::ofstream(full, std::ios::binary) << content;
    }

private:
    std::string mPath;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    // Records whether the variable existed and keeps its old text before changing it. A null value
    // unsets the variable, so a test can run as if it had never been set.
    ScopedEnv(const char* name, const char* value) : mName(name) {
        const char* old = std::getenv(name);
        mHad = old != nullptr;
        if (old) mOld = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Puts back the old value when there was one, and otherwise removes the variable, including
    // one the constructor set. Nested objects for the same name restore in reverse order, so the
    // value from before the outermost one comes back last.
    ~ScopedEnv() {
        if (mHad)
            setenv(mName.c_str(), mOld.c_str(), 1);
        else
            unsetenv(mName.c_str());
    }

private:
    // mOld is meaningful only when mHad is true.
    std::string mName, mOld;
    bool mHad = false;
};

// Reads a whole file byte for byte. A missing or unreadable file gives an empty string, which
// callers such as the resource test assert against.
std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// "設定データファイル" in UTF-8 and in cp932 ("ー" has the trail byte 0x5B).
const std::string kSettingsUtf8 = "設定データファイル";
// Two bytes per character, as LeadBytes relies on when it steps through the even offsets and
// expects a lead byte at each one.
const std::string kSettingsCp932 = "\x90\xdd\x92\xe8\x83\x66\x81\x5b\x83\x5e\x83\x74\x83\x40\x83\x43\x83\x8b";
// "表示" in cp932: the trail byte of "表" is 0x5C, the backslash.
const std::string kHyoujiCp932 = "\x95\x5c\x8e\xa6";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Clock

TEST(Clock, FixedClockMovesOnlyBySleepAndAdvance) {
    // Switches to virtual time starting at 1000 ms. From here on time_get_time reads only that
    // counter.
    zp::use_fixed_clock(true, 1000);
    ASSERT_TRUE(zp::fixed_clock());
    EXPECT_EQ(zp::time_get_time(), 1000u);
    zp::real_sleep_ms(3);  // real time passes, virtual time does not
    EXPECT_EQ(zp::time_get_time(), 1000u);
    zp::sleep_ms(0);
    EXPECT_EQ(zp::time_get_time(), 1000u);
    // Virtual sleeps add exactly what they ask for: 1000 + 16 = 1016, and advance_fixed_clock(17)
    // then gives 1033.
    zp::sleep_ms(16);
    EXPECT_EQ(zp::time_get_time(), 1016u);
    zp::advance_fixed_clock(17);
    EXPECT_EQ(zp::time_get_time(), 1033u);
    zp::use_fixed_clock(false);
    EXPECT_FALSE(zp::fixed_clock());
    zp::advance_fixed_clock(5);  // no effect outside fixed mode
    // Entering fixed mode again restarts the counter at the new start value, 7, whatever it held
    // before.
    zp::use_fixed_clock(true, 7);
    EXPECT_EQ(zp::time_get_time(), 7u);
    // Every clock test leaves fixed mode at its end, because the mode is shared state that the
    // tests after it would otherwise read.
    zp::use_fixed_clock(false);
}

// The virtual counter is 32 bits wide and wraps. For example, 0xFFFFFFF0 + 0x25 = 0x1_00000015,
// which is kept as 0x15. Unsigned subtraction still returns the amount slept: 0x15 - 0xFFFFFFF0 is
// 0x25 modulo 2^32.
TEST(Clock, FixedClockWrapsAndDifferencesStayRight) {
    struct Case {
        uint32_t start;
        uint32_t sleep;
        uint32_t expected;
    };
    // The last row crosses the signed 32-bit boundary without wrapping: 0x7FFFFFFF + 2 =
    // 0x80000001. The first three rows each pass zero.
    const Case cases[] = {
        {0xFFFFFFF0u, 0x10u, 0u},
        {0xFFFFFFF0u, 0x25u, 0x15u},
        {0xFFFFFFFFu, 1u, 0u},
        {0x7FFFFFFFu, 2u, 0x80000001u},
    };
    for (const Case& c : cases) {
        zp::use_fixed_clock(true, c.start);
        uint32_t before = zp::time_get_time();
        zp::sleep_ms(c.sleep);
        uint32_t after = zp::time_get_time();
        EXPECT_EQ(after, c.expected) << "start " << c.start;
        EXPECT_EQ(uint32_t(after - before), c.sleep) << "start " << c.start;
    }
    zp::use_fixed_clock(false);
}

// Four threads each make 1000 sleeps of 3 ms, which must add up to 4 × 1000 × 3 = 12000. An update
// lost between threads would show up as a smaller total.
TEST(Clock, FixedClockCountsEverySleepFromManyThreads) {
    zp::use_fixed_clock(true, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) zp::sleep_ms(3);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(zp::time_get_time(), 12000u);
    zp::use_fixed_clock(false);
}

// ---------------------------------------------------------------------------------------------
// Events, critical sections, threads

TEST(Sync, EventResetRules) {
    // manual picks a manual-reset event and initial its starting state. first and second are the
    // expected results of two waits with a zero timeout.
    struct Case {
        bool manual;
        bool initial;
        bool first, second;  // two waits without a timeout
    };
    const Case cases[] = {
        {false, false, false, false},
        {false, true, true, false},  // the first wait resets an auto-reset event
        {true, false, false, false},
        {true, true, true, true},  // a manual-reset event stays set
    };
    for (const Case& c : cases) {
        zp::Event e(c.manual, c.initial);
        EXPECT_EQ(e.wait(0), c.first) << c.manual << c.initial;
        EXPECT_EQ(e.wait(0), c.second) << c.manual << c.initial;
        // After set, one wait succeeds. For an auto-reset event that wait consumes the set, so
        // is_set afterwards is false; a manual-reset event stays set. That is why is_set must
        // equal c.manual.
        e.set();
        EXPECT_TRUE(e.wait(0));
        EXPECT_EQ(e.is_set(), c.manual);
        e.reset();
        EXPECT_FALSE(e.wait(0));
        // A 5 ms timed wait on an unset event returns false instead of blocking.
        EXPECT_FALSE(e.wait(5));  // a timed wait on an unset event gives up
    }
}

// Each set of start must release exactly one pass of the worker's loop, and done reports that pass
// back before the next set.
TEST(Sync, AutoResetEventReleasesOneWaitPerSet) {
    zp::Event start(false, false), done(false, false);
    std::atomic<int> count{0};
    std::atomic<bool> stop{false};
    // Declared before the thread so that it runs first when a failed assertion leaves the test:
    // the worker is told to stop, then joined.
    struct Stopper {
        std::atomic<bool>& stop;
        zp::Event& start;
        // stopper is constructed after worker, so it is destroyed before it. Raising stop before
        // setting start means the woken worker sees the flag and returns instead of waiting again.
        ~Stopper() {
            stop.store(true);
            start.set();
        }
    };
    zp::Thread worker;
    Stopper stopper{stop, start};
    ASSERT_TRUE(worker.start([&] {
        for (;;) {
            // A wait without a timeout blocks until start is set. Because start is auto-reset,
            // each wake consumes one set.
            start.wait();
            if (stop.load()) return;
            count.fetch_add(1);
            done.set();
        }
    }));
    // The main thread sets start only after the previous pass signalled done, so after round i the
    // count must be exactly i.
    for (int i = 1; i <= 200; ++i) {
        start.set();
        ASSERT_TRUE(done.wait());
        // Had the wait not reset the event, the worker would have run again by itself.
        ASSERT_EQ(count.load(), i);
    }
    // Normal shutdown: raise stop first, then wake the worker so its loop returns, then join.
    stop.store(true);
    start.set();
    worker.join();
    EXPECT_EQ(count.load(), 200);
}

// The gate is manual-reset, so it stays set after releasing a waiter. All four threads pass
// whether they reach wait before or after set, and is_set is still true at the end.
TEST(Sync, ManualResetEventReleasesEveryWaiter) {
    zp::Event gate(true, false);
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            gate.wait();
            passed.fetch_add(1);
        });
    gate.set();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(passed.load(), 4);
    EXPECT_TRUE(gate.is_set());
}

// The owner holds three entries here: enter, then try_enter, then the guard. Another thread's
// try_enter fails while any entry remains, and succeeds only after the last leave.
TEST(Sync, CriticalSectionIsRecursive) {
    zp::CriticalSection cs;
    // The probe runs on a new thread, because the recursive section would always let its owner in.
    // When the probe does get in, it leaves at once so the count it tested is unchanged.
    auto other_thread_gets_in = [&] {
        bool got = false;
        std::thread t([&] {
            got = cs.try_enter();
            if (got) cs.leave();
        });
        t.join();
        return got;
    };
    cs.enter();
    EXPECT_TRUE(cs.try_enter());  // the owner may enter again
    {
        // std::lock_guard calls lock() and unlock(), so CriticalSection must provide both for this
        // line to compile.
        std::lock_guard<zp::CriticalSection> lock(cs);  // and again through a scoped guard
        EXPECT_FALSE(other_thread_gets_in());
    }
    cs.leave();
    EXPECT_FALSE(other_thread_gets_in());  // still entered once
    cs.leave();
    EXPECT_TRUE(other_thread_gets_in());
}

// A Thread refuses a second start while it is joinable and accepts one again after join. runs must
// end at 1 + 1 = 2; had the refused job run, it would have added 100.
TEST(Sync, ThreadStartsOnceUntilJoined) {
    zp::Thread t;
    EXPECT_FALSE(t.joinable());
    zp::Event release(true, false);
    std::atomic<int> runs{0};
    ASSERT_TRUE(t.start([&] {
        // The first job blocks on release, so the second start finds the thread still running.
        release.wait();
        runs.fetch_add(1);
    }));
    EXPECT_TRUE(t.joinable());
    EXPECT_FALSE(t.start([&] { runs.fetch_add(100); }));  // still running
    release.set();
    t.join();
    EXPECT_FALSE(t.joinable());
    ASSERT_TRUE(t.start([&] { runs.fetch_add(1); }));
    t.join();
    EXPECT_EQ(runs.load(), 2);
    // processor_count must report at least one processor.
    EXPECT_GE(zp::processor_count(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Code pages

TEST(Codepage, RoundTripsJapanese) {
    struct Case {
        std::string utf8, cp932;
    };
    // Each pair is converted in both directions. The three-byte std::string constructor keeps the
    // embedded NUL, at which a C string would have ended.
    const Case cases[] = {
        {kSettingsUtf8, kSettingsCp932},
        {"表示", kHyoujiCp932},
        {"ｱｲｳ", "\xb1\xb2\xb3"},       // single-byte katakana
        {"path\\to~x", "path\\to~x"},  // backslash and tilde stay ASCII
        {"", ""},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zp::utf8_to_cp932(c.utf8), c.cp932) << c.utf8;
        EXPECT_EQ(zp::cp932_to_utf8(c.cp932), c.utf8) << c.utf8;
    }
}

// The lenient conversions replace each byte or sequence they cannot map with '?' and go on with
// the rest of the input.
TEST(Codepage, BadInputBecomesQuestionMarks) {
    struct Case {
        bool fromCp932;
        std::string in, out;
    };
    // "\xff" and "b" are written as separate literals because "\xffb" would be read as one hex
    // escape.
    const Case cases[] = {
        {true, "\x81", "?"},  // lead byte cut off at the end
        {true, "a\x81", "a?"},
        {true,
         "\xff"
         "b",
         "?b"},                         // never a cp932 byte
        {true, "\x90\xdd\xa0", "設?"},  // 0xA0 is no character
        {false, "\xc3", "?"},           // cut-off UTF-8
        {false, "x\xe3\x81", "x?"},
        {false, "\xc3(z", "?(z"},            // a broken sequence does not eat the next character
        {false, "\xf0\x9f\x98\x80!", "?!"},  // no cp932 form: one mark per character
    };
    for (const Case& c : cases) {
        std::string got = c.fromCp932 ? zp::cp932_to_utf8(c.in) : zp::utf8_to_cp932(c.in);
        EXPECT_EQ(got, c.out) << (c.fromCp932 ? "cp932 " : "utf8 ") << c.out;
    }
}

// On failure the exact conversions return false, leave *out as it was ("before"), and report in
// bad_at the byte offset of the first bad sequence. For example, in "ab\x81" the cut-off lead byte
// is at offset 2. After an emoji that follows "x", the offset is 1. bad_at is checked only for the
// failing rows.
TEST(Codepage, ExactConversionsStopAtTheFirstBadSequence) {
    struct Case {
        bool fromCp932;
        std::string in;
        bool ok;
        std::string out;  // the conversion, or what *out held before
        size_t bad_at;
    };
    const Case cases[] = {
        {true, kSettingsCp932, true, kSettingsUtf8, 0},
        {true, "", true, "", 0},
        {true, "ab\x81", false, "before", 2},                // lead byte cut off at the end
        {true, "\x90\xdd\xa0\x90\xdd", false, "before", 2},  // 0xA0 is no character
        {false, "表示", true, kHyoujiCp932, 0},
        {false, "x\xf0\x9f\x98\x80", false, "before", 1},  // no cp932 form
        {false, "ok\xc3(", false, "before", 2},            // broken UTF-8
    };
    for (const Case& c : cases) {
        // out starts as "before", so a failed conversion can be seen to leave it untouched.
        std::string out = "before";
        size_t bad_at = 0;
        const bool ok =
            c.fromCp932 ? zp::cp932_to_utf8_exact(c.in, &out, &bad_at) : zp::utf8_to_cp932_exact(c.in, &out, &bad_at);
        EXPECT_EQ(ok, c.ok) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
        if (!c.ok) {
            EXPECT_EQ(bad_at, c.bad_at) << c.in;
        }
    }
}

// with_separators turns both '/' and '\\' into the requested character, and path_components splits
// on either one. A 0x5C that is the trail byte of a cp932 lead byte is part of a character, not a
// separator, so it is never changed or split on.
TEST(Codepage, PathSeparators) {
    using Parts = std::vector<std::string_view>;
    struct Case {
        const char* what;
        std::string path;
        std::string slashes, backslashes;  // with_separators('/'), with_separators('\\')
        bool ends_with_separator;
        Parts components;
    };
    // An empty path gives one empty component. A leading or trailing separator gives an empty
    // first or last component, as "/a\\" gives {"", "a", ""}.
    const Case cases[] = {
        {"empty", "", "", "", false, {""}},
        {"both separators", "a\\b/c", "a/b/c", "a\\b\\c", false, {"a", "b", "c"}},
        {"leading and trailing", "/a\\", "/a/", "\\a\\", true, {"", "a", ""}},
        // 表 is 0x95 0x5C: its second byte is no separator.
        {"a trail byte 0x5C",
         kHyoujiCp932 + "\\x",
         kHyoujiCp932 + "/x",
         kHyoujiCp932 + "\\x",
         false,
         {kHyoujiCp932, "x"}},
        {"a character ending in 0x5C last", "d\\\x95\x5c", "d/\x95\x5c", "d\\\x95\x5c", false, {"d", "\x95\x5c"}},
        // 0x2F cannot end a character: the lead byte stands alone and the slash separates, but
        // stays a slash, which a backslash would join to the lead byte.
        {"a lone lead byte before a slash", "\x95/x", "\x95/x", "\x95/x", false, {"\x95", "x"}},
        {"a lone lead byte last", "a/\x95", "a/\x95", "a\\\x95", false, {"a", "\x95"}},
        {"a lead byte as a trail byte",
         "\x95\x95/\x81",
         "\x95\x95/\x81",
         "\x95\x95\\\x81",
         false,
         {"\x95\x95", "\x81"}},
    };
    // Each case goes through all four functions, so the separator rules must agree across them.
    for (const Case& c : cases) {
        EXPECT_EQ(zp::with_separators(c.path, '/'), c.slashes) << c.what;
        EXPECT_EQ(zp::with_separators(c.path, '\\'), c.backslashes) << c.what;
        EXPECT_EQ(zp::ends_with_separator(c.path), c.ends_with_separator) << c.what;
        EXPECT_EQ(zp::path_components(c.path), c.components) << c.what;
    }
}

// The cp932 lead bytes are 0x81–0x9F and 0xE0–0xFC. The table probes both edges of each range,
// ASCII, and the single-byte katakana range between the two ranges.
TEST(Codepage, LeadBytes) {
    const struct {
        uint8_t b;
        bool lead;
    } cases[] = {{0x00, false}, {'A', false},  {0x5C, false}, {0x80, false}, {0x81, true},  {0x9F, true}, {0xA0, false},
                 {0xB1, false}, {0xDF, false}, {0xE0, true},  {0xFC, true},  {0xFD, false}, {0xFF, false}};
    for (const auto& c : cases) EXPECT_EQ(zp::is_lead_byte(c.b), c.lead) << int(c.b);
    // Every character of a converted Japanese text starts with a lead byte.
    for (size_t i = 0; i < kSettingsCp932.size(); i += 2) EXPECT_TRUE(zp::is_lead_byte(uint8_t(kSettingsCp932[i])));
}

namespace {
// Checks only the shape of UTF-8. The top bits of the first byte give a length of 1 to 4, and each
// following byte must be 10xxxxxx. For example, 0xE3 matches (c & 0xF0) == 0xE0 and needs 3 bytes.
// A stray continuation byte or 0xF8 and above gives n = 0 and fails. Overlong forms pass.
bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = uint8_t(s[i]);
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}
}  // namespace

// Every one of the 65536 two-byte inputs must give non-empty, well-formed UTF-8, since even bad
// bytes become '?'. The conversion back runs only to show that it returns; its result is not
// checked. ASSERT stops at the first failing pair.
TEST(Codepage, EveryTwoByteInputGivesValidUtf8) {
    int marked = 0;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            std::string in{char(a), char(b)};
            std::string out = zp::cp932_to_utf8(in);
            ASSERT_FALSE(out.empty()) << a << " " << b;
            ASSERT_TRUE(valid_utf8(out)) << a << " " << b;
            if (out.find('?') != std::string::npos) ++marked;
            zp::utf8_to_cp932(out);  // and back, whatever it gives
        }
    EXPECT_GT(marked, 0);  // some pairs are no characters at all
}

// ---------------------------------------------------------------------------------------------
// Game files

class Files : public ::testing::Test {
protected:
    // Builds a tree for the lookup tests: mixed-case names, a name stored as UTF-8, a name of raw
    // cp932 bytes, a name whose code point differs from what cp932 converts to, two files
    // differing only in case, and an empty folder. The layer's game root is then pointed at the
    // tree.
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        dir.write("Zvbin/ZVT.zbn", "table");
        dir.write("設定/表示.txt", "shown");
        dir.write("\x83\x5c.dat", "raw");  // a name of raw cp932 bytes ("ソ", trail byte 0x5C)
        // The name is split into literals so that "\x9c" and "b" are not read as one hex escape.
        dir.write(
            "a\xe3\x80\x9c"
            "b.txt",
            "wave");  // U+301C where cp932 maps to U+FF5E
        dir.write("Pair/Data.bin", "upper");
        dir.write("Pair/data.BIN", "lower");
        zp::make_folders(dir.path() + "/Empty");
        zp::set_game_root(dir.path());
    }
    // The root is cleared in TearDown, which runs before the fixture's TempDir member is
    // destroyed, so no later test resolves names against the removed folder.
    void TearDown() override { zp::set_game_root(""); }
    TempDir dir;
};

// resolve_path takes game names with either separator, ignores case in each part, and collapses
// empty, "." and ".." parts. It returns the on-disk path, or "" when any part is missing or a file
// stands where a folder is needed. cp932 names find their UTF-8 counterparts on disk.
TEST_F(Files, ResolvesIgnoringCase) {
    const std::string& root = dir.path();
    struct Case {
        std::string name;
        std::string expected;  // relative to the root; "-" for not found
    };
    const Case cases[] = {
        {"zvbin\\zvt.zbn", "Zvbin/ZVT.zbn"},
        {"ZVBIN/ZVT.ZBN", "Zvbin/ZVT.zbn"},
        {"zvbin\\\\zvt.zbn", "Zvbin/ZVT.zbn"},
        {"zvbin\\.\\..\\zvbin\\zvt.zbn", "Zvbin/ZVT.zbn"},
        {"zvbin", "Zvbin"},
        {"\x90\xdd\x92\xe8\\" + kHyoujiCp932 + ".TXT", "設定/表示.txt"},
        {"\x83\x5c.dat", "\x83\x5c.dat"},
        {"A\x81\x60"
         "B.txt",
         "a\xe3\x80\x9c"
         "b.txt"},
        {"pair\\Data.bin", "Pair/Data.bin"},  // the exact name wins over another case
        {"pair\\data.BIN", "Pair/data.BIN"},
        {"zvbin\\missing.zbn", "-"},
        {"missing\\zvt.zbn", "-"},
        {"zvbin\\zvt.zbn\\more", "-"},
        {"zvbin\\zvt", "-"},
    };
    for (const Case& c : cases) {
        // "-" in the table stands for an expected empty result.
        std::string expected = c.expected == "-" ? "" : root + "/" + c.expected;
        EXPECT_EQ(zp::resolve_path(c.name), expected) << c.name;
    }
    // An empty name resolves to the game root itself.
    EXPECT_EQ(zp::resolve_path(""), root);
    // "PAIR\\DATA.BIN" matches both case variants. The test asks only that one of them is found,
    // not which one.
    EXPECT_FALSE(zp::resolve_path("PAIR\\DATA.BIN").empty());
}

// Absolute names are case-folded too, so the upper-cased root path still finds the tree. A ".."
// climbs above the root into the real parent folder, and ".." at "/" stays at "/", so
// "/..\\..\\tmp" gives "/tmp".
TEST_F(Files, ResolvesAbsoluteNamesAndParents) {
    std::string upper = dir.path();
    // Only ASCII a–z are upper-cased; other bytes of the path stay as they are.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    EXPECT_EQ(zp::resolve_path(upper + "\\ZVBIN\\ZVT.ZBN"), dir.path() + "/Zvbin/ZVT.zbn");
    std::string leaf = dir.path().substr(dir.path().rfind('/') + 1);
    EXPECT_EQ(zp::resolve_path("..\\" + leaf + "\\zvbin"), dir.path() + "/Zvbin");
    EXPECT_EQ(zp::resolve_path("/..\\..\\tmp"), "/tmp");
}

// file_exists is true only for files and is_folder only for folders. file_size is -1 for folders
// and missing names; 5 is the length of "table".
TEST_F(Files, ExistenceKindsAndSizes) {
    struct Case {
        std::string name;
        bool file, folder;
        int64_t size;
    };
    const Case cases[] = {
        {"zvbin\\zvt.zbn", true, false, 5},
        {"zvbin", false, true, -1},
        {"empty", false, true, -1},
        {"zvbin\\nothing", false, false, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zp::file_exists(c.name), c.file) << c.name;
        EXPECT_EQ(zp::is_folder(c.name), c.folder) << c.name;
        EXPECT_EQ(zp::file_size(c.name), c.size) << c.name;
    }
}

// read_file returns 0 and fills data on success. It returns -1 for a missing file, for a folder,
// and when no output vector is given.
TEST_F(Files, ReadsWholeFiles) {
    std::vector<uint8_t> data;
    ASSERT_EQ(zp::read_file("ZVBIN\\zvt.ZBN", &data), 0);
    EXPECT_EQ(std::string(data.begin(), data.end()), "table");
    ASSERT_EQ(zp::read_file("\x90\xdd\x92\xe8/" + kHyoujiCp932 + ".txt", &data), 0);
    EXPECT_EQ(std::string(data.begin(), data.end()), "shown");
    EXPECT_EQ(zp::read_file("zvbin\\gone.zbn", &data), -1);
    EXPECT_EQ(zp::read_file("zvbin", &data), -1);
    EXPECT_EQ(zp::read_file("zvbin\\zvt.zbn", nullptr), -1);
}

// Lookups see files created or removed directly on disk at the next call, with no explicit
// invalidation in between.
TEST_F(Files, SeesChangesMadeBehindItsBack) {
    EXPECT_EQ(zp::resolve_path("zvbin\\new.zbn"), "");
    dir.write("Zvbin/New.zbn", "n");  // written without the layer's helpers
    EXPECT_EQ(zp::resolve_path("zvbin\\new.zbn"), dir.path() + "/Zvbin/New.zbn");
    ASSERT_EQ(unlink((dir.path() + "/Zvbin/New.zbn").c_str()), 0);
    EXPECT_EQ(zp::resolve_path("zvbin\\new.zbn"), "");
    EXPECT_FALSE(zp::file_exists("zvbin\\new.zbn"));
}

// A folder with an old modification time counts as settled, and its listing is kept. Writing
// Later.zbn changes that time; setting it back to the same old stamp hides the change, so only
// invalidate_file_cache lets the new file be found.
TEST_F(Files, SettledFoldersAreListedOnceUntilInvalidated) {
    // Give the folder an old time stamp: its listing is then trusted until something changes it.
    std::string folder = dir.path() + "/Zvbin";
    // utimensat takes two times, access then modification; here both are set to the same fixed old
    // stamp.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), old, 0), 0);
    // Drops any earlier listing, so the next lookup lists Zvbin afresh with its old stamp.
    zp::invalidate_file_cache();
    EXPECT_EQ(zp::resolve_path("zvbin\\later.zbn"), "");
    dir.write("Zvbin/Later.zbn", "l");
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), old, 0), 0);  // hide the change
    EXPECT_EQ(zp::resolve_path("zvbin\\later.zbn"), "");        // the cached listing answers
    zp::invalidate_file_cache();
    EXPECT_EQ(zp::resolve_path("zvbin\\later.zbn"), folder + "/Later.zbn");
}

// write_file(name, data, size[, make folders]) returns 0 on success and -1 on failure. An existing
// file is found case-insensitively and keeps its on-disk name. remove_file returns true only for
// files, and create_folder makes nested folders that lookups then find in any case.
TEST_F(Files, WritesAndRemovesThroughTheLayer) {
    const std::string body = "save data";
    ASSERT_EQ(zp::write_file("zvbin\\save01.sd", body.data(), body.size()), 0);
    EXPECT_EQ(read_text(dir.path() + "/Zvbin/save01.sd"), body);
    // Rewriting an existing file keeps its on-disk name.
    ASSERT_EQ(zp::write_file("ZVBIN\\ZVT.ZBN", "new", 3), 0);
    EXPECT_EQ(read_text(dir.path() + "/Zvbin/ZVT.zbn"), "new");
    // A missing folder is created only on request.
    EXPECT_EQ(zp::write_file("save\\" + kHyoujiCp932 + "\\a.sd", "x", 1), -1);
    ASSERT_EQ(zp::write_file("save\\" + kHyoujiCp932 + "\\a.sd", "x", 1, true), 0);
    EXPECT_EQ(read_text(dir.path() + "/save/表示/a.sd"), "x");
    EXPECT_TRUE(zp::remove_file("SAVE\\" + kHyoujiCp932 + "\\A.SD"));
    EXPECT_FALSE(zp::file_exists("save\\" + kHyoujiCp932 + "\\a.sd"));
    EXPECT_FALSE(zp::remove_file("save"));  // folders are not removed
    EXPECT_TRUE(zp::create_folder("data\\sub"));
    EXPECT_TRUE(zp::is_folder("DATA\\SUB"));
    // A name ending in a separator names no file, and a missing folder without a request to create
    // it gives "" for writing.
    EXPECT_EQ(zp::resolve_path_for_write("zvbin\\"), "");
    EXPECT_EQ(zp::resolve_path_for_write("nowhere\\x.sd"), "");
}

// Names with an embedded NUL, 10000 bytes, bytes that are never cp932, a cut-off lead byte, or
// enough ".." to climb to "/" and then into a missing folder must all resolve to "" and read as
// -1. A lone "/" is the one exception.
TEST_F(Files, HostileNamesFindNothingAndWriteNothing) {
    const std::string names[] = {
        std::string("zvbin\0zvt.zbn", 14),
        std::string("zvbin\\zvt.zbn\0", 15),
        std::string(10000, 'a'),
        "\xff\xfe\xfd",
        "\x81",
        "zvbin\\\x81",
        "..\\..\\..\\..\\..\\..\\..\\..\\nothing-here",
        "/",
    };
    for (const std::string& n : names) {
        std::string path = zp::resolve_path(n);
        // "/" is the only name in the list that resolves, and it resolves to the file-system root.
        if (n == "/") {
            EXPECT_EQ(path, "/");
            continue;
        }
        EXPECT_EQ(path, "") << n.size();
        std::vector<uint8_t> data;
        EXPECT_EQ(zp::read_file(n, &data), -1) << n.size();
    }
    // A name of 300 separators collapses to the file-system root.
    EXPECT_EQ(zp::resolve_path(std::string(300, '\\')), "/");  // only separators: the file-system root
    // A 9-byte name with a NUL in the middle is refused. The check on file_exists afterwards shows
    // that no file was made from the part before the NUL.
    EXPECT_EQ(zp::write_file(std::string("zvbin\\a\0b", 9), "x", 1), -1);
    EXPECT_EQ(zp::resolve_path_for_write(std::string("a\0", 2)), "");
    EXPECT_FALSE(zp::file_exists("zvbin\\a"));
}

// A named pipe or a device where a file is expected is refused at once (a pipe would otherwise
// block the read until something writes to it), and a write never goes through a link left where
// its temporary file goes.
TEST_F(Files, PipesDevicesAndPlantedLinks) {
    // read_file and write_file return -4 for a named pipe, a device, and a folder, which keeps
    // these apart from the -1 of a missing file.
    const std::string pipe = dir.path() + "/Zvbin/pipe.zbn";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::vector<uint8_t> data;
    EXPECT_EQ(zp::read_file("zvbin\\pipe.zbn", &data), -4);
    EXPECT_EQ(zp::read_file("/dev/null", &data), -4);
    EXPECT_EQ(zp::write_file("zvbin\\pipe.zbn", "x", 1), -4);
    EXPECT_EQ(zp::write_file("zvbin", "x", 1), -4);  // a folder

    // The outside file lies beside the temporary folder and is named with the process id, so runs
    // in parallel do not share it. The link is planted at the target's name plus ".zvtmp", the
    // temporary name the write is expected to use.
    const std::string outside = dir.path() + "/../" + "zv-outside-" + std::to_string(getpid());
    std::ofstream(outside) << "untouched";
    ASSERT_EQ(symlink(outside.c_str(), (dir.path() + "/Zvbin/ZVT.zbn.zvtmp").c_str()), 0);
    // The write still succeeds, the outside file keeps "untouched", and the target holds "new", so
    // the temporary file was not written through the planted link.
    ASSERT_EQ(zp::write_file("zvbin\\zvt.zbn", "new", 3), 0);
    EXPECT_EQ(read_text(outside), "untouched");
    EXPECT_EQ(read_text(dir.path() + "/Zvbin/ZVT.zbn"), "new");
    // A link at the target itself is replaced by the new file, not written through.
    ASSERT_EQ(symlink(outside.c_str(), (dir.path() + "/linked.sd").c_str()), 0);
    ASSERT_EQ(zp::write_file("linked.sd", "mine", 4), 0);
    EXPECT_EQ(read_text(outside), "untouched");
    EXPECT_EQ(read_text(dir.path() + "/linked.sd"), "mine");
    // Removed by hand, because it lies outside the TempDir that cleans up everything else.
    unlink(outside.c_str());
}

// Real paths resolve every link, also below a part that does not exist yet.
TEST_F(Files, DiskPathKindsAndSizes) {
    // The disk-path queries take paths exactly as given, with no case folding, and follow links. A
    // dangling link counts as neither kind, /dev/null is neither a file nor a folder, and "" gives
    // false and -1.
    ASSERT_EQ(symlink((dir.path() + "/Zvbin/ZVT.zbn").c_str(), (dir.path() + "/link").c_str()), 0);
    ASSERT_EQ(symlink((dir.path() + "/gone").c_str(), (dir.path() + "/dangling").c_str()), 0);
    struct Case {
        std::string path;
        bool file, folder;
        int64_t size;
    };
    const Case cases[] = {
        {dir.path() + "/Zvbin/ZVT.zbn", true, false, 5},
        {dir.path() + "/link", true, false, 5},  // links are followed
        {dir.path() + "/dangling", false, false, -1},
        {dir.path() + "/Zvbin", false, true, -1},
        {dir.path() + "/zvbin", false, false, -1},  // on-disk paths are taken as they are
        {"/dev/null", false, false, -1},
        {"", false, false, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zp::is_disk_file(c.path), c.file) << c.path;
        EXPECT_EQ(zp::is_disk_folder(c.path), c.folder) << c.path;
        EXPECT_EQ(zp::disk_file_size(c.path), c.size) << c.path;
    }
}

// A closed reader has size 0 and fails every read. read_at(pos, buf, n) succeeds only when pos + n
// does not pass the end of the file. For a 5-byte file, 4 + 2 = 6 fails, 5 + 0 succeeds, and 6 + 0
// fails because the start is past the end. UINT64_MAX + 1 would wrap to 0, and the case expects
// false.
TEST_F(Files, ReaderReadsOnlyWithinTheFile) {
    zp::FileReader reader;
    EXPECT_EQ(reader.size(), 0u);
    EXPECT_FALSE(reader.read_at(0, nullptr, 0));  // nothing open
    ASSERT_TRUE(reader.open(dir.path() + "/Zvbin/ZVT.zbn"));
    EXPECT_EQ(reader.size(), 5u);
    const struct {
        uint64_t pos;
        size_t n;
        bool ok;
        std::string bytes;
    } cases[] = {
        {0, 5, true, "table"}, {2, 3, true, "ble"}, {5, 0, true, ""},
        {4, 2, false, ""},     {6, 0, false, ""},   {UINT64_MAX, 1, false, ""},
    };
    for (const auto& c : cases) {
        // The buffer is sized n and filled with NULs, so a zero-length read compares as "".
        std::string got(c.n, '\0');
        EXPECT_EQ(reader.read_at(c.pos, got.data(), c.n), c.ok) << c.pos << "+" << c.n;
        if (c.ok) {
            EXPECT_EQ(got, c.bytes) << c.pos << "+" << c.n;
        }
    }
    // A pipe, a device, a folder and a missing file are refused at once; the reader is then closed.
    const std::string pipe = dir.path() + "/pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Each refused open leaves the reader closed, with size 0 and failing reads, even though the
    // previous open had succeeded.
    for (const std::string& path : {pipe, std::string("/dev/zero"), dir.path() + "/Zvbin", dir.path() + "/none"}) {
        EXPECT_FALSE(reader.open(path)) << path;
        EXPECT_EQ(reader.size(), 0u) << path;
        char c = 0;
        EXPECT_FALSE(reader.read_at(0, &c, 1)) << path;
    }
    // After the refusals an open works again. It reads the exact on-disk name given, data.BIN, not
    // its other-case twin.
    ASSERT_TRUE(reader.open(dir.path() + "/Pair/data.BIN"));
    std::string got(5, '\0');
    ASSERT_TRUE(reader.read_at(0, got.data(), 5));
    EXPECT_EQ(got, "lower");
}

// folder_writable is true for existing folders, with or without a trailing slash, and false for a
// missing path or a file. The shell check that follows proves the probe left nothing behind in
// Empty.
TEST_F(Files, WritableFoldersAreProbedWithoutATrace) {
    const struct {
        std::string folder;
        bool writable;
    } cases[] = {
        {dir.path(), true},
        {dir.path() + "/Empty/", true},
        {dir.path() + "/missing", false},
        {dir.path() + "/Zvbin/ZVT.zbn", false},  // a file
    };
    for (const auto& c : cases) EXPECT_EQ(zp::folder_writable(c.folder), c.writable) << c.folder;
    int code = -1;
    // "$0" is the first argument after the -c script, here the Empty folder. "ls -A" prints
    // nothing only when the folder is empty, so the test exits with 0.
    ASSERT_TRUE(zp::start_process("/bin/sh", {"-c", "[ -z \"$(ls -A \"$0\")\" ]", dir.path() + "/Empty"}, true, &code));
    EXPECT_EQ(code, 0) << "the probe file was left behind";
}

TEST_F(Files, RealPathsAndContainment) {
    // real_path resolves every link, even below parts that do not exist yet, and appends the
    // missing tail as given. A dangling link gives "". resolve_path_partially case-folds the parts
    // that exist and keeps the rest. path_within compares whole components, so root + "2/a" is
    // outside root.
    const std::string real_root = zp::real_path(dir.path());
    ASSERT_FALSE(real_root.empty());
    ASSERT_EQ(symlink("/tmp", (dir.path() + "/out").c_str()), 0);
    ASSERT_EQ(symlink("/nowhere/at/all", (dir.path() + "/dangling").c_str()), 0);
    EXPECT_EQ(zp::real_path(dir.path() + "/Zvbin/ZVT.zbn"), real_root + "/Zvbin/ZVT.zbn");
    EXPECT_EQ(zp::real_path(dir.path() + "/new/deeper/x"), real_root + "/new/deeper/x");
    EXPECT_EQ(zp::real_path(dir.path() + "/out/x"), zp::real_path("/tmp") + "/x");
    EXPECT_EQ(zp::real_path(dir.path() + "/dangling"), "");
    EXPECT_EQ(zp::resolve_path_partially("zvbin\\..\\ZVBIN\\new\\x.sd"), dir.path() + "/Zvbin/new/x.sd");
    EXPECT_EQ(zp::resolve_path_partially("\\tmp\\x"), "/tmp/x");
    EXPECT_TRUE(zp::path_within(real_root + "/a", real_root));
    EXPECT_TRUE(zp::path_within(real_root, real_root));
    EXPECT_FALSE(zp::path_within(real_root + "2/a", real_root));
    EXPECT_FALSE(zp::path_within("", real_root));
    EXPECT_TRUE(zp::is_link(dir.path() + "/out"));
    EXPECT_FALSE(zp::is_link(dir.path() + "/Zvbin"));
}

// ---------------------------------------------------------------------------------------------
// Single instance

TEST(Instance, SecondHolderIsRefusedUntilRelease) {
    // The name mixes a drive letter, colons, backslashes and a slash, and the process id keeps
    // parallel runs apart. A second lock object in the same process is refused, so the lock
    // belongs to the object that holds it.
    std::string name = "C:\\Games\\Test Game:" + std::to_string(getpid()) + "/zevrin.exe";
    zp::InstanceLock a, b;
    ASSERT_TRUE(a.acquire(name));
    EXPECT_TRUE(a.held());
    EXPECT_FALSE(b.acquire(name));
    EXPECT_FALSE(b.held());
    a.release();
    EXPECT_FALSE(a.held());
    EXPECT_TRUE(b.acquire(name));
    {
        zp::InstanceLock c;
        EXPECT_FALSE(c.acquire(name));
    }
    b.release();
    {
        zp::InstanceLock c;
        EXPECT_TRUE(c.acquire(name));
    }  // the destructor frees it
    EXPECT_TRUE(a.acquire(name));
    // lock_file_path gives the file on disk. It exists while the lock is held, and release removes
    // it.
    const std::string file = zp::InstanceLock::lock_file_path(name);
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
    a.release();
    EXPECT_NE(access(file.c_str(), F_OK), 0);  // no lock file is left behind
    // A lock file a crashed engine left is taken over.
    std::ofstream(file) << "";
    EXPECT_TRUE(a.acquire(name));
}

// flock -n exits non-zero when another process holds the file. The test needs the lock to be one
// the flock program sees, and free again once it is released.
TEST(Instance, AnotherProcessIsRefused) {
    if (access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "no flock program";
    std::string name = "zevrin1-test-" + std::to_string(getpid());
    std::string file = zp::InstanceLock::lock_file_path(name);
    zp::InstanceLock lock;
    ASSERT_TRUE(lock.acquire(name));
    int code = -1;
    ASSERT_TRUE(zp::start_process("/usr/bin/flock", {"-n", file, "true"}, true, &code));
    EXPECT_NE(code, 0);
    lock.release();
    ASSERT_TRUE(zp::start_process("/usr/bin/flock", {"-n", file, "true"}, true, &code));
    EXPECT_EQ(code, 0);
}

// /proc/$$/fd lists the shell's open descriptors. The output file appears there through the
// redirection, which proves the listing worked. The lock file must not appear, so its descriptor
// is closed when a program starts.
TEST(Instance, ChildProcessesDoNotInheritTheLock) {
    // A relaunched engine must not start out holding its predecessor's lock.
    std::string name = "zevrin-inherit-" + std::to_string(getpid());
    zp::InstanceLock lock;
    ASSERT_TRUE(lock.acquire(name));
    TempDir dir;
    std::string out = dir.path() + "/fds";
    int code = -1;
    ASSERT_TRUE(zp::start_process("/bin/sh", {"-c", "ls -l /proc/$$/fd/ > \"$0\"", out}, true, &code));
    EXPECT_EQ(code, 0);
    std::string fds = read_text(out);
    EXPECT_NE(fds.find(out), std::string::npos) << fds;  // the listing itself worked
    EXPECT_EQ(fds.find(zp::InstanceLock::lock_file_path(name)), std::string::npos) << fds;
}

// Each lock file's leaf must start with "zevrin-", stay under 200 bytes, and use only letters,
// digits, '-', '_' and '.'. All seven names must give distinct paths, including the two that
// differ only after 400 characters.
TEST(Instance, LockFileNamesAreSafeAndDistinct) {
    const std::string names[] = {
        "a:b", "a/b", "a\\b", "a_b", std::string(400, 'x') + "1", std::string(400, 'x') + "2", "\x90\xdd\x92\xe8"};
    std::vector<std::string> files;
    for (const std::string& n : names) {
        std::string path = zp::InstanceLock::lock_file_path(n);
        std::string leaf = path.substr(path.rfind('/') + 1);
        EXPECT_EQ(leaf.rfind("zevrin-", 0), 0u) << leaf;
        EXPECT_LT(leaf.size(), 200u);
        for (unsigned char c : leaf) EXPECT_TRUE(std::isalnum(c) || c == '-' || c == '_' || c == '.') << leaf;
        for (const std::string& seen : files) EXPECT_NE(seen, path);
        files.push_back(path);
    }
}

// ---------------------------------------------------------------------------------------------
// Message boxes (headless)

class HeadlessBoxes : public ::testing::Test {
protected:
    // Headless boxes need no window system. An answer of 0 means each box takes its default
    // button, and clearing the log makes indices start at 0.
    void SetUp() override {
        zp::set_headless(true);
        zp::set_headless_answer(0);
        zp::clear_message_log();
    }
    // Resets the answer so later tests see default answers again.
    void TearDown() override { zp::set_headless_answer(0); }
};

// A set answer is used only when it is one of the box's buttons; otherwise the default stays, so
// MB_OK with IDNO gives IDOK. MB_DEFBUTTON2 makes the second button the default. Every box's text
// is logged in order, so the fourth one is "box 3".
TEST_F(HeadlessBoxes, AnswerWithTheDefaultButton) {
    struct Case {
        unsigned flags;
        int answerSet;
        int expected;
    };
    const Case cases[] = {
        {zp::MB_OK, 0, zp::IDOK},
        {zp::MB_OKCANCEL | zp::MB_ICONWARNING, 0, zp::IDOK},
        {zp::MB_YESNO | zp::MB_ICONINFORMATION, 0, zp::IDYES},
        {zp::MB_YESNO, zp::IDNO, zp::IDNO},
        {zp::MB_OK, zp::IDNO, zp::IDOK},  // not a button of the box: the default stays
        {zp::MB_OKCANCEL, zp::IDCANCEL, zp::IDCANCEL},
        {zp::MB_YESNO | zp::MB_DEFBUTTON2, 0, zp::IDNO},
    };
    int n = 0;
    for (const Case& c : cases) {
        zp::set_headless_answer(c.answerSet);
        // MB_SYSTEMMODAL is added to every case to show that the modality flag does not change the
        // answer.
        EXPECT_EQ(zp::message_box("box " + std::to_string(n), "", c.flags | zp::MB_SYSTEMMODAL), c.expected) << n;
        ++n;
    }
    ASSERT_EQ(zp::message_log().size(), std::size(cases));
    EXPECT_EQ(zp::message_log()[3], "box 3");
}

// Boxes take cp932 text and captions. stderr shows "[message] caption: text" or "[error] caption:
// text" in UTF-8, while the message log keeps only the text. The error dialog with these two flags
// returns ERROR_DIALOG_EXIT.
TEST_F(HeadlessBoxes, LogAndStderrCarryUtf8) {
    testing::internal::CaptureStderr();
    // "スクリーンセーバー\n\nVersion 1.00" with the caption "情報", as cp932.
    std::string text = zp::utf8_to_cp932("スクリーンセーバー\n\nVersion 1.00");
    EXPECT_EQ(zp::message_box(text, zp::utf8_to_cp932("情報"), zp::MB_OK), zp::IDOK);
    EXPECT_EQ(zp::error_dialog(zp::utf8_to_cp932("エラー"), kSettingsCp932, true, true), zp::ERROR_DIALOG_EXIT);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[message] 情報: スクリーンセーバー\n\nVersion 1.00\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[error] エラー: " + kSettingsUtf8 + "\n"), std::string::npos) << err;
    ASSERT_EQ(zp::message_log().size(), 2u);
    EXPECT_EQ(zp::message_log()[0], "スクリーンセーバー\n\nVersion 1.00");
    EXPECT_EQ(zp::message_log()[1], kSettingsUtf8);
    zp::clear_message_log();
    EXPECT_TRUE(zp::message_log().empty());
}

// An unattended run (one driven by recorded input) has a real window system, yet nobody answers
// its boxes: each is logged on stderr and in the message log and takes its default answer. (A box
// shown by mistake is closed after a while, so that the test fails instead of hanging.)
TEST(UnattendedBoxes, AreLoggedAndTakeTheirDefaultAnswer) {
    // Leaves headless mode only to probe for a display. When none is found, headless mode is
    // restored before skipping, so later tests still run headless.
    zp::set_headless(false);
    if (!zp::display_available()) {
        zp::set_headless(true);
        GTEST_SKIP() << "no display (run under xvfb-run -a for this test)";
    }
    zp::set_unattended(true);
    zp::set_headless_answer(0);
    zp::clear_message_log();
    std::atomic<bool> done{false};
    // The closer waits for 100 rounds of 10 ms real time, about 1 s. After that it calls
    // close_open_boxes each round, up to 300 rounds in all. done ends it early. real_sleep_ms
    // keeps its pace even when the fixed clock is on.
    std::thread closer([&] {
        for (int i = 0; i < 300 && !done; ++i) {
            if (i >= 100) zp::close_open_boxes();
            zp::real_sleep_ms(10);
        }
    });
    testing::internal::CaptureStderr();
    const int yes_no =
        zp::message_box(zp::utf8_to_cp932("続けますか"), zp::utf8_to_cp932("確認"), zp::MB_YESNO | zp::MB_DEFBUTTON2);
    const int ok = zp::message_box(zp::utf8_to_cp932("サウンド機能が無効になっています。"),
                                   zp::utf8_to_cp932("サウンド初期化エラー"), zp::MB_OK);
    const int error = zp::error_dialog(zp::utf8_to_cp932("エラー"), kSettingsCp932, true, true);
    const std::string err = testing::internal::GetCapturedStderr();
    // done is set before join, so the closer leaves its loop at the next check instead of running
    // out its 300 rounds.
    done = true;
    closer.join();
    zp::set_unattended(false);
    zp::set_headless(true);
    // Unattended, a yes/no box with MB_DEFBUTTON2 answers IDNO.
    EXPECT_EQ(yes_no, zp::IDNO);
    EXPECT_EQ(ok, zp::IDOK);
    EXPECT_EQ(error, zp::ERROR_DIALOG_EXIT);
    EXPECT_NE(err.find("[message] 確認: 続けますか\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[message] サウンド初期化エラー: サウンド機能が無効になっています。\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("[error] エラー: " + kSettingsUtf8 + "\n"), std::string::npos) << err;
    EXPECT_EQ(zp::message_log(),
              (std::vector<std::string>{"続けますか", "サウンド機能が無効になっています。", kSettingsUtf8}));
    zp::clear_message_log();
}

// ---------------------------------------------------------------------------------------------
// Resources

TEST(Resources, FindsTheTwoEngineResources) {
    // find_resource(type, id, &data, &size) gives a pointer into the program's embedded resources.
    // ZV_RES 201 holds a 4-byte little-endian word.
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(zp::find_resource("ZV_RES", 201, &data, &size));
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(size, 4u);
    // Builds the word low byte first: bytes b0 b1 b2 b3 give b0 + b1·2^8 + b2·2^16 + b3·2^24.
    uint32_t word = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    EXPECT_EQ(word, zp::RESOURCE_NO_PACKS);
    ASSERT_TRUE(zp::find_resource("ZV_BIN", 148, &data, &size));
    EXPECT_LE(size, 4u);
    const struct {
        const char* type;
        int id;
    } misses[] = {{"ZV_RES", 148}, {"ZV_BIN", 201}, {"zv_res", 201}, {"ZV_RESX", 201}, {"", 201}, {nullptr, 201}};
    for (const auto& m : misses) EXPECT_FALSE(zp::find_resource(m.type, m.id, &data, &size)) << m.id;
}

// find_resource_block scans a byte image for the marker and returns its offset, or -1. In the
// test's own executable, the byte at RESOURCE_ZV_RES_WORD must be 4. Searching again from one byte
// after the block must find nothing.
TEST(Resources, BlockCanBeFoundInTheExecutableFile) {
    std::string image = read_text(zp::executable_path());
    ASSERT_FALSE(image.empty());
    int64_t at = zp::find_resource_block(reinterpret_cast<const uint8_t*>(image.data()), image.size());
    ASSERT_GE(at, 0);
    EXPECT_EQ(
        image.compare(size_t(at), zp::RESOURCE_MARKER_SIZE, std::string(zp::RESOURCE_MARKER, zp::RESOURCE_MARKER_SIZE)),
        0);
    EXPECT_EQ(uint8_t(image[size_t(at) + zp::RESOURCE_ZV_RES_WORD]), 4);
    // Exactly one block in the file.
    EXPECT_EQ(
        zp::find_resource_block(reinterpret_cast<const uint8_t*>(image.data()) + at + 1, image.size() - size_t(at) - 1),
        -1);
}

// A marker alone is rejected. With the bytes at marker + 16 and marker + 24 set to 4, it is
// accepted at offset 8. A buffer that ends 31 bytes past the marker's start counts as cut off, and
// a null buffer gives -1.
TEST(Resources, BlockSearchRejectsLookAlikes) {
    std::vector<uint8_t> buf(64, 0);
    std::memcpy(buf.data() + 8, zp::RESOURCE_MARKER, zp::RESOURCE_MARKER_SIZE);
    EXPECT_EQ(zp::find_resource_block(buf.data(), buf.size()), -1);  // marker without size words
    buf[8 + 16] = 4;
    buf[8 + 24] = 4;
    EXPECT_EQ(zp::find_resource_block(buf.data(), buf.size()), 8);
    EXPECT_EQ(zp::find_resource_block(buf.data(), 8 + 31), -1);  // cut off
    EXPECT_EQ(zp::find_resource_block(nullptr, 100), -1);
}

// ---------------------------------------------------------------------------------------------
// Libraries and processes

TEST(Library, ReportsMissingAndBadFiles) {
    // load_library(path, &number, &text) returns null on failure and sets number to
    // LIBRARY_NOT_FOUND or LIBRARY_BAD_IMAGE, with a message in text. Null outputs are allowed,
    // and the symbol, ordinal and free functions accept a null handle.
    TempDir dir;
    int number = 0;
    std::string text;
    EXPECT_EQ(zp::load_library(dir.path() + "/ZVNONE.DLL", &number, &text), nullptr);
    EXPECT_EQ(number, zp::LIBRARY_NOT_FOUND);
    dir.write("ZVBAD.DLL", "not a library");
    EXPECT_EQ(zp::load_library(dir.path() + "/ZVBAD.DLL", &number, &text), nullptr);
    EXPECT_EQ(number, zp::LIBRARY_BAD_IMAGE);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(zp::load_library("", nullptr, nullptr), nullptr);
    EXPECT_EQ(zp::library_symbol(nullptr, "x"), nullptr);
    EXPECT_EQ(zp::library_ordinal(nullptr, 1), nullptr);
    zp::free_library(nullptr);
}

TEST(Library, TakesEntryPointsByNameAndOrdinal) {
#ifndef ZV_ORDINAL_PROBE_PATH
    GTEST_SKIP() << "built without the probe library";
#else
    // ZV_ORDINAL_PROBE_PATH names this file built with ZV_PLATFORM_ORDINAL_PROBE. number must be 0
    // on success, and ordinal 1 must give the same address as the name, which returns 4321.
    int number = -1;
    std::string text;
    void* lib = zp::load_library(ZV_ORDINAL_PROBE_PATH, &number, &text);
    ASSERT_NE(lib, nullptr) << text;
    EXPECT_EQ(number, 0);
    using Answer = int (*)();
    auto byName = reinterpret_cast<Answer>(zp::library_symbol(lib, "zv_probe_answer"));
    auto byOrdinal = reinterpret_cast<Answer>(zp::library_ordinal(lib, 1));
    ASSERT_NE(byOrdinal, nullptr);
    EXPECT_EQ(byOrdinal, byName);
    EXPECT_EQ(byOrdinal(), 4321);
    EXPECT_EQ(zp::library_ordinal(lib, 2), nullptr);
    EXPECT_EQ(zp::library_symbol(lib, "no_such_symbol"), nullptr);
    zp::free_library(lib);
#endif
}

// An exit status is reported as it is. A child killed by signal 9 reports 128 + 9 = 137, as shells
// do. start_process returns false when the program cannot be started, including an empty path.
TEST(Process, StartsWaitsAndReportsExitCodes) {
    const struct {
        std::string script;
        int code;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -9 $$", 128 + 9}};
    for (const auto& c : cases) {
        int code = -1;
        ASSERT_TRUE(zp::start_process("/bin/sh", {"-c", c.script}, true, &code)) << c.script;
        EXPECT_EQ(code, c.code) << c.script;
    }
    int code = -1;
    EXPECT_FALSE(zp::start_process("/nonexistent/zevrin", {}, true, &code));
    EXPECT_FALSE(zp::start_process("", {}, true, &code));
    TempDir dir;
    // "$0" is the first argument after the -c script, here the output file's path.
    ASSERT_TRUE(zp::start_process("/bin/sh", {"-c", "echo done > \"$0\"", dir.path() + "/out"}, true, &code));
    EXPECT_EQ(read_text(dir.path() + "/out"), "done\n");
}

// The stop signals, each in a child process of its own (the watcher ends its process a few
// seconds after a stop). A signal that came while a launcher kept it blocked is honoured once the
// handlers are in; a stop ends the wait for a program at once, the program running on.
TEST(Process, ProgramOutputIsTheStandardOutputOnly) {
    // program_output keeps standard output only and returns true only on exit status 0. Output is
    // cut at 65536 bytes, so 70000 x's give the first 65536. out is replaced even on failure:
    // "partial\n" for a failed run, and "" for a program that never starts.
    const std::string many(70000, 'x');
    const struct {
        std::string script;
        bool ok;
        std::string output;
    } cases[] = {
        {"printf 'a b\\n'; echo noise >&2", true, "a b\n"},
        {"echo partial; exit 1", false, "partial\n"},
        {"printf '%s' " + many, true, many.substr(0, 65536)},  // cut at 64 KB, the rest drained
        {"exit 0", true, ""},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(zp::program_output("/bin/sh", {"-c", c.script}, &out), c.ok) << c.script;
        EXPECT_EQ(out, c.output) << c.script;
    }
    std::string out = "stale";
    EXPECT_FALSE(zp::program_output("/nonexistent/zevrin", {}, &out));
    EXPECT_EQ(out, "");
}

namespace stops {

// Set by note with the signal number the stop routine received, and polled by the waiting loops.
std::atomic<int> g_routine_signal{0};
// The quit flag handed to install_stop_signals; the checks expect it to read 1 after a stop.
std::atomic<uint8_t> g_quit{0};
// The routine handed to install_stop_signals; it only records which signal arrived.
void note(int sig) { g_routine_signal = sig; }

// Exits with 7 when a SIGTERM that came while blocked was honoured once the handlers were in.
[[noreturn]] void honour_a_blocked_stop() {
    // SIGTERM is blocked and then raised, so it stays pending. Once the handlers are installed,
    // the quit flag must already be up, the routine must follow within 200 × 5 ms, the stop
    // descriptor must be readable, and stop_signal must report SIGTERM. _exit ends this death-test
    // child without running exit handlers.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    raise(SIGTERM);  // pending: it would end the process as soon as it is let through
    zp::install_stop_signals(note, &g_quit);
    // The handler has run by now: the quit flag is up before the watcher calls the routine.
    const bool quit_at_once = g_quit == 1;
    for (int i = 0; i < 200 && g_routine_signal == 0; ++i) zp::real_sleep_ms(5);
    struct pollfd p {
        zp::stop_signal_fd(), POLLIN, 0
    };
    // A zero timeout only checks whether the descriptor is readable at this moment.
    const bool readable = ::poll(&p, 1, 0) == 1;
    _exit(zp::stop_signal() == SIGTERM && g_routine_signal == SIGTERM && quit_at_once && readable ? 7 : 1);
}

// Exits with 7 when a stop ended the wait for a program that goes on running.
[[noreturn]] void stop_a_wait_for_a_program() {
    // Descriptors 3 to 1023 are marked close-on-exec, so the shell and its sleep do not inherit
    // the death test's pipes. The shell sends SIGTERM to this process after 0.2 s. The waiting
    // start_process must then return with STOPPED_WAITING instead of waiting out the 5 s sleep.
    zp::install_stop_signals(note, &g_quit);
    // The program must not hold the test's own pipes while it runs on.
    for (int fd = 3; fd < 1024; ++fd)
        if (const int flags = fcntl(fd, F_GETFD); flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    // The program stops the engine (its parent) and then runs on for seconds.
    int code = 0;
    const bool started =
        zp::start_process("/bin/sh", {"-c", "sleep 0.2; kill -TERM $PPID; exec sleep 5 >/dev/null 2>&1"}, true, &code);
    _exit(started && code == zp::STOPPED_WAITING && zp::stop_signal() == SIGTERM && g_quit == 1 ? 7 : 1);
}

// Exits with 7 when a stop ended a program whose output was awaited, and the wait with it.
[[noreturn]] void stop_a_program_whose_output_is_awaited() {
    // "early" is printed before the stop. program_output must return false, and out must not
    // contain "late", so the call ended at the stop rather than after the 5 s sleep.
    zp::install_stop_signals(note, &g_quit);
    for (int fd = 3; fd < 1024; ++fd)
        if (const int flags = fcntl(fd, F_GETFD); flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    // The program stops the engine (its parent), then would answer much later.
    std::string out;
    const bool answered =
        zp::program_output("/bin/sh", {"-c", "echo early; sleep 0.2; kill -TERM $PPID; sleep 5; echo late"}, &out);
    _exit(!answered && zp::stop_signal() == SIGTERM && out.find("late") == std::string::npos ? 7 : 1);
}

}  // namespace stops

TEST(StopSignalsDeathTest, AStopThatCameWhileBlockedIsHonouredOnInstalling) {
    // The threadsafe style starts the test program afresh for the death test instead of only
    // forking the current process. The child must exit with 7, the value each helper uses for
    // success.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stops::honour_a_blocked_stop(), ::testing::ExitedWithCode(7), "");
}

TEST(StopSignalsDeathTest, AStopEndsTheWaitForAProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stops::stop_a_wait_for_a_program(), ::testing::ExitedWithCode(7), "");
}

TEST(StopSignalsDeathTest, AStopEndsAProgramWhoseOutputIsAwaited) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stops::stop_a_program_whose_output_is_awaited(), ::testing::ExitedWithCode(7), "");
}

// ---------------------------------------------------------------------------------------------
// Desktop applications

namespace {

// Writes a "#!/bin/sh" script and marks it 0755 so it can be run. Callers first use dir.write so
// that its folder exists.
void write_program(const std::string& path, const std::string& body) {
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
}

}  // namespace

// find_program looks a bare name up along PATH in order. It skips a missing folder, files that
// cannot be run, and folders. command_program also accepts the path of a program, but a relative
// path with a slash is not looked up on PATH.
TEST(DesktopApps, ProgramsOnPathAndByPath) {
    TempDir dir;
    dir.write("bin/tool", "");
    write_program(dir.path() + "/bin/tool", "exit 0\n");
    dir.write("bin/plain", "not a program");
    zp::make_folders(dir.path() + "/bin/folder");
    // PATH lists a missing folder first, to show that such entries are skipped.
    ScopedEnv path("PATH", (dir.path() + "/nowhere:" + dir.path() + "/bin").c_str());
    const std::string tool = dir.path() + "/bin/tool";
    const struct {
        std::string word;
        std::string on_path, command;  // find_program, command_program
    } cases[] = {
        {"tool", tool, tool},
        {"plain", "", ""},  // not executable
        {"folder", "", ""},
        {"missing", "", ""},
        {"", "", ""},
        {tool, "", tool},  // a path is no name to look up, but names the program itself
        {dir.path() + "/bin/plain", "", ""},
        {"bin/tool", "", ""},  // relative to the current folder, where there is none
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zp::find_program(c.word), c.on_path) << c.word;
        EXPECT_EQ(zp::command_program(c.word), c.command) << c.word;
    }
}

// exec_words splits an Exec line. Quotes group words, and a backslash inside quotes takes the next
// character. The field codes %f %F %u %U %i %c %k are dropped, and %% becomes %. An unknown code
// such as %x is kept, and an unterminated quote runs to the end.
TEST(DesktopApps, ExecLinesAsWords) {
    using Words = std::vector<std::string>;
    const struct {
        std::string exec;
        Words words;
    } cases[] = {
        {"vim", {"vim"}},
        {"  \"/opt/my editor/ed\" --new\t%U ", {"/opt/my editor/ed", "--new"}},
        {"\"a \\\" b\\\\\" c", {"a \" b\\", "c"}},  // a backslash in quotes takes the next character
        {"app %f %F %u %U %i %c %k %%d 100%%", {"app", "%d", "100%"}},
        {"app %x", {"app", "%x"}},  // not a field code
        {"\"\" x", {"", "x"}},      // an empty quoted word is a word
        {"\"unterminated x", {"unterminated x"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(zp::exec_words(c.exec), c.words) << c.exec;
}

// default_application runs "xdg-mime query default TYPE" from PATH and trims the id it prints. It
// finds the .desktop file under XDG_DATA_HOME, then under each XDG_DATA_DIRS entry, and returns
// the words of the Exec key in the [Desktop Entry] group. Any failure gives no words.
TEST(DesktopApps, DefaultApplicationsFromTheirDesktopEntries) {
    TempDir dir;
    dir.write("bin/xdg-mime", "");
    // The fake xdg-mime answers only "query default" and prints a fixed id per type. For
    // text/x-failed it prints a valid id but exits with 2.
    write_program(dir.path() + "/bin/xdg-mime",
                  "[ \"$1 $2\" = \"query default\" ] || exit 1\n"
                  "case \"$3\" in\n"
                  "  text/x-user) echo ' zvtest-user.desktop ' ;;\n"
                  "  text/x-sub) echo zvtest-sub.desktop ;;\n"
                  "  text/x-noexec) echo zvtest-noexec.desktop ;;\n"
                  "  text/x-climb) echo ../applications/zvtest-user.desktop ;;\n"
                  "  text/x-other) echo zvtest-user.txt ;;\n"
                  "  text/x-failed) echo zvtest-user.desktop; exit 2 ;;\n"
                  "esac\n");
    // The user's folder comes first; a subfolder stands for the part of an id before a '-'.
    dir.write("home/applications/zvtest-user.desktop", "[Desktop Entry]\r\nExec=user-app --x %F\r\n");
    // The same id under the system folder is shadowed by the user's copy, so text/x-user gives
    // user-app. The user's copy also uses CRLF endings.
    dir.write("sys/applications/zvtest-user.desktop", "[Desktop Entry]\nExec=system-app\n");
    // Spaces around the key and the '=' are allowed. The id zvtest-sub.desktop is found at
    // zvtest/sub.desktop.
    dir.write("sys/applications/zvtest/sub.desktop", "[Desktop Entry]\nName=S\n Exec = \"/opt/s app\" %u\n");
    dir.write("sys/applications/zvtest-noexec.desktop", "[Desktop Entry]\nName=N\n[Desktop Action a]\nExec=no\n");
    ScopedEnv path("PATH", (dir.path() + "/bin").c_str());
    ScopedEnv home("XDG_DATA_HOME", (dir.path() + "/home").c_str());
    ScopedEnv dirs("XDG_DATA_DIRS", (dir.path() + "/none:" + dir.path() + "/sys").c_str());
    using Words = std::vector<std::string>;
    const struct {
        const char* type;
        Words command;
    } cases[] = {
        {"text/x-user", {"user-app", "--x"}},
        {"text/x-sub", {"/opt/s app"}},
        {"text/x-noexec", {}},  // the Exec line of another group is not the entry's
        {"text/x-climb", {}},   // not an entry id
        {"text/x-other", {}},
        {"text/x-failed", {}},  // xdg-mime failed
        {"text/x-unknown", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(zp::default_application(c.type), c.command) << c.type;
    // With no xdg-mime on PATH, no application is found even for a type that worked above.
    ScopedEnv no_path("PATH", (dir.path() + "/none").c_str());
    EXPECT_EQ(zp::default_application("text/x-user"), Words{});  // no xdg-mime
}

// ---------------------------------------------------------------------------------------------
// Folders

TEST(Folders, ExecutableAndDataFolders) {
    // executable_folder ends with '/' and is a prefix of executable_path.
    std::string exe = zp::executable_path();
    struct stat st {};
    ASSERT_EQ(stat(exe.c_str(), &st), 0);
    std::string folder = zp::executable_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(exe.rfind(folder, 0), 0u);

    TempDir home;
    // With HOME set and XDG_CONFIG_HOME unset, an absolute XDG_DATA_HOME is used with its trailing
    // slash dropped. A relative or missing XDG_DATA_HOME falls back to $HOME/.local/share.
    ScopedEnv h("HOME", home.path().c_str());
    ScopedEnv c("XDG_CONFIG_HOME", nullptr);
    {
        ScopedEnv d("XDG_DATA_HOME", "/data/home/");
        EXPECT_EQ(zp::app_data_folder(), "/data/home");
    }
    {
        ScopedEnv d("XDG_DATA_HOME", "relative/ignored");
        EXPECT_EQ(zp::app_data_folder(), home.path() + "/.local/share");
    }
    ScopedEnv d("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(zp::app_data_folder(), home.path() + "/.local/share");

    // documents_folder reads XDG_DOCUMENTS_DIR from $HOME/.config/user-dirs.dirs and expands
    // $HOME. It drops a trailing slash. A bare "$HOME/", a relative path or a missing entry falls
    // back to $HOME/Documents.
    EXPECT_EQ(zp::documents_folder(), home.path() + "/Documents");
    const struct {
        std::string line;
        std::string expected;  // relative to home when it starts with '~'
    } cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/書類\"\n", "~/書類"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"/srv/docs/\"\n", "/srv/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "~/Documents"},  // disabled: the default
        {"XDG_DOCUMENTS_DIR=\"relative\"\n", "~/Documents"},
        {"", "~/Documents"},
    };
    for (const auto& cs : cases) {
        // Each case overwrites the same file, so only that case's lines are seen.
        home.write(".config/user-dirs.dirs", cs.line);
        std::string expected = cs.expected[0] == '~' ? home.path() + cs.expected.substr(1) : cs.expected;
        EXPECT_EQ(zp::documents_folder(), expected) << cs.line;
    }
}

// make_folders creates every missing level and allows a trailing slash. It returns true when the
// folder already exists, false when a file stands in the way, and false for "".
TEST(Folders, MakeFoldersCreatesParents) {
    TempDir dir;
    std::string deep = dir.path() + "/a/b/設定/c/";
    EXPECT_TRUE(zp::make_folders(deep));
    struct stat st {};
    ASSERT_EQ(stat(deep.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(zp::make_folders(deep));  // already there
    dir.write("file", "x");
    EXPECT_FALSE(zp::make_folders(dir.path() + "/file/sub"));
    EXPECT_FALSE(zp::make_folders(""));
}

TEST(Folders, TheCurrentFolderMoves) {
    // set_current_folder fails for a missing path, "" or a non-folder, and then leaves the folder
    // unchanged. After a move, current_folder reports the real path, with links resolved. The
    // starting folder is restored before each case and at the end.
    const std::string start = zp::current_folder();
    ASSERT_NE(start, ".");
    TempDir dir;
    const std::string real = zp::real_path(dir.path());
    const struct {
        std::string path;
        bool moves;
    } cases[] = {{dir.path(), true}, {dir.path() + "/missing", false}, {"", false}, {"/dev/null", false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(zp::set_current_folder(start));
        EXPECT_EQ(zp::set_current_folder(c.path), c.moves) << c.path;
        EXPECT_EQ(zp::current_folder(), c.moves ? real : start) << c.path;
    }
    ASSERT_TRUE(zp::set_current_folder(start));
}

// ---------------------------------------------------------------------------------------------
// The machine and its fonts

TEST(SystemInfo, MemoryAndFreeSpace) {
    // memory_info must report a positive total and an available amount no larger than it.
    // free_disk_space is -1 for a missing path and for "".
    const zp::MemoryInfo memory = zp::memory_info();
    EXPECT_GT(memory.total, 0u);
    EXPECT_LE(memory.available, memory.total);
    TempDir dir;
    EXPECT_GE(zp::free_disk_space(dir.path()), 0);
    EXPECT_EQ(zp::free_disk_space(dir.path() + "/missing"), -1);
    EXPECT_EQ(zp::free_disk_space(""), -1);
}

TEST(Fonts, FacesAndTheMatchForJapaneseText) {
    // Every face needs a file, an index of at least 0, and non-negative weight and width offsets.
    // A second listing must give the same files and families in the same order. The first match
    // for a generic family must be an installed family.
    const std::vector<zp::InstalledFace> faces = zp::installed_faces();
    if (faces.empty()) GTEST_SKIP() << "no fonts installed";
    std::set<std::string> families;
    for (const zp::InstalledFace& f : faces) {
        EXPECT_FALSE(f.file.empty());
        EXPECT_GE(f.index, 0) << f.file;
        EXPECT_GE(f.weight_from_regular, 0) << f.file;
        EXPECT_GE(f.width_from_regular, 0) << f.file;
        families.insert(f.families.begin(), f.families.end());
    }
    // Listing again gives the same faces.
    const std::vector<zp::InstalledFace> again = zp::installed_faces();
    ASSERT_EQ(again.size(), faces.size());
    for (size_t i = 0; i < faces.size(); ++i) {
        EXPECT_EQ(again[i].file, faces[i].file);
        EXPECT_EQ(again[i].families, faces[i].families);
    }
    // The match is an installed family.
    for (const char* generic : {"sans-serif", "serif"}) {
        const std::vector<std::string> match = zp::matching_families(generic);
        ASSERT_FALSE(match.empty()) << generic;
        EXPECT_EQ(families.count(match[0]), 1u) << generic << ": " << match[0];
    }
}

// ---------------------------------------------------------------------------------------------
// Windows and events

TEST(Keys, VirtualKeyCodes) {
    // SDL scancodes are the USB usage numbers; keycodes of letters are their lower-case ASCII.
    const struct {
        // virtual_key_from_sdl takes letter keys from the keycode, so on AZERTY the key at Q,
        // which types 'a', gives 'A'. Digits come from the key's position, so the key typing '&'
        // gives '1'. Other keys go by scancode. 0 and an out-of-range scancode give 0.
        int scancode, keycode, vk;
    } cases[] = {
        {4, 'a', 'A'},  {29, 'z', 'Z'}, {20, 'a', 'A'},  // AZERTY: the key at Q types A
        {30, '&', '1'}, {39, 0, '0'},   {40, 13, 13},   {41, 27, 27},  {44, ' ', 32}, {58, 0, 112},
        {69, 0, 123},   {80, 0, 37},    {82, 0, 38},    {89, 0, 97},   {98, 0, 96},   {225, 0, 160},
        {228, 0, 163},  {226, 0, 164},  {137, 0, 220},  {135, 0, 226}, {0, 0, 0},     {300, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(zp::virtual_key_from_sdl(c.scancode, c.keycode), c.vk) << c.scancode;
}

TEST(HeadlessWindow, KeepsStateAndFrames) {
    // Starts from a known state: headless, no keys down, and an empty queue drained of events left
    // by earlier tests.
    zp::set_headless(true);
    zp::clear_keyboard_state();
    zp::WindowEvent ev;
    while (zp::poll_event(&ev)) {}
    auto w = zp::create_window(0, kSettingsCp932, 320, 200, false);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(zp::window_of(0), w.get());
    // Only one window per index may exist, and index 4 is refused.
    EXPECT_EQ(zp::create_window(0, "again", 10, 10, true), nullptr);  // one window per index
    EXPECT_EQ(zp::create_window(4, "bad", 10, 10, true), nullptr);
    // The cp932 caption is kept and reported as UTF-8.
    EXPECT_EQ(w->caption_utf8(), kSettingsUtf8);
    w->set_caption("ZEVRIN");
    EXPECT_EQ(w->caption_utf8(), "ZEVRIN");
    int cw = 0, ch = 0;
    w->client_size(&cw, &ch);
    EXPECT_EQ(cw, 320);
    EXPECT_EQ(ch, 200);
    // A new window is hidden until show. Showing it also makes it active.
    EXPECT_FALSE(w->visible());
    w->show(true);
    EXPECT_TRUE(w->visible());
    EXPECT_TRUE(w->active());

    // A frame with a row stride wider than the picture.
    const int fw = 3, fh = 2, stride = 5 * 4;
    // Each row holds 5 pixels (stride 20 bytes), of which only 3 belong to the picture. The
    // padding is filled with a different value, so a copy that took it in would show in the kept
    // frame.
    std::vector<uint32_t> pixels(5 * fh);
    for (int y = 0; y < fh; ++y)
        for (int x = 0; x < 5; ++x)
            pixels[size_t(y * 5 + x)] = x < fw ? 0xFF000000u | uint32_t(y * 16 + x) : 0xDEADBEEFu;
    // present copies fw × fh pixels row by row along the stride. last_frame returns them packed
    // with no padding.
    ASSERT_TRUE(w->present(pixels.data(), fw, fh, stride));
    int lw = 0, lh = 0;
    const std::vector<uint32_t>& frame = w->last_frame(&lw, &lh);
    ASSERT_EQ(lw, fw);
    ASSERT_EQ(lh, fh);
    ASSERT_EQ(frame.size(), size_t(fw * fh));
    for (int y = 0; y < fh; ++y)
        for (int x = 0; x < fw; ++x) EXPECT_EQ(frame[size_t(y * fw + x)], 0xFF000000u | uint32_t(y * 16 + x));
    // Refused: null pixels, a stride of 8 bytes, less than 3 × 4 = 12 for a row, and a width of 0.
    EXPECT_FALSE(w->present(nullptr, 3, 2, 12));
    EXPECT_FALSE(w->present(pixels.data(), 3, 2, 8));  // stride shorter than a row
    EXPECT_FALSE(w->present(pixels.data(), 0, 2, 12));

    EXPECT_FALSE(zp::peek_event());
    EXPECT_FALSE(zp::poll_event(&ev));
    zp::WindowEvent posted;
    posted.type = zp::WindowEvent::KeyDown;
    posted.key = 'A';
    // Posted events are handed out in order. Keyboard, mouse-button and cursor state change only
    // when poll_event delivers each event, as the checks between the polls show.
    zp::post_event(posted);
    posted.type = zp::WindowEvent::MouseDown;
    posted.button = zp::MOUSE_RIGHT;
    posted.x = 12;
    posted.y = 34;
    zp::post_event(posted);
    posted.type = zp::WindowEvent::Deactivate;
    zp::post_event(posted);
    // post_quit queues a Quit event that carries 5 in its key field.
    zp::post_quit(5);
    EXPECT_TRUE(zp::peek_event());

    uint8_t keys[256];
    ASSERT_TRUE(zp::poll_event(&ev));
    EXPECT_EQ(ev.type, zp::WindowEvent::KeyDown);
    zp::get_keyboard_state(keys);
    EXPECT_EQ(keys['A'] & 0x80, 0x80);
    ASSERT_TRUE(zp::poll_event(&ev));
    EXPECT_EQ(ev.type, zp::WindowEvent::MouseDown);
    zp::get_keyboard_state(keys);
    // The right mouse button shows in the key state at index 2.
    EXPECT_EQ(keys[2] & 0x80, 0x80);
    int cx = 0, cy = 0;
    zp::get_cursor_pos(&cx, &cy);
    EXPECT_EQ(cx, 12);
    EXPECT_EQ(cy, 34);
    ASSERT_TRUE(zp::poll_event(&ev));
    EXPECT_EQ(ev.type, zp::WindowEvent::Deactivate);
    // Delivering Deactivate makes the window inactive.
    EXPECT_FALSE(w->active());
    ASSERT_TRUE(zp::poll_event(&ev));
    EXPECT_EQ(ev.type, zp::WindowEvent::Quit);
    EXPECT_EQ(ev.key, 5);
    EXPECT_FALSE(zp::poll_event(&ev));

    // Destroying the window frees index 0.
    w.reset();
    EXPECT_EQ(zp::window_of(0), nullptr);
    zp::clear_keyboard_state();
}

TEST(DisplayWindow, ShowsAJapaneseCaptionAndAFrame) {
    // Skips, after returning to headless mode, when no display is available.
    zp::set_headless(false);
    if (!zp::display_available()) {
        zp::set_headless(true);
        GTEST_SKIP() << "no display (run under xvfb-run -a for this test)";
    }
    auto w = zp::create_window(0, kSettingsCp932, 320, 240, true);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->is_headless());
    EXPECT_EQ(w->caption_utf8(), kSettingsUtf8);
    int cw = 0, ch = 0;
    w->client_size(&cw, &ch);
    EXPECT_EQ(cw, 320);
    EXPECT_EQ(ch, 240);
    std::vector<uint32_t> pixels(320 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) pixels[size_t(y * 320 + x)] = 0xFF000000u | uint32_t(x) << 16 | uint32_t(y);
    w->keep_last_frame(true);
    EXPECT_TRUE(w->present(pixels.data(), 320, 240, 320 * 4));
    // A 160×120 frame read with a stride of 320 × 4 takes the top-left part of the picture.
    // Because keep_last_frame(true) was set, the kept frame is 160 × 120 pixels.
    EXPECT_TRUE(w->present(pixels.data(), 160, 120, 320 * 4));  // scaled to the client area
    int lw = 0, lh = 0;
    EXPECT_EQ(w->last_frame(&lw, &lh).size(), size_t(160 * 120));
    zp::WindowEvent ev;
    // Polls at most 1000 events; none of them may be a Close.
    for (int i = 0; i < 1000 && zp::poll_event(&ev); ++i) EXPECT_NE(ev.type, zp::WindowEvent::Close);
    zp::DisplayMode mode;
    ASSERT_TRUE(zp::desktop_mode(&mode));
    EXPECT_GT(mode.width, 0);
    EXPECT_GT(mode.height, 0);
    w.reset();
    zp::set_headless(true);
}

// What both kinds of window do alike: the caption converted from cp932, the full-screen request
// as asked, the frames kept (always in memory, on request with a window system), the checks of
// present(), and client coordinates from the window's place.
TEST(Windows, BothKindsShareCaptionFullScreenRequestAndKeptFrames) {
    // Both kinds of window get the same 3×2 frame, laid out with a 5-pixel stride.
    const int fw = 3, fh = 2, stride = 5 * 4;
    std::vector<uint32_t> pixels(5 * fh);
    for (int y = 0; y < fh; ++y)
        for (int x = 0; x < 5; ++x) pixels[size_t(y * 5 + x)] = 0xFF000000u | uint32_t(y * 16 + x);
    const struct {
        bool headless;
        bool keeps_unasked;  // keeps frames without keep_last_frame(true)
    } kinds[] = {{true, true}, {false, false}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.headless ? "in memory" : "window system");
        zp::set_headless(kind.headless);
        // Without a display the window-system kind is skipped with a note, and the loop goes on.
        if (!kind.headless && !zp::display_available()) {
            std::printf("no display: the window system's kind is not tried (run under xvfb-run -a)\n");
            continue;
        }
        auto w = zp::create_window(1, kSettingsCp932, 200, 100, false);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->is_headless(), kind.headless);
        EXPECT_EQ(w->index(), 1);
        EXPECT_EQ(zp::window_of(1), w.get());
        EXPECT_EQ(w->caption_utf8(), kSettingsUtf8);
        w->set_caption("ZEVRIN " + kSettingsCp932);
        EXPECT_EQ(w->caption_utf8(), "ZEVRIN " + kSettingsUtf8);

        EXPECT_FALSE(w->fullscreen());
        // Setting the same value twice leaves it as requested; fullscreen() reports the request.
        for (bool on : {true, true, false, false}) {
            w->set_fullscreen(on);
            EXPECT_EQ(w->fullscreen(), on);
        }

        int px = 0, py = 0;
        w->position(&px, &py);
        // screen_to_client subtracts the window's position, so px + 5 becomes 5.
        int cx = px + 5, cy = py + 6;
        w->screen_to_client(&cx, &cy);
        EXPECT_EQ(cx, 5);
        EXPECT_EQ(cy, 6);

        for (bool keep : {false, true}) {
            SCOPED_TRACE(keep);
            w->keep_last_frame(keep);
            ASSERT_TRUE(w->present(pixels.data(), fw, fh, stride));
            int lw = -1, lh = -1;
            const std::vector<uint32_t>& frame = w->last_frame(&lw, &lh);
            // A frame not kept leaves last_frame empty, with width and height 0.
            if (!keep && !kind.keeps_unasked) {
                EXPECT_TRUE(frame.empty());
                EXPECT_EQ(lw, 0);
                EXPECT_EQ(lh, 0);
                continue;
            }
            ASSERT_EQ(lw, fw);
            ASSERT_EQ(lh, fh);
            ASSERT_EQ(frame.size(), size_t(fw * fh));
            for (int y = 0; y < fh; ++y)
                for (int x = 0; x < fw; ++x) EXPECT_EQ(frame[size_t(y * fw + x)], pixels[size_t(y * 5 + x)]);
        }
        const struct {
            const uint32_t* px;
            int w, h, stride;
        } refused[] = {
            {nullptr, fw, fh, stride},           {pixels.data(), 0, fh, stride},       {pixels.data(), fw, 0, stride},
            {pixels.data(), fw, fh, fw * 4 - 1}, {pixels.data(), 16385, 1, 16385 * 4}, {pixels.data(), 1, 16385, 4},
        };
        for (const auto& r : refused) EXPECT_FALSE(w->present(r.px, r.w, r.h, r.stride)) << r.w << "x" << r.h;
        int lw = 0, lh = 0;
        w->last_frame(&lw, &lh);
        EXPECT_EQ(lw, fw);  // a refused frame leaves the kept one
        EXPECT_EQ(lh, fh);
        w.reset();
        EXPECT_EQ(zp::window_of(1), nullptr);
    }
    zp::set_headless(true);
}

// A window in memory follows the events of its own index as the message loop hands them out:
// size (brought into 1..16384), place, minimised and active state.
TEST(HeadlessWindow, FollowsItsOwnEvents) {
    // A window in memory changes only when poll_event hands out an event for its own index. Events
    // for index 1 or -1 are ignored. Resize clamps each size to 1..16384, so 0 becomes 1 and 99999
    // becomes 16384. Minimize also clears active, and Restore sets it again.
    zp::set_headless(true);
    zp::WindowEvent ev;
    while (zp::poll_event(&ev)) {}
    auto w = zp::create_window(0, "", 320, 200, true);
    ASSERT_NE(w, nullptr);
    struct State {
        int w, h, x, y;
        bool minimized, active;
        // The defaulted comparison compares every field in order.
        bool operator==(const State&) const = default;
    };
    const auto state = [&] {
        State s{};
        w->client_size(&s.w, &s.h);
        w->position(&s.x, &s.y);
        s.minimized = w->minimized();
        s.active = w->active();
        return s;
    };
    const struct {
        zp::WindowEvent::Type type;
        int window, x, y;
        State after;
    } cases[] = {
        {zp::WindowEvent::Resize, 0, 640, 480, {640, 480, 0, 0, false, true}},
        {zp::WindowEvent::Resize, 0, 0, 99999, {1, 16384, 0, 0, false, true}},
        {zp::WindowEvent::Move, 0, 12, 34, {1, 16384, 12, 34, false, true}},
        {zp::WindowEvent::Resize, 1, 50, 60, {1, 16384, 12, 34, false, true}},  // another window's
        {zp::WindowEvent::Move, -1, 7, 8, {1, 16384, 12, 34, false, true}},     // nobody's
        {zp::WindowEvent::Minimize, 0, 0, 0, {1, 16384, 12, 34, true, false}},
        {zp::WindowEvent::Restore, 0, 0, 0, {1, 16384, 12, 34, false, true}},
        {zp::WindowEvent::Deactivate, 0, 0, 0, {1, 16384, 12, 34, false, false}},
        {zp::WindowEvent::Activate, 0, 0, 0, {1, 16384, 12, 34, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        zp::WindowEvent posted;
        posted.type = c.type;
        posted.window = c.window;
        posted.x = c.x;
        posted.y = c.y;
        const State before = state();
        zp::post_event(posted);
        // After post_event alone, the window's state must be unchanged.
        EXPECT_TRUE(state() == before) << "followed before the message loop took the event";
        ASSERT_TRUE(zp::poll_event(&ev));
        EXPECT_EQ(ev.type, c.type);
        const State s = state();
        EXPECT_EQ(s.w, c.after.w);
        EXPECT_EQ(s.h, c.after.h);
        EXPECT_EQ(s.x, c.after.x);
        EXPECT_EQ(s.y, c.after.y);
        EXPECT_EQ(s.minimized, c.after.minimized);
        EXPECT_EQ(s.active, c.after.active);
    }
    w.reset();
    zp::clear_keyboard_state();
}

// Joysticks read through SDL's virtual joystick: the middle and the dead zone read exactly 0x7FFF,
// the ends map onto 0 and 65535, the hat moves the axes to their ends, buttons set their bits,
// and a joystick unplugged while read reads as released.
TEST(Joysticks, AVirtualJoystickReadsOnTheEnginesScale) {
    // Attaches an SDL virtual controller with 2 axes, 4 buttons and 1 hat, and open_joysticks must
    // open exactly one joystick. Axis values from −32768 to 32767 map onto 0..65535. A value
    // within ±8191 of the middle reads 0x7FFF, a pressed hat drives the axes to their ends, and
    // button b sets bit b.
    zp::set_headless(false);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 4, 1);
    ASSERT_GE(index, 0) << SDL_GetError();
    ASSERT_EQ(zp::open_joysticks(16), 1);
    SDL_Joystick* js = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
    ASSERT_NE(js, nullptr);
    const struct {
        Sint16 x, y;
        Uint8 hat;
        int button;  // pressed, -1 none
        uint32_t want_x, want_y, want_buttons;
    } cases[] = {
        {0, 0, SDL_HAT_CENTERED, -1, 0x7FFF, 0x7FFF, 0},
        {8191, -8191, SDL_HAT_CENTERED, 2, 0x7FFF, 0x7FFF, 4},
        {-32768, 32767, SDL_HAT_CENTERED, 0, 0, 65535, 1},
        {20000, 0, SDL_HAT_LEFTUP, 3, 0, 0, 8},
    };
    for (const auto& c : cases) {
        SDL_JoystickSetVirtualAxis(js, 0, c.x);
        SDL_JoystickSetVirtualAxis(js, 1, c.y);
        SDL_JoystickSetVirtualHat(js, 0, c.hat);
        for (int b = 0; b < 4; ++b) SDL_JoystickSetVirtualButton(js, b, b == c.button);
        // SDL_JoystickUpdate applies the virtual values, so the next read sees them.
        SDL_JoystickUpdate();
        zp::JoystickPosition p;
        ASSERT_TRUE(zp::read_joystick(0, &p));
        EXPECT_EQ(p.x, c.want_x) << c.x;
        EXPECT_EQ(p.y, c.want_y) << c.y;
        EXPECT_EQ(p.buttons, c.want_buttons);
    }
    // After detaching, a read fails and reports x as centred at 0x7FFF. An index that was never
    // opened fails as well.
    SDL_JoystickDetachVirtual(index);
    zp::JoystickPosition gone;
    EXPECT_FALSE(zp::read_joystick(0, &gone));
    EXPECT_EQ(gone.x, 0x7FFFu);
    EXPECT_FALSE(zp::read_joystick(5, &gone));
    zp::close_joysticks();
    // Shuts the joystick subsystem down and returns to headless mode for the tests that follow.
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    zp::set_headless(true);
}

#endif  // ZV_PLATFORM_ORDINAL_PROBE
