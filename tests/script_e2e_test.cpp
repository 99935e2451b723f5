// Scripts end to end: each case is compiled with the script compiler, run by the engine binary
// headless with the fixed clock, and checked through the debug log the script writes with
// SYSTEMCALL 52.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <png.h>

#include "compiler.h"
#include "formats/catalogue.h"
#include "formats/formats.h"
#include "formats/tables.h"
#include "platform/codepage.h"
#include "test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exit_code = -1;
    std::vector<std::string> log;  // lines after the header, UTF-8
    std::string err;
};

class Scripts : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root =
            fs::path(::testing::TempDir()) / (std::string("script_") + info->name() + "_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "game");
        fs::create_directories(root / "runtime");
    }
    void TearDown() override { fs::remove_all(root); }

    // `prepare` may change the compiled game before it runs.
    Outcome run(const std::string& source, int frames = 30, const std::string& options = "",
                const std::function<void(const fs::path&)>& prepare = {}) {
        Outcome o;
        fs::path game = root / "game";
        std::vector<std::string> errors;
        if (zvc::compile_project({{"main.zvs", "#screen 320, 240\n" + source}}, game.string(), &errors) != 0) {
            ADD_FAILURE() << "compile error: " << (errors.empty() ? "" : errors[0]);
            return o;
        }
        if (prepare) prepare(game);
        std::system((std::string(ZV_SETTINGS_PATH) + " " + game.string()).c_str());
        fs::remove(game / "debuglog.txt");
        std::string err_file = (root / "stderr.txt").string();
        std::string cmd = "XDG_RUNTIME_DIR=" + (root / "runtime").string() + " " + ZV_ENGINE_PATH + " --game " +
                          game.string() + " --headless --fixed-clock --frames " + std::to_string(frames) + " " +
                          options + " 2>" + err_file;
        int status = std::system(cmd.c_str());
        o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream e(err_file);
        std::stringstream es;
        es << e.rdbuf();
        o.err = es.str();
        std::ifstream f(game / "debuglog.txt", std::ios::binary);
        std::string line;
        int n = 0;
        while (std::getline(f, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (n++ < 3) continue;  // the header: rule, date and time, rule
            o.log.push_back(zv::platform::cp932_to_utf8(line));
        }
        return o;
    }

    // A fresh copy of the built demo game in root/demo (nothing an earlier run saved is left).
    void copy_demo() {
        fs::remove_all(root / "demo");
        fs::create_directories(root / "demo");
        for (const char* file : {"data.zpf", "zvcfg.dat", "zvsfs.dat"})
            fs::copy_file(fs::path(ZV_DEMO_DIR) / file, root / "demo" / file);
    }
    // Runs that copy headless with the fixed clock for `frames` ticks, its input replayed from the
    // file root/replay, with further options; returns its debug log (UTF-8).
    std::string run_demo(const std::string& replay, int frames, const std::string& options = "") {
        fs::remove(root / "demo" / "debuglog.txt");
        const std::string cmd = "XDG_RUNTIME_DIR=" + (root / "runtime").string() + " " + ZV_ENGINE_PATH + " --game " +
                                (root / "demo").string() + " --headless --fixed-clock --frames " +
                                std::to_string(frames) + " --replay-input " + (root / replay).string() + " " + options +
                                " 2>" + (root / "stderr.txt").string();
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream f(root / "demo" / "debuglog.txt", std::ios::binary);
        std::stringstream log;
        log << f.rdbuf();
        return zv::platform::cp932_to_utf8(log.str());
    }

    fs::path root;
};

using Lines = std::vector<std::string>;

// Replay files for the demo, each opening with a click that skips the intro movie: "start" on the
// title screen at once; and a session that starts from the title screen, clicks through two
// messages and takes the first answer of the choice.
#define DEMO_SKIP_INTRO "1 mouse-down left 400 350\n2 mouse-up left 400 350\n"
constexpr std::string_view DEMO_START =
    DEMO_SKIP_INTRO "6 mouse-move 400 350\n6 mouse-down left 400 350\n7 mouse-up left 400 350\n";
constexpr std::string_view DEMO_SESSION = DEMO_SKIP_INTRO
    "20 mouse-move 400 420\n"
    "30 mouse-move 400 350\n31 mouse-down left 400 350\n32 mouse-up left 400 350\n"
    "120 mouse-move 400 500\n121 mouse-down left 400 500\n122 mouse-up left 400 500\n"
    "200 mouse-down left 400 500\n201 mouse-up left 400 500\n"
    "260 mouse-move 280 274\n280 mouse-down left 280 274\n281 mouse-up left 280 274\n";

TEST_F(Scripts, EqualPrioritiesRunNewestFirst) {
    Outcome o = run(R"zvs(*SYSTEM_START
TASK "a", label=*ta, priority=50, active=0
TASK "b", label=*tb, priority=50, active=0
WAIT frames=1
TASK "a", active=1
TASK "b", active=1
WAIT frames=1
END
*ta
SYSTEMCALL 52, s1="a"
TASKEND
*tb
SYSTEMCALL 52, s1="b"
TASKEND
)zvs");
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.log, (Lines{"b", "a"}));
}

TEST_F(Scripts, RunNowAddsAPassForLowerPriorities) {
    // "mid" starts with run-now in pass 2 of frame 2 and runs in the extra pass 3 of the same
    // frame; "hi", above the marker, does not run again in that pass.
    Outcome o = run(R"zvs(*SYSTEM_START
TASK "hi", label=*hi, priority=300
WAIT frames=1
TASK "mid", label=*mid, priority=200, runnow=1
WAIT frames=1
END
*hi
SYSTEMCALL 52, s1="hi " + str(sys[109]) + " " + str(sys[110])
WAIT frames=1
GOTO *hi
*mid
SYSTEMCALL 52, s1="mid " + str(sys[109]) + " " + str(sys[110])
TASKEND
)zvs");
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.log, (Lines{"hi 2 2", "mid 2 3"}));
}

TEST_F(Scripts, WaitsCountPassesAndZeroWaitsGoOn) {
    Outcome o = run(R"zvs(*SYSTEM_START
SYSTEMCALL 52, s1="f" + str(sys[109])
WAIT frames=1
SYSTEMCALL 52, s1="f" + str(sys[109])
WAIT frames=0, ms=0
SYSTEMCALL 52, s1="f" + str(sys[109])
WAIT frames=3
SYSTEMCALL 52, s1="f" + str(sys[109])
END
)zvs");
    EXPECT_EQ(o.log, (Lines{"f1", "f2", "f2", "f5"}));
}

TEST_F(Scripts, LoopCounts) {
    Outcome o = run(R"zvs(global int n = 0
global int inner = 0
*SYSTEM_START
n = 0
LOOP 3
    n += 1
    inner = inner * 10 + sys[48]
LOOPEND
SYSTEMCALL 52, s1="3:" + str(n) + " " + str(inner)
n = 0
LOOP -1
    n += 1
    IF n == 7
        BREAK
    ENDIF
LOOPEND
SYSTEMCALL 52, s1="-1:" + str(n)
n = 0
LOOP 0
    n += 1
LOOPEND
SYSTEMCALL 52, s1="0:" + str(n)
n = 0
LOOP -5
    n += 1
LOOPEND
SYSTEMCALL 52, s1="-5:" + str(n)
n = 0
LOOP 3
    LOOP 4
        n += 1
        IF n % 4 == 2
            BREAK 2
        ENDIF
    LOOPEND
LOOPEND
SYSTEMCALL 52, s1="break2:" + str(n)
n = 0
LOOP 4
    IF n % 2 == 0
        n += 1
        NEXT
    ENDIF
    n += 10
LOOPEND
SYSTEMCALL 52, s1="next:" + str(n) + " depth " + str(sys[48])
END
)zvs");
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.log, (Lines{"3:3 123", "-1:7", "0:0", "-5:1", "break2:2", "next:31 depth 0"}));
}

TEST_F(Scripts, BlocksAreLeftAndRedone) {
    Outcome o = run(R"zvs(global int n = 0
*SYSTEM_START
IF 1
    IF 1
        SYSTEMCALL 52, s1="in"
        BLOCKBREAK count=2
        SYSTEMCALL 52, s1="not here"
    ENDIF
    SYSTEMCALL 52, s1="nor here"
ENDIF
SYSTEMCALL 52, s1="after"
IF n < 3
    n += 1
    BLOCKREDO
ENDIF
SYSTEMCALL 52, s1="redo " + str(n)
BLOCKREDO
)zvs");
    EXPECT_EQ(o.log, (Lines{"in", "after", "redo 3"}));
    // Outside any block: the error names the command.
    EXPECT_NE(
        o.err.find("main.zvs:18: error 101300: [BLOCKREDO] の位置が正しくありません。 [BLOCKREDO] に対応する [IF]"),
        std::string::npos)
        << o.err;
}

TEST_F(Scripts, GosubParametersAndReturnValues) {
    Outcome o = run(R"zvs(*SYSTEM_START
GOSUB *show, 5, 2.5, "x"
GOSUB *show
SYSTEMCALL 52, s1="back " + str(sys[60][0]) + " " + sys[62][0] + " " + str(sys[59]) + str(sys[64])
END
*show
SYSTEMCALL 52, s1=str(sys[53][0]) + " " + sys[55][0] + " " + str(sys[56]) + str(sys[57]) + str(sys[58])
SYSTEMCALL 52, s1=str(sys[54][0])
RETURN 42, "ok"
)zvs");
    EXPECT_EQ(o.exit_code, 0) << o.err;
    // The second call passes only the label: the values stay, the counts follow its extra word.
    EXPECT_EQ(o.log, (Lines{"5 x 111", "2.500000", "5 x 000", "2.500000", "back 42 ok 11"}));
}

TEST_F(Scripts, ACallClearsTheParametersItDoesNotPass) {
    Outcome o = run(R"zvs(*SYSTEM_START
GOSUB *show, 5, 7, 2.5, 3.5, "x", "y"
GOSUB *bump, 1, 2
GOSUB *show, 9
GOSUB *show, 1, 2, 0.5, "z"
END
*show
SYSTEMCALL 52, s1=str(sys[53][0]) + " " + str(sys[53][1]) + " " + str(sys[54][0]) + " " + str(sys[54][1]) + " [" + sys[55][0] + sys[55][1] + "]"
RETURN
*bump
sys[53][1] = 40
RETURN
)zvs");
    EXPECT_EQ(o.exit_code, 0) << o.err;
    // (The text is built in real arithmetic: it reads real parameters.)
    EXPECT_EQ(o.log, (Lines{"5.000000 7.000000 2.500000 3.500000 [xy]", "9.000000 0.000000 0.000000 0.000000 []",
                            "1.000000 2.000000 0.500000 0.000000 [z]"}));
}

TEST_F(Scripts, ReturnAtTheTopOfATaskEndsIt) {
    Outcome o = run(R"zvs(global int there = 0
*SYSTEM_START
TASK "t", label=*t, priority=50
WAIT frames=2
TASKINFO "t", result=there, exists=1
SYSTEMCALL 52, s1="exists " + str(there)
END
*t
SYSTEMCALL 52, s1="t runs"
RETURN
)zvs");
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.log, (Lines{"t runs", "exists 0"}));
}

TEST_F(Scripts, DeclarationsAtRunTime) {
    Outcome o = run(R"zvs(global int arr[2, 2] = 1
global real f[2] = 0.5
global str names[2] = "a"
*SYSTEM_START
DIM arr[3, 4], 7
DIMF f[6], 1.5
DIMS names[5], "z"
SYSTEMCALL 52, s1=str(arr[2, 3]) + names[4] + str(sys[70][@names])
SYSTEMCALL 52, s1=str(f[5])
END
)zvs");
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.log, (Lines{"7z3", "1.500000"}));
}

TEST_F(Scripts, CallsNestAtMostSixtyFourDeep) {
    Outcome o = run(R"zvs(global int depth = 0
*SYSTEM_START
*down
depth += 1
SYSTEMCALL 52, s1=str(depth)
GOSUB *down
)zvs");
    EXPECT_EQ(o.exit_code, 1);
    ASSERT_EQ(o.log.size(), 64u);
    EXPECT_EQ(o.log.back(), "64");
    EXPECT_NE(o.err.find("[場所]\n7 行目"), std::string::npos) << o.err;
}

TEST_F(Scripts, ReturnWithoutCallInSystemIsAnError) {
    Outcome o = run("*SYSTEM_START\nRETURN\n");
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_NE(o.err.find("[場所]\n3 行目"), std::string::npos) << o.err;
}

// Another compiler may type the arguments of zvc.zbn otherwise: here every raw argument is typed
// numeric and every evaluated one raw. The command table of the game is rewritten in place (the
// type bytes only).
void retype_arguments(const fs::path& game) {
    using namespace zv;
    std::vector<CommandDef> other = command_catalogue();
    for (CommandDef& c : other)
        for (ArgDef& a : c.args) a.type = a.type == AT_RAW ? AT_NUMERIC : (a.type == AT_NONE ? AT_NONE : AT_RAW);
    const std::vector<uint8_t> ours = tables::write_command_table(command_catalogue(), {}, {});
    const std::vector<uint8_t> theirs = tables::write_command_table(other, {}, {});
    ASSERT_EQ(ours.size(), theirs.size());
    const fs::path table = game / "zvbin" / "zvc.zbn";
    std::ifstream in(table, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // The command records come first; the errno texts and the key map (written empty here) follow.
    const size_t records_end = ours.size() - tables::ERRNO_TEXT_COUNT - 256;
    ASSERT_GE(bytes.size(), records_end);
    ASSERT_TRUE(std::equal(ours.begin(), ours.begin() + std::ptrdiff_t(records_end), bytes.begin()));
    size_t changed = 0;
    for (size_t i = 0; i < records_end; ++i)
        if (ours[i] != theirs[i]) bytes[i] = theirs[i], ++changed;
    ASSERT_GT(changed, 100u);
    ASSERT_TRUE(zv::test::write_file(table, bytes));
}

TEST_F(Scripts, ArgumentTypesOfAnotherCompilerRunTheSame) {
    const std::string script = R"zvs(global int n[3] = 1
global real f = 0.5
global str s = "a"
global int r = 0
*SYSTEM_START
n[1] = 5
n[2] += n[1] * 2
f *= 3
s += "b" + str(n[2])
DIM n[4], 7
DIMF f, 2.25
DIMS s, "z"
s = "q" + s
GOSUB *twice, 21, 1.5, "t"
MATHFUNC result=r, text="6 * 7", calc=1
VARUTIL src=s, dst=s, upper=1
SYSTEMCALL 52, s1=str(n[0]) + " " + str(n[1]) + " " + str(n[2]) + " " + str(n[3]) + " " + str(sys[60][0]) + " " + str(r)
SYSTEMCALL 52, s1=s + " " + str(f)
TASK "reader", label=*reader, priority=50
> text {n[3]} {f}
WAIT frames=1
END
*twice
RETURN sys[53][0] * 2
*reader
IF sys[123] != ""
    SYSTEMCALL 52, s1=sys[122]
ENDIF
WAIT frames=1
GOTO *reader
)zvs";
    Outcome ours = run(script);
    ASSERT_EQ(ours.exit_code, 0) << ours.err;
    EXPECT_EQ(ours.log, (Lines{"7 7 7 7 42 42", "QZ 2.250000", "text 7 2.250000"}));
    Outcome theirs = run(script, 30, "", retype_arguments);
    EXPECT_EQ(theirs.exit_code, 0) << theirs.err;
    EXPECT_EQ(theirs.log, ours.log);
}

TEST_F(Scripts, MessageTextAndWidthCodes) {
    Outcome o = run(R"zvs(global int n = -12
global real half = 0.5
global str tab = "a\tb"
*SYSTEM_START
TASK "reader", label=*reader, priority=50
> あいうab{n}
> {half}{tab}
WAIT frames=1
END
*reader
IF sys[123] != ""
    SYSTEMCALL 52, s1=sys[122]
    SYSTEMCALL 52, s1=sys[123]
ENDIF
WAIT frames=1
GOTO *reader
)zvs");
    EXPECT_EQ(o.exit_code, 0) << o.err;
    ASSERT_EQ(o.log.size(), 3u);
    EXPECT_EQ(o.log[0], "あいうab-12");
    EXPECT_EQ(o.log[1], "0.500000a b");
    EXPECT_EQ(o.log[2],
              "22211111"
              "1"
              "11111111"
              "111"
              "E");
}

TEST_F(Scripts, MathFunctions) {
    Outcome o = run(R"zvs(global int r = 0
global real x = 0
*SYSTEM_START
MATHFUNC result=r, text="abc", crc=1
SYSTEMCALL 52, s1=str(r)
MATHFUNC result=r, text="12 + 3 * (4 - 1)", calc=1
SYSTEMCALL 52, s1=str(r)
MATHFUNC result=r, text="-5 % 3", calc=1
SYSTEMCALL 52, s1=str(r)
MATHFUNC result=r, text="7 / 0", calc=1
SYSTEMCALL 52, s1=str(r)
MATHFUNC result=r, text="4 5", calc=1
SYSTEMCALL 52, s1=str(r)
MATHFUNC result=r, x=10, y=10, rand=1
SYSTEMCALL 52, s1=str(r)
MATHFUNC result=x, x=7 / 2, sqrt=1
SYSTEMCALL 52, s1=str(x)
END
)zvs");
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.log, (Lines{"891568578", "21", "-2", "7", "4", "10", "1.732051"}));
}

TEST_F(Scripts, VariableUtilities) {
    Outcome o = run(R"zvs(global str s = "あいう"
global str d = ""
global int i = 0
global real f = 0
global int arr[10] = 1
*SYSTEM_START
VARUTIL src=@s, dst=@d, substr=1, pos=2, count=1
SYSTEMCALL 52, s1=d
VARUTIL src=@s, dst=@d, substr=1, pos=2
SYSTEMCALL 52, s1="[" + d + "]"
d = "-3.5"
VARUTIL src=@d, dst=@f, convert=1
VARUTIL src=@d, dst=@i, convert=1
SYSTEMCALL 52, s1=str(f)
SYSTEMCALL 52, s1=str(i)
d = "0x1F"
VARUTIL src=@d, dst=@i, convert=1
SYSTEMCALL 52, s1=str(i)
d = "abcＡＢＣ"
VARUTIL src=@d, dst=@s, upper=1
SYSTEMCALL 52, s1=s
VARUTIL src=@arr, resize+=5
SYSTEMCALL 52, s1=str(sys[70][@arr]) + " " + str(arr[14])
END
)zvs");
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.log, (Lines{"い", "[]", "-3.500000", "-3", "31", "ABCＡＢＣ", "1 0"}));
}

TEST_F(Scripts, SubstringPastTheEndIsAnError) {
    Outcome o = run(R"zvs(global str s = "あいう"
global str d = ""
*SYSTEM_START
VARUTIL src=@s, dst=@d, substr=1, pos=4, count=1
END
)zvs");
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_NE(o.err.find("[場所]\n5 行目"), std::string::npos) << o.err;
}

TEST_F(Scripts, TaskStateTextRoundTrip) {
    // A task stopped inside a loop and a call is described by its state text; a second task
    // restored from that text carries on where the first one stood.
    Outcome o = run(R"zvs(global str state = ""
global str again = ""
*SYSTEM_START
TASK "t", label=*worker, priority=50
WAIT frames=3
TASKINFO "t", result=state, state=1
TASKEND "t"
TASK "u", label=*other, priority=50, state=state
TASKINFO "u", result=again, state=1
SYSTEMCALL 52, s1=str(state == again)
WAIT frames=3
END
*worker
GOSUB *sub
*other
SYSTEMCALL 52, s1="other"
TASKEND
*sub
LOOP 5
    SYSTEMCALL 52, s1="turn " + str(sys[48]) + " " + sys[125]
    WAIT frames=1
LOOPEND
RETURN
)zvs");
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.log, (Lines{"turn 1 t", "turn 2 t", "turn 3 t", "1", "turn 4 u", "turn 5 u", "other"}));
}

}  // namespace

namespace {

// The complete example of the language guide compiles and runs as the guide says.
TEST_F(Scripts, LanguageGuideExampleRuns) {
    std::ifstream doc(std::string(ZV_SOURCE_DIR) + "/docs/script-language.md");
    std::stringstream ss;
    ss << doc.rdbuf();
    std::string text = ss.str();
    size_t section = text.find("## A complete example");
    ASSERT_NE(section, std::string::npos);
    size_t start = text.find("```\n", section);
    size_t end = text.find("```", start + 4);
    ASSERT_NE(end, std::string::npos);
    std::string source = text.substr(start + 4, end - start - 4);
    // The guide's own #screen stands after the one run() adds; the later one wins.
    Outcome o = run(source, 400);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.log, (Lines{"こんにちは、アリスさん。", "1 人目です。", "こんにちは、ボブさん。", "2 人目です。",
                            "こんにちは、キャロルさん。", "3 人目です。", "done after 1 s"}));
}

// Pixels of a captured frame as 0xRRGGBB, row by row; empty when it cannot be read.
std::vector<uint32_t> read_frame(const fs::path& path, int* w, int* h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.string().c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    *w = int(image.width);
    *h = int(image.height);
    std::vector<uint32_t> out(size_t(*w) * size_t(*h));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    return out;
}

TEST_F(Scripts, LayersFromPictureFilesReachTheCapturedFrame) {
    ASSERT_TRUE(zv::test::write_file(root / "game" / "cg" / "red.bmp", zv::test::bmp24(320, 240, 0xC00000)));
    ASSERT_TRUE(zv::test::write_file(root / "game" / "cg" / "blue.bmp", zv::test::bmp24(40, 30, 0x0000FF)));
    Outcome o = run(R"zvs(global int v = 0
*SYSTEM_START
LAYER "bg", order=1, file="cg/red"
LAYER "p", 1, file="cg/blue", x=100, y=50
LAYER "group/", order=5, width=200, height=150
LAYER "group/q", order=1, share="p.1", opacity=128
LAYER "group/", x=150, y=80
LAYERGET "p", 1, result=v, width=1
SYSTEMCALL 52, s1="width " + str(v)
LAYERGET "p", 1, result=v, color=1, px=3, py=4
SYSTEMCALL 52, s1="colour " + str(v)
LAYERGET ":/W0/", result=v, children=1
SYSTEMCALL 52, s1="children " + str(v)
WAIT 100
)zvs",
                    3, "--capture " + (root / "frames").string() + " --capture-ticks 2");
    ASSERT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.log, (Lines{"width 40", "colour 255", "children 3"}));
    int w = 0, h = 0;
    std::vector<uint32_t> px = read_frame(root / "frames" / "frame000002.png", &w, &h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    // The alias shares everything with its source, opacity and position included: both show
    // the blue picture at half opacity (averaged by the default settings' accelerated kernels:
    // (0xC0 + 1) / 2, (0xFF + 1) / 2), the source at (100, 50), the alias at (100, 50) inside the
    // group at (150, 80).
    EXPECT_EQ(px[0], 0xC00000u);
    EXPECT_EQ(px[60 * 320 + 110], 0x600080u);
    EXPECT_EQ(px[140 * 320 + 260], 0x600080u);
    EXPECT_EQ(px[100 * 320 + 200], 0xC00000u);  // the group's empty part shows what is below
}

// The player's SSE setting chooses the kernel set, and the two sets round a half-opacity picture
// differently: the baseline set adds the halves, the accelerated set averages rounding up.
TEST_F(Scripts, TheSseSettingChoosesTheKernelSetsRounding) {
    ASSERT_TRUE(zv::test::write_file(root / "game" / "cg" / "red.bmp", zv::test::bmp24(320, 240, 0xC10000)));
    ASSERT_TRUE(zv::test::write_file(root / "game" / "cg" / "blue.bmp", zv::test::bmp24(40, 30, 0x0000FF)));
    const char* scene = R"zvs(*SYSTEM_START
LAYER "bg", order=1, file="cg/red"
LAYER "p", order=2, file="cg/blue", x=100, y=50, opacity=128
WAIT 100
)zvs";
    const struct {
        const char* setting;
        uint32_t half;
    } cases[] = {{"2=0", 0x60007Fu}, {"2=1", 0x610080u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        fs::remove_all(root / "frames");
        Outcome o =
            run(scene, 3, "--capture " + (root / "frames").string() + " --capture-ticks 2", [&](const fs::path& game) {
                const std::string cmd = std::string(ZV_SETTINGS_PATH) + " " + game.string() + " " + c.setting;
                ASSERT_EQ(std::system(cmd.c_str()), 0);
            });
        ASSERT_EQ(o.exit_code, 0) << o.err;
        int w = 0, h = 0;
        std::vector<uint32_t> px = read_frame(root / "frames" / "frame000002.png", &w, &h);
        ASSERT_EQ(w, 320);
        EXPECT_EQ(px[60 * 320 + 110], c.half);
        EXPECT_EQ(px[0], 0xC10000u);
    }
}

// A tinted mask layer shown above the picture it masks, both redrawn every frame: the engine
// (built with the sanitizers in the test build) must draw frame after frame without reading a
// freed copy of the mask. The white mask lets the picture through until its black-toned copy
// exists; from then on the picture is hidden and the mask shows black.
TEST_F(Scripts, ATintedMaskAboveItsPictureDrawsFrameAfterFrame) {
    ASSERT_TRUE(zv::test::write_file(root / "game" / "cg" / "red.bmp", zv::test::bmp24(320, 240, 0xC00000)));
    ASSERT_TRUE(zv::test::write_file(root / "game" / "cg" / "blue.bmp", zv::test::bmp24(40, 30, 0x0000FF)));
    ASSERT_TRUE(zv::test::write_file(root / "game" / "cg" / "white.bmp", zv::test::bmp24(40, 30, 0xFFFFFF)));
    Outcome o = run(R"zvs(*SYSTEM_START
LAYER "bg", order=1, file="cg/red"
LAYER "p", order=2, file="cg/blue", x=100, y=50, mask="m", masklevel=128, softness=256
LAYER "m", order=3, file="cg/white", x=200, y=50, tone=0
LOOP -1
    LAYER "p", x=100 + sys[48] % 2
    LAYER "m", x=200 + sys[48] % 2
    WAIT frames=1
LOOPEND
)zvs",
                    8, "--capture " + (root / "frames").string() + " --capture-ticks 6");
    ASSERT_EQ(o.exit_code, 0) << o.err;
    int w = 0, h = 0;
    std::vector<uint32_t> px = read_frame(root / "frames" / "frame000006.png", &w, &h);
    ASSERT_EQ(w, 320);
    EXPECT_EQ(px[60 * 320 + 110], 0xC00000u);  // the picture, hidden by the black mask copy
    EXPECT_EQ(px[60 * 320 + 210], 0x000000u);  // the mask itself, toned to black
}

// Channels within the JPEG coder's error of a solid colour.
bool near_colour(uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 6) return false;
    return true;
}

// zvanim makes an animation file from a folder of pictures; the script attaches it, reads the
// frame time the tool wrote and shows frame after frame at that pace, so the captured frames
// change colour every 200 ms (12 ticks at 60 frames a second).
TEST_F(Scripts, AnAnimationFromZvanimPlaysAtItsFrameTime) {
    const uint32_t colours[] = {0xD02020, 0x20C040, 0x3050E0};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(
            zv::test::write_flat_png(root / "pics" / ("f" + std::to_string(i) + ".png"), 48 + 8 * i, 32, colours[i]));
    fs::create_directories(root / "game" / "anim");
    const std::string make = std::string(ZV_ZVANIM_PATH) + " --frame-ms 200 --loop " + (root / "pics").string() + " " +
                             (root / "game" / "anim" / "t.zva").string();
    ASSERT_EQ(std::system(make.c_str()), 0);
    Outcome o = run(R"zvs(global int frames = 0
global int ms = 0
global int loops = 0
*SYSTEM_START
FRAMERATE fps=60
LAYER "a", order=1, file="", x=10, y=20
ANIMLOAD "a", file="ANIM/t.zva"
ANIMINFO "a", result=frames, frames=1
ANIMINFO "a", result=ms, vala=1
ANIMINFO "a", result=loops, valb=1
SYSTEMCALL 52, s1=str(frames) + " frames of " + str(ms) + " ms, loop " + str(loops)
LOOP frames
    ANIMLOAD "a", frame=sys[48] - 1
    WAIT ms=ms
LOOPEND
ANIMLOAD "a", frame=99
ANIMFREE "a"
ANIMINFO "a", result=frames, frames=1
SYSTEMCALL 52, s1="after free " + str(frames)
WAIT 1000
)zvs",
                    44, "--capture " + (root / "frames").string() + " --capture-ticks 6,18,30,42");
    ASSERT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.log, (Lines{"3 frames of 200 ms, loop 1", "after free 0"}));
    const int ticks[] = {6, 18, 30, 42};
    const int shown[] = {0, 1, 2, 2};  // frame 99 is clamped to the last one
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(ticks[i]);
        int w = 0, h = 0;
        char name[32];
        std::snprintf(name, sizeof name, "frame%06d.png", ticks[i]);
        std::vector<uint32_t> px = read_frame(root / "frames" / name, &w, &h);
        ASSERT_EQ(w, 320);
        const int fw = 48 + 8 * shown[i];
        EXPECT_TRUE(near_colour(px[size_t(30 * 320 + 12)], colours[shown[i]])) << std::hex << px[size_t(30 * 320 + 12)];
        // The layer takes each frame's size: the last column of the frame and the one after it.
        EXPECT_TRUE(near_colour(px[size_t(30 * 320 + 10 + fw - 1)], colours[shown[i]]));
        EXPECT_EQ(px[size_t(30 * 320 + 10 + fw)], 0u);
    }
}

// A damaged animation file is the file error with its name, not a crash.
TEST_F(Scripts, ADamagedAnimationFileIsAnError) {
    ASSERT_TRUE(zv::test::write_file(root / "game" / "anim" / "bad.zva", std::string(40, '\x7F')));
    Outcome o =
        run("*SYSTEM_START\nLAYER \"a\", order=1, file=\"\"\nANIMLOAD \"a\", file=\"anim/bad.zva\", frame=0\n"
            "SYSTEMCALL 52, s1=\"after\"\nWAIT 10\n");
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_NE(o.err.find("104010"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("anim\\bad.zva"), std::string::npos) << o.err;
}

// The demo's message window: once the first message is typed out, its first line (15 Japanese
// characters) and second line (17 ASCII characters) are drawn at 24 pixels in a fixed-pitch
// Japanese face with a dark outline under a white-to-pale-blue gradient, as the demo's text
// styles ask. The ink of each line lies in its row of character boxes: a full-width character
// advances 24 pixels and an ASCII one 12.
TEST_F(Scripts, TheDemoTypesItsMessageInOutlinedJapaneseText) {
    copy_demo();
    ASSERT_TRUE(zv::test::write_file(root / "start.txt", DEMO_START));
    run_demo("start.txt", 76, "--capture " + (root / "frames").string() + " --capture-ticks 74");
    int w = 0, h = 0;
    const std::vector<uint32_t> px = read_frame(root / "frames" / "frame000074.png", &w, &h);
    ASSERT_EQ(w, 800);
    ASSERT_EQ(h, 600);
    // The window layer is at (24, 444); text starts 16 pixels in, lines at 12 and 48 down.
    const int x0 = 24 + 16, line_top[2] = {444 + 12, 444 + 48}, chars[2] = {15, 17}, advance[2] = {24, 12};
    const uint32_t outline = 0x0A1430;
    auto is_text = [](uint32_t c) {  // fully inked: between 0xFFFFFF (top) and 0xB8D0FF (bottom)
        return (c & 0xFF) == 0xFF && ((c >> 16) & 0xFF) >= 0xB8 && ((c >> 8) & 0xFF) >= 0xD0;
    };
    for (int line = 0; line < 2; ++line) {
        SCOPED_TRACE(line);
        int left = w, right = -1, top = h, bottom = -1, inked = 0, outlined = 0;
        int64_t top_red = 0, bottom_red = 0, top_n = 0, bottom_n = 0;
        for (int y = line_top[line] - 4; y < line_top[line] + 28; ++y)
            for (int x = 24; x < 776; ++x) {
                const uint32_t c = px[size_t(y) * size_t(w) + size_t(x)];
                if (c == outline) ++outlined;
                if (!is_text(c)) continue;
                ++inked;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
                const bool upper = y < line_top[line] + 12;
                (upper ? top_red : bottom_red) += (c >> 16) & 0xFF;
                ++(upper ? top_n : bottom_n);
            }
        EXPECT_GT(inked, 150 * (2 - line));
        EXPECT_GT(outlined, inked / 2);  // the outline surrounds the letters
        EXPECT_GE(left, x0);
        EXPECT_LT(right, x0 + chars[line] * advance[line]);
        EXPECT_GE(top, line_top[line]);
        EXPECT_LT(bottom, line_top[line] + 24);
        // The last character's ink starts in its own box: the advances are the fixed pitch.
        EXPECT_GT(right, x0 + (chars[line] - 1) * advance[line]);
        ASSERT_GT(top_n, 0);
        ASSERT_GT(bottom_n, 0);
        EXPECT_GT(top_red / top_n, bottom_red / bottom_n);  // the gradient runs down the box
    }
}

// A replay file is the input of its run: the script sees each key and click one tick after the
// tick whose sample takes it, with the cursor where the file put it, and two runs of the same
// file draw the same frames. (Keys start up with a hold counter of 0, so every key reads -1 after
// the first tick: the release test also asks for a press, sys[282] being the left button's press
// counter through the default key map.) A file with a fault stops the start with its line.
TEST_F(Scripts, AReplayFileDrivesTheInput) {
    ASSERT_TRUE(zv::test::write_file(root / "replay.txt", std::string_view("# two keys and a click\n"
                                                                           "10 key-down 13\n"
                                                                           "12 key-up 13\n"
                                                                           "20 mouse-move 160 120\n"
                                                                           "20 mouse-down left 160 120\n"
                                                                           "21 mouse-up left 160 120\n"
                                                                           "25 key-down 65\n")));
    ASSERT_TRUE(zv::test::write_file(root / "game" / "cg" / "blue.bmp", zv::test::bmp24(20, 20, 0x0000FF)));
    const std::string script = R"zvs(*SYSTEM_START
FRAMERATE fps=60
LAYER "dot", order=1, file="cg/blue"
LOOP -1
    IF sys[144][13] == 1
        SYSTEMCALL 52, s1="enter at " + str(sys[109])
    ENDIF
    IF sys[144][1] == 1
        SYSTEMCALL 52, s1="click " + str(sys[133]) + "," + str(sys[138]) + " at " + str(sys[109])
        LAYER "dot", x=sys[133], y=sys[138]
    ENDIF
    IF sys[144][1] == -1 && sys[282] > 0
        SYSTEMCALL 52, s1="released at " + str(sys[109])
    ENDIF
    IF sys[281 + 65] == 1 && sys[144][65] == 1
        SYSTEMCALL 52, s1="A through the key map at " + str(sys[109])
    ENDIF
    WAIT frames=1
LOOPEND
)zvs";
    std::vector<std::vector<uint32_t>> frames;
    for (int run_number = 0; run_number < 2; ++run_number) {
        fs::remove_all(root / "frames");
        Outcome o = run(script, 30,
                        "--replay-input " + (root / "replay.txt").string() + " --capture " +
                            (root / "frames").string() + " --capture-ticks 24");
        ASSERT_EQ(o.exit_code, 0) << o.err;
        EXPECT_EQ(o.log,
                  (Lines{"enter at 11", "click 160,120 at 21", "released at 22", "A through the key map at 26"}));
        int w = 0, h = 0;
        frames.push_back(read_frame(root / "frames" / "frame000024.png", &w, &h));
        ASSERT_EQ(w, 320);
        EXPECT_EQ(frames.back()[size_t(125 * 320 + 165)], 0x0000FFu);  // the dot moved to the click
    }
    EXPECT_EQ(frames[0], frames[1]);

    ASSERT_TRUE(zv::test::write_file(root / "bad.txt", std::string_view("4 key-down 13\n2 key-up 13\n")));
    Outcome bad = run(script, 5, "--replay-input " + (root / "bad.txt").string());
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("bad.txt:2: tick 2 comes after tick 4"), std::string::npos) << bad.err;
}

// The edit field of SYSTEMCALL 10102 driven by a replay: it shows at its rectangle in the captured
// frames, takes typed text only while it has the focus (given by 20005 or a click, taken by
// 20006), keeps the keys it takes from the game, and reads back through 10105; 10104 changes what
// it shows and 10103 leaves the picture as it was.
TEST_F(Scripts, TheEditFieldShowsTakesTypedTextWithTheFocusAndGoes) {
    ASSERT_TRUE(zv::test::write_file(root / "replay.txt", std::string_view("10 text xy\n"
                                                                           "10 key-down 65\n"
                                                                           "11 key-up 65\n"
                                                                           "22 text 日本\n"
                                                                           "23 key-down 65\n"
                                                                           "24 key-up 65\n"
                                                                           "24 key-down 8\n"
                                                                           "25 key-up 8\n"
                                                                           "32 text zz\n"
                                                                           "42 mouse-down left 42 72\n"
                                                                           "43 mouse-up left 42 72\n"
                                                                           "44 text 先\n")));
    ASSERT_TRUE(zv::test::write_file(root / "game" / "cg" / "red.bmp", zv::test::bmp24(320, 240, 0xC00000)));
    Outcome o = run(R"zvs(global str t = ""
*SYSTEM_START
FRAMERATE fps=60
LAYER "bg", order=1, file="cg/red"
LOOP -1
    IF sys[109] == 5
        SYSTEMCALL 10102, s1="ab", n1=40, n2=60, n3=160, n4=24
    ENDIF
    IF sys[109] == 20
        SYSTEMCALL 10105, result=t
        SYSTEMCALL 52, s1="before the focus: " + t
        SYSTEMCALL 20005
    ENDIF
    IF sys[109] == 30
        SYSTEMCALL 10105, result=t
        SYSTEMCALL 52, s1="with the focus: " + t
        SYSTEMCALL 20006
    ENDIF
    IF sys[109] == 40
        SYSTEMCALL 10105, result=t
        SYSTEMCALL 52, s1="after it: " + t
    ENDIF
    IF sys[109] == 50
        SYSTEMCALL 10105, result=t
        SYSTEMCALL 52, s1="clicked: " + t
        SYSTEMCALL 10104, s1="set by the game"
        SYSTEMCALL 10105, result=t
        SYSTEMCALL 52, s1="set: " + t
    ENDIF
    IF sys[109] == 60
        SYSTEMCALL 10103
        SYSTEMCALL 10105, result=t
        SYSTEMCALL 52, s1="closed: [" + t + "]"
    ENDIF
    IF sys[144][65] == 1
        SYSTEMCALL 52, s1="the game saw A at " + str(sys[109])
    ENDIF
    WAIT frames=1
LOOPEND
)zvs",
                    70,
                    "--replay-input " + (root / "replay.txt").string() + " --capture " + (root / "frames").string() +
                        " --capture-ticks 8,55,65");
    ASSERT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.log, (Lines{"the game saw A at 11", "before the focus: ab", "with the focus: ab日", "after it: ab日",
                            "clicked: 先ab日", "set: set by the game", "closed: []"}));

    const int x0 = 40, y0 = 60, x1 = 200, y1 = 84;  // the field, its frame included
    auto inside = [&](int x, int y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
    struct Shown {
        std::vector<uint32_t> px;
        int dark = 0;  // pixels of text in the field
    };
    auto shown = [&](int tick) {
        int w = 0, h = 0;
        char name[32];
        std::snprintf(name, sizeof name, "frame%06d.png", tick);
        Shown s{read_frame(root / "frames" / name, &w, &h), 0};
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        if (w != 320 || h != 240) return s;
        for (int y = y0 + 1; y < y1 - 1; ++y)
            for (int x = x0 + 1; x < x1 - 1; ++x) s.dark += (s.px[size_t(y * w + x)] & 0xFF) < 0x80;
        return s;
    };
    // Only the field's rectangle differs from the picture: a white face inside a grey upper left
    // edge, and the text.
    const Shown opened = shown(8), set = shown(55), closed = shown(65);
    ASSERT_EQ(opened.px.size(), size_t(320 * 240));
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            if (inside(x, y)) continue;
            ASSERT_EQ(opened.px[size_t(y * 320 + x)], 0xC00000u) << x << "," << y;
        }
    EXPECT_EQ(opened.px[size_t(y0 * 320 + x0)], 0xA0A0A0u);
    EXPECT_EQ(opened.px[size_t((y1 - 1) * 320 + x1 - 1)], 0xFFFFFFu);
    EXPECT_EQ(opened.px[size_t(72 * 320 + 190)], 0xFFFFFFu);
    EXPECT_GT(opened.dark, 0);
    EXPECT_GT(set.dark, opened.dark);  // the longer text the game set
    ASSERT_EQ(closed.px.size(), size_t(320 * 240));
    EXPECT_EQ(std::count(closed.px.begin(), closed.px.end(), 0xC00000u), 320 * 240);
}

// The demo opens with its intro movie, which fades in from black, and shows the title screen once
// the movie is over; a click skips the movie, and the title screen is there at once.
TEST_F(Scripts, TheDemoOpensWithItsIntroMovieAndAClickSkipsIt) {
    ASSERT_TRUE(zv::test::write_file(root / "none.txt", std::string_view("")));
    // Clicked away from the title's buttons, which would light up under the cursor.
    ASSERT_TRUE(
        zv::test::write_file(root / "skip.txt", std::string_view("1 mouse-down left 10 10\n2 mouse-up left 10 10\n")));
    copy_demo();
    run_demo("none.txt", 130, "--capture " + (root / "watched").string() + " --capture-ticks 4,30,125");
    copy_demo();
    run_demo("skip.txt", 20, "--capture " + (root / "skipped").string() + " --capture-ticks 15");
    auto frame = [&](const char* folder, int tick) {
        char name[32];
        std::snprintf(name, sizeof name, "frame%06d.png", tick);
        int w = 0, h = 0;
        std::vector<uint32_t> px = read_frame(root / folder / name, &w, &h);
        EXPECT_EQ(px.size(), 800u * 600u) << folder << " " << name;
        return px;
    };
    auto brightness = [](const std::vector<uint32_t>& px) {
        int64_t sum = 0;
        for (uint32_t c : px) sum += ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF);
        return px.empty() ? 0 : sum / int64_t(px.size());
    };
    const std::vector<uint32_t> fading = frame("watched", 4), playing = frame("watched", 30),
                                title = frame("watched", 125), skipped = frame("skipped", 15);
    EXPECT_LT(brightness(fading) * 2, brightness(playing));
    EXPECT_GT(brightness(playing), 150);  // the lit landscape, not a black window
    EXPECT_NE(playing, title);
    EXPECT_EQ(skipped, title);
}

// The demo goes on to its next message when the player clicks: with a click replayed at tick 101
// the second speaker has spoken by tick 160; left alone, the first message stays for four seconds.
TEST_F(Scripts, AClickAdvancesTheDemosMessages) {
    // The title screen's "start" button first, in both runs.
    ASSERT_TRUE(zv::test::write_file(root / "start.txt", DEMO_START));
    ASSERT_TRUE(zv::test::write_file(root / "click.txt", std::string(DEMO_START) + "100 mouse-move 400 500\n"
                                                                                   "101 mouse-down left 400 500\n"
                                                                                   "102 mouse-up left 400 500\n"));
    for (bool click : {false, true}) {
        SCOPED_TRACE(click);
        copy_demo();
        const std::string text = run_demo(click ? "click.txt" : "start.txt", 160);
        EXPECT_NE(text.find("案内人: こんばんは。"), std::string::npos);
        EXPECT_EQ(text.find("旅人: こんばんは。") != std::string::npos, click) << text;
    }
}

// A session of the demo played through a replay file (the title screen's "start", two messages
// clicked on, the first answer of the choice) is recorded as it runs; the recording then replays
// to the same frames and the same sound, byte for byte, and the game took the same path both times.
TEST_F(Scripts, ARecordedDemoSessionReplaysToTheSameFrames) {
    ASSERT_TRUE(zv::test::write_file(root / "session.txt", DEMO_SESSION));
    auto play = [&](const std::string& replay, const std::string& record, const std::string& frames) {
        copy_demo();  // each run starts without the progress the last one saved
        std::string options = "--capture " + (root / frames).string() + " --capture-ticks 25,60,150,270,290,380" +
                              " --audio-out " + (root / (frames + ".wav")).string();
        if (!record.empty()) options += " --record-input " + (root / record).string();
        const std::string text = run_demo(replay, 390, options);
        return text.substr(text.find("title:"));
    };
    const std::string first = play("session.txt", "recorded.txt", "frames1");
    const std::string second = play("recorded.txt", "", "frames2");
    EXPECT_NE(first.find("title: はじめから"), std::string::npos) << first;
    EXPECT_NE(first.find("旅人: こんばんは。"), std::string::npos) << first;
    EXPECT_NE(first.find("choice: 星"), std::string::npos) << first;
    EXPECT_NE(first.find("星を見に行きましょう。"), std::string::npos) << first;
    EXPECT_EQ(first, second);
    size_t compared = 0;
    for (const auto& entry : fs::directory_iterator(root / "frames1")) {
        const std::string a = zv::test::read_file(entry.path()),
                          b = zv::test::read_file(root / "frames2" / entry.path().filename());
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, b) << entry.path().filename();
        ++compared;
    }
    EXPECT_EQ(compared, 6u);
    // The mix: 390 ticks of 16.67 ms at 44.1 kHz stereo, the music audible, the same both times.
    const std::string sound1 = zv::test::read_file(root / "frames1.wav"),
                      sound2 = zv::test::read_file(root / "frames2.wav");
    ASSERT_EQ(sound1.size(), 44 + 4u * (390 * 44100 / 60));
    EXPECT_EQ(sound1, sound2);
    int loudest = 0;
    for (size_t i = 44; i + 1 < sound1.size(); i += 2)
        loudest = std::max(loudest, std::abs(int(int16_t(uint8_t(sound1[i]) | uint8_t(sound1[i + 1]) << 8))));
    EXPECT_GT(loudest, 4000);
}

// The demo saves its progress (messages, the answer, a thumbnail of the scene) after each message;
// zvsave shows what the save holds, and the next start's "continue" takes the game on from there.
TEST_F(Scripts, TheDemoSavesItsProgressAndContinuesFromIt) {
    copy_demo();
    ASSERT_TRUE(zv::test::write_file(root / "first.txt", DEMO_SESSION));
    ASSERT_TRUE(
        zv::test::write_file(root / "continue.txt", std::string_view(DEMO_SKIP_INTRO "30 mouse-move 400 410\n"
                                                                                     "31 mouse-down left 400 410\n"
                                                                                     "32 mouse-up left 400 410\n")));
    auto tool = [&](const std::string& args) {
        const std::string cmd = std::string(ZV_ZVSAVE_PATH) + " " + args + " > " + (root / "tool.txt").string();
        EXPECT_EQ(std::system(cmd.c_str()), 0) << args;
        std::ifstream f(root / "tool.txt");
        std::stringstream out;
        out << f.rdbuf();
        return out.str();
    };
    const std::string first = run_demo("first.txt", 300);
    EXPECT_NE(first.find("choice: 星"), std::string::npos) << first;
    const std::string save = (root / "demo" / "save" / "demo.sd").string();
    ASSERT_TRUE(fs::exists(save));
    const std::string list = tool("list " + save);
    EXPECT_NE(list.find("4 records"), std::string::npos) << list;
    EXPECT_NE(list.find("picture"), std::string::npos) << list;
    EXPECT_NE(tool("dump " + save + " 2").find("\"星\""), std::string::npos);
    EXPECT_NE(tool("dump " + save + " 3").find("160 x 120"), std::string::npos);
    EXPECT_NE(tool("verify " + save).find("ok, 4 records, check block matches"), std::string::npos);

    const std::string second = run_demo("continue.txt", 200);
    EXPECT_NE(second.find("title: つづきから"), std::string::npos) << second;
    EXPECT_NE(second.find("continued after 2 messages"), std::string::npos) << second;
    EXPECT_NE(second.find("星を見に行きましょう。"), std::string::npos) << second;
    EXPECT_NE(second.find("(3)"), std::string::npos) << second;
}

// A damaged save: the load is reported at its script line (FILE:LINE on stderr), the game goes
// on with the variable unchanged and sys[16] telling the script; the next SAVE writes a new file
// and keeps the damaged one beside it; the script's IF tests read as the language guide shows.
TEST_F(Scripts, ADamagedSaveIsReportedAtItsLineAndTheGameGoesOn) {
    Outcome o = run(
        R"zvs(global int x = 5
*SYSTEM_START
LOAD "slot", data=1, var=x
IF sys[16] == -2
    SYSTEMCALL 52, s1="damaged, x " + str(x)
ENDIF
x = 7
SAVE "slot", data=1, var=x
SYSTEMCALL 52, s1="save " + str(sys[16])
x = 0
LOAD "slot", data=1, var=x
SYSTEMCALL 52, s1="load " + str(sys[16]) + ", x " + str(x)
WAIT 100
)zvs",
        5, "", [](const fs::path& game) {
            ASSERT_TRUE(zv::test::write_file(game / "save" / "slot.sd", std::string("ZVSD") + std::string(20, '\0')));
        });
    // The game went on to its end; a headless run still tells of the reports by its exit code.
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_EQ(o.log, (Lines{"damaged, x 5", "save 1", "load 0, x 7"}));
    EXPECT_NE(o.err.find("main.zvs:4: error 108130: "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("[slot.sd]"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("main.zvs:9: error 108140: "), std::string::npos) << o.err;
    EXPECT_TRUE(fs::exists(root / "game" / "save" / "slot.sd.damaged"));
}

TEST_F(Scripts, AMissingPictureEndsTheGame) {
    Outcome o = run("*SYSTEM_START\nLAYER \"p\", 1, file=\"cg/none\"\nSYSTEMCALL 52, s1=\"after\"\nWAIT 10\n");
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_NE(o.err.find("cg/none"), std::string::npos) << o.err;
    EXPECT_TRUE(o.log.empty());
}

}  // namespace

namespace {

// Movies made by zvmovie from flat-coloured pictures, one colour a frame.
const uint32_t MOVIE_COLOURS[] = {0xD02020, 0x20C040, 0x3050E0, 0xE0E020, 0x20E0E0, 0xE020E0};

// Writes `colours` pictures of w x h (the colours in turn) and makes the movie `kind` ("mpeg1" or
// "theora") at `fps` of them, each picture `repeat` frames long, into `out`.
bool make_movie(const fs::path& work, const std::string& kind, int colours, int repeat, int fps, int w, int h,
                const fs::path& out) {
    std::string args;
    for (int i = 0; i < colours; ++i) {
        const fs::path pic = work / "moviepics" / ("f" + std::to_string(100 + i) + ".png");
        if (!zv::test::write_flat_png(pic, w, h, MOVIE_COLOURS[i % 6])) return false;
        for (int k = 0; k < repeat; ++k) args += " " + pic.string();
    }
    fs::create_directories(out.parent_path());
    const std::string cmd = std::string(ZV_ZVMOVIE_PATH) + " --" + kind + " " + out.string() + " --fps " +
                            std::to_string(fps) + args + " >/dev/null";
    return std::system(cmd.c_str()) == 0;
}

// Waits for the window movie to end and says after how many ticks it did.
constexpr const char* WATCH_MOVIE = R"zvs(global int p = 0
global int ticks = 0
global int kind = 0
*SYSTEM_START
FRAMERATE fps=60
MOVIE path="mov/m.mpg", play=1
MOVIEINFO playing=1, result=p
MOVIEINFO mpegkind="mov/m.mpg", result=kind
SYSTEMCALL 52, s1="playing " + str(p) + ", kind " + str(kind)
LOOP -1
    WAIT frames=1
    ticks += 1
    MOVIEINFO playing=1, result=p
    IF p == 0
        BREAK
    ENDIF
LOOPEND
SYSTEMCALL 52, s1="ended"
SYSTEMCALL 52, s1=str(ticks)
WAIT 10000
)zvs";

// An MPEG-1 movie of six pictures, each 0.1 s long, plays over the picture, each picture at its time,
// and ends by itself after 0.6 s; the script sees it play and end, and the file's MPEG kind.
TEST_F(Scripts, AWindowMoviePlaysItsPicturesAndEnds) {
    ASSERT_TRUE(make_movie(root, "mpeg1", 6, 3, 30, 320, 240, root / "game" / "mov" / "m.mpg"));
    Outcome o = run(WATCH_MOVIE, 60, "--capture " + (root / "frames").string() + " --capture-ticks 3,27");
    ASSERT_EQ(o.exit_code, 0) << o.err;
    ASSERT_EQ(o.log.size(), 3u) << o.err;
    EXPECT_EQ(o.log[0], "playing 1, kind 1");
    EXPECT_EQ(o.log[1], "ended");
    const int ticks = std::stoi(o.log[2]);
    EXPECT_GE(ticks, 34);  // 0.6 s at 60 ticks a second, give or take the last picture's time
    EXPECT_LE(ticks, 40);
    // Tick 3 (50 ms) shows the first picture, tick 27 (450 ms) the fifth.
    for (auto [tick, colour] : {std::pair{3, MOVIE_COLOURS[0]}, std::pair{27, MOVIE_COLOURS[4]}}) {
        int w = 0, h = 0;
        char name[32];
        std::snprintf(name, sizeof name, "frame%06d.png", tick);
        std::vector<uint32_t> px = read_frame(root / "frames" / name, &w, &h);
        ASSERT_EQ(w, 320) << name;
        EXPECT_TRUE(near_colour(px[size_t(120 * w + 160)], colour))
            << name << std::hex << " " << px[size_t(120 * w + 160)];
    }
}

// A click ends a long movie at once; the movie comes from a pack.
TEST_F(Scripts, AClickEndsAWindowMovieFromAPack) {
    ASSERT_TRUE(make_movie(root, "mpeg1", 30, 3, 30, 160, 120, root / "packed" / "mov" / "m.mpg"));
    ASSERT_TRUE(zv::test::write_file(root / "click.txt", "10 mouse-down left 100 100\n11 mouse-up left 100 100\n"));
    Outcome o = run(WATCH_MOVIE, 60, "--replay-input " + (root / "click.txt").string(), [&](const fs::path& game) {
        const std::string pack = std::string(ZV_PACK_PATH) + " create " + (game / "data.zpf").string() + " " +
                                 (root / "packed").string() + " >/dev/null";
        ASSERT_EQ(std::system(pack.c_str()), 0);
    });
    ASSERT_EQ(o.exit_code, 0) << o.err;
    ASSERT_EQ(o.log.size(), 3u) << o.err;
    EXPECT_EQ(o.log[0], "playing 1, kind 1");
    const int ticks = std::stoi(o.log[2]);
    EXPECT_GE(ticks, 9);
    EXPECT_LE(ticks, 12);  // a 3 s movie, ended by the click of tick 10
}

// A Theora movie plays into a layer at 30 pictures a second and ends after its last one, which the
// layer keeps; the layer composes like any picture (here moved to 40, 30). The layer takes the
// rows and columns it shares with the 64 x 48 movie whether it is as large, smaller or larger.
TEST_F(Scripts, ALayerMoviePlaysIntoItsLayer) {
    ASSERT_TRUE(make_movie(root, "theora", 6, 1, 30, 64, 48, root / "game" / "mov" / "m.ogv"));
    for (auto [lw, lh] : {std::pair{64, 48}, std::pair{40, 30}, std::pair{100, 60}}) {
        SCOPED_TRACE(std::to_string(lw) + "x" + std::to_string(lh));
        fs::remove_all(root / "frames");
        Outcome o = run(R"zvs(global int h = 0
*SYSTEM_START
FRAMERATE fps=60
LAYER "screen", order=1, file="", x=40, y=30
LAYEROP "screen", width=)zvs" +
                            std::to_string(lw) + ", height=" + std::to_string(lh) + R"zvs(, nearest=1
OGVPLAY "screen", file="mov/m.ogv", height=48
OGVINFO height=1, result=h
SYSTEMCALL 52, s1="kept " + str(h)
WAIT 10000
)zvs",
                        30, "--capture " + (root / "frames").string() + " --capture-ticks 2,6,10,12,14,25");
        ASSERT_EQ(o.exit_code, 0) << o.err;
        ASSERT_EQ(o.log, (Lines{"kept 48"})) << o.err;
        // Tick t stands (t - 1) / 60 s after the start: tick 2f + 2 in the middle of picture f; after
        // the sixth the movie ends and the layer keeps it.
        for (auto [tick, index] : {std::pair{2, 0}, std::pair{6, 2}, std::pair{10, 4}, std::pair{12, 5},
                                   std::pair{14, 5}, std::pair{25, 5}}) {
            int w = 0, h = 0;
            char name[32];
            std::snprintf(name, sizeof name, "frame%06d.png", tick);
            std::vector<uint32_t> px = read_frame(root / "frames" / name, &w, &h);
            ASSERT_EQ(w, 320) << name;
            EXPECT_TRUE(near_colour(px[size_t(54 * w + 72)], MOVIE_COLOURS[index]))
                << name << std::hex << " " << px[size_t(54 * w + 72)];
            EXPECT_EQ(px[size_t(10 * w + 10)] & 0xFFFFFF, 0u) << name;  // outside the layer
            // Right of the movie's 64 columns and below its 48 rows: the layer's own (clear) pixels,
            // or no layer at all.
            EXPECT_EQ(px[size_t(54 * w + 120)] & 0xFFFFFF, 0u) << name;
            EXPECT_EQ(px[size_t(84 * w + 72)] & 0xFFFFFF, 0u) << name;
        }
    }
}

// ---- damaged sounds and movies ---------------------------------------------------------------------

std::vector<uint8_t> bytes_of(const fs::path& path) {
    const std::string b = zv::test::read_file(path);
    return std::vector<uint8_t>(b.begin(), b.end());
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> b(n);
    for (uint8_t& v : b) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    return b;
}

// A game tries damaged sounds and movies among whole ones. Each damaged file is named as its
// error, on the line FILE:LINE: error NUMBER: of the command that met it, and the game goes on;
// SOUNDINFO loaded, OGVINFO sample and MOVIEINFO playing show what loaded. A WAV cut short, and an
// OGV file with bytes after its end, play what they have. Whole files are not named.
TEST_F(Scripts, DamagedSoundsAndMoviesAreNamedAndTheGameGoesOn) {
    const fs::path made = root / "made";
    fs::create_directories(made);
    ASSERT_EQ(std::system((std::string(ZV_ZVTONE_PATH) + " " + made.string() + " >/dev/null").c_str()), 0);
    ASSERT_TRUE(make_movie(root, "theora", 6, 1, 30, 64, 48, made / "m.ogv"));
    ASSERT_TRUE(make_movie(root, "mpeg1", 6, 3, 30, 320, 240, made / "m.mpg"));
    const std::vector<uint8_t> wav = bytes_of(made / "sound" / "se_chime.wav");
    const std::vector<uint8_t> ogg = bytes_of(made / "sound" / "bgm_title.ogg");
    const std::vector<uint8_t> ogv = bytes_of(made / "m.ogv");
    const std::vector<uint8_t> mpg = bytes_of(made / "m.mpg");
    ASSERT_GT(wav.size(), 1000u);
    const size_t data = std::string(wav.begin(), wav.end()).find("data");
    ASSERT_NE(data, std::string::npos);
    auto first = [](const std::vector<uint8_t>& b, size_t n) {
        return std::vector<uint8_t>(b.begin(), b.begin() + ptrdiff_t(std::min(n, b.size())));
    };
    size_t sound_starts = 0;  // the first Ogg page that completes a sample
    for (const zv::test::OggPage& p : zv::test::ogg_pages(ogg))
        if (!sound_starts && p.granule > 0) sound_starts = p.at;
    ASSERT_GT(sound_starts, 0u);
    std::vector<uint8_t> theora_only;  // the movie's video stream alone: an Ogg file without Vorbis
    const std::vector<zv::test::OggPage> ogv_pages = zv::test::ogg_pages(ogv);
    ASSERT_GE(ogv_pages.size(), 4u);
    for (const zv::test::OggPage& p : ogv_pages)
        if (p.serial == ogv_pages[0].serial)
            theora_only.insert(theora_only.end(), ogv.begin() + ptrdiff_t(p.at),
                               ogv.begin() + ptrdiff_t(p.at + p.size));
    std::vector<uint8_t> ogv_tail = ogv;
    ogv_tail.insert(ogv_tail.end(), 100, 0x55);

    enum Kind { SOUND, OGV, MPG };
    struct Case {
        Kind kind;
        const char* file;  // in the game folder
        std::vector<uint8_t> bytes;
        uint32_t error;  // 0: none
        int shows;       // SOUNDINFO loaded, OGVINFO sample > 0, MOVIEINFO playing
    };
    const Case cases[] = {
        {SOUND, "se/chime.wav", wav, 0, 1},
        {SOUND, "bgm/title.ogg", ogg, 0, 1},
        {SOUND, "se/noise.wav", random_bytes(3000, 1), 100030, 0},
        {SOUND, "se/header.wav", first(wav, 30), 100030, 0},
        {SOUND, "se/short.wav", first(wav, data + 8 + (wav.size() - data - 8) / 2), 100030, 1},  // data past the end
        {SOUND, "bgm/empty.ogg", {}, 100030, 0},
        {SOUND, "bgm/headers.ogg", first(ogg, sound_starts), 100030, 0},
        {SOUND, "bgm/theora.ogg", theora_only, 100030, 0},
        {OGV, "mov/good.ogv", ogv, 0, 1},
        {OGV, "mov/empty.ogv", {}, 104010, 0},
        {OGV, "mov/noise.ogv", random_bytes(5000, 2), 104010, 0},
        {OGV, "mov/cut.ogv", first(ogv, ogv_pages[1].at + 20), 104010, 0},
        {OGV, "mov/tail.ogv", ogv_tail, 101520, 1},
        {MPG, "mov/good.mpg", mpg, 0, 1},
        {MPG, "mov/noise.mpg", random_bytes(5000, 3), 104010, 0},
    };
    // One block a case. run() puts a #screen line first: source line k is line k + 1 of main.zvs.
    std::vector<std::string> script = {"global int v = 0", "*SYSTEM_START", "FRAMERATE fps=60",
                                       "LAYER \"screen\", order=1, file=\"\"",
                                       "LAYEROP \"screen\", width=64, height=48"};
    std::vector<size_t> lines;  // the line of main.zvs of each case's command
    for (const Case& c : cases) {
        const std::string file = c.file, name = fs::path(c.file).stem().string();
        lines.push_back(script.size() + 2);
        switch (c.kind) {
            case SOUND:
                script.push_back("SOUND \"" + name + "\", file=\"" + file + "\", play=1");
                script.push_back("SOUNDINFO \"" + name + "\", loaded=1, result=v");
                break;
            case OGV:
                script.push_back("OGVPLAY \"screen\", file=\"" + file + "\"");
                script.push_back("WAIT frames=6");
                script.push_back("OGVINFO sample=1, result=v");
                script.push_back("IF v > 0");
                script.push_back("    v = 1");
                script.push_back("ENDIF");
                script.push_back("OGVSTOP");
                break;
            case MPG:
                script.push_back("MOVIE path=\"" + file + "\", play=1");
                script.push_back("MOVIEINFO playing=1, result=v");
                script.push_back("MOVIE play=0");
                break;
        }
        script.push_back("SYSTEMCALL 52, s1=\"" + file + " \" + str(v)");
    }
    script.push_back("SYSTEMCALL 52, s1=\"went on\"");
    script.push_back("WAIT 10000");
    std::string source;
    for (const std::string& l : script) source += l + "\n";
    Outcome o = run(source, 200, "", [&](const fs::path& game) {
        for (const Case& c : cases) ASSERT_TRUE(zv::test::write_file(game / c.file, c.bytes)) << c.file;
    });
    // The error dialog was shown, so a headless run ends with status 1; the game ran to its end.
    EXPECT_EQ(o.exit_code, 1) << o.err;
    Lines expected;
    for (const Case& c : cases) expected.push_back(std::string(c.file) + " " + std::to_string(c.shows));
    expected.push_back("went on");
    EXPECT_EQ(o.log, expected) << o.err;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::string name = c.file;
        std::replace(name.begin(), name.end(), '/', '\\');
        const std::string head = "main.zvs:" + std::to_string(lines[i]) + ": error ";  // this command's
        const size_t at = o.err.find(head + std::to_string(c.error) + ": ");
        if (c.error) {
            ASSERT_NE(at, std::string::npos) << c.file << "\n" << o.err;
            const std::string said = o.err.substr(at, o.err.find('\n', at) - at);
            EXPECT_NE(said.find("[" + name + "]"), std::string::npos) << said;
        } else {
            EXPECT_EQ(o.err.find(head), std::string::npos) << c.file << "\n" << o.err;
            EXPECT_EQ(o.err.find("[" + name + "]"), std::string::npos) << c.file << "\n" << o.err;
        }
    }
}

// The window canvas copied with LAYEROP after frames have been shown equals the frame: the
// pictures inside a sub-canvas, and inside a canvas in that one, are in the copy, not black. The
// copy is shown in place of everything else two ticks later, and the two captured frames are
// compared pixel for pixel.
TEST_F(Scripts, TheWindowCanvasCopiedAfterAFrameEqualsTheFrame) {
    ASSERT_TRUE(zv::test::write_file(root / "game" / "pics" / "bg.bmp", zv::test::bmp24(320, 240, 0xFF8000, 0x2040A0)));
    ASSERT_TRUE(zv::test::write_flat_png(root / "game" / "pics" / "mark.png", 50, 40, 0x30C060));
    Outcome o = run(R"zvs(global int v = 0
*SYSTEM_START
LAYER "g/", order=1, width=320, height=240
LAYER "g/bg", order=1, file="pics/bg"
LAYER "g/h/", order=2, width=50, height=40, x=120, y=90
LAYER "g/h/mark", order=1, file="pics/mark"
WAIT frames=1
LAYEROP ":W0/", dst="snap", copy=1
LAYERGET "snap", result=v, color=1, px=10, py=10
SYSTEMCALL 52, s1="copy " + str(v)
LAYER "g/", visible=0
LAYER "snap", order=9
WAIT 100
)zvs",
                    4, "--capture " + (root / "frames").string() + " --capture-ticks 1,3");
    ASSERT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.log, (Lines{"copy " + std::to_string(0xFF8000)})) << o.err;
    int w1 = 0, h1 = 0, w3 = 0, h3 = 0;
    const std::vector<uint32_t> shown = read_frame(root / "frames" / "frame000001.png", &w1, &h1);
    const std::vector<uint32_t> copy = read_frame(root / "frames" / "frame000003.png", &w3, &h3);
    ASSERT_EQ(w1, 320);
    ASSERT_EQ(h1, 240);
    ASSERT_EQ(w3, 320);
    ASSERT_EQ(h3, 240);
    EXPECT_EQ(shown[10 * 320 + 10], 0xFF8000u);
    EXPECT_EQ(shown[120 * 320 + 140], 0x30C060u);
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](uint32_t p) { return p == 0; }), 0);
    int differing = 0, first = -1;
    for (size_t i = 0; i < shown.size(); ++i)
        if (copy[i] != shown[i] && differing++ == 0) first = int(i);
    EXPECT_EQ(differing, 0) << "first at (" << first % 320 << ", " << first / 320 << "): " << std::hex
                            << copy[size_t(std::max(first, 0))] << " in the copy, " << shown[size_t(std::max(first, 0))]
                            << " in the frame";
}

// A stop signal while a script waits for a long window movie ends the engine at once with status
// 0. The engine runs in real time here, started with the stop signals held back (it lets them
// through itself), and is stopped once its log says the movie plays.
TEST_F(Scripts, AStopEndsAWaitForAWindowMovie) {
    ASSERT_TRUE(make_movie(root, "mpeg1", 6, 40, 30, 160, 120, root / "game" / "mov" / "m.mpg"));  // 8 s
    const fs::path game = root / "game";
    std::vector<std::string> errors;
    ASSERT_EQ(
        zvc::compile_project({{"main.zvs", std::string("#screen 320, 240\n") + WATCH_MOVIE}}, game.string(), &errors),
        0)
        << (errors.empty() ? "" : errors[0]);
    ASSERT_EQ(std::system((std::string(ZV_SETTINGS_PATH) + " " + game.string() + " >/dev/null").c_str()), 0);
    const std::string runtime = "XDG_RUNTIME_DIR=" + (root / "runtime").string();
    std::vector<std::string> env_text = {runtime};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0) env_text.push_back(*e);
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string engine = ZV_ENGINE_PATH, game_arg = game.string(), game_opt = "--game", headless = "--headless";
    char* argv[] = {engine.data(), game_opt.data(), game_arg.data(), headless.data(), nullptr};
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigmask(&attr, &stops);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 2, (root / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, engine.c_str(), &files, &attr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    using Clock = std::chrono::steady_clock;
    auto log_says = [&](const std::string& text) {
        return zv::test::read_file(game / "debuglog.txt").find(text) != std::string::npos;
    };
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1000 && !log_says("playing 1"); ++i) {
        if ((ended = waitpid(pid, &status, WNOHANG) == pid)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(ended) << zv::test::read_file(root / "stderr.txt");
    ASSERT_TRUE(log_says("playing 1")) << zv::test::read_file(root / "stderr.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Clock::time_point sent = Clock::now();
    kill(pid, SIGTERM);
    while (!(ended = waitpid(pid, &status, WNOHANG) == pid) && Clock::now() - sent < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "still running 10 s after SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << zv::test::read_file(root / "stderr.txt");
    EXPECT_LT(took, 1000);
    EXPECT_FALSE(log_says("ended"));  // the movie was still playing
}

}  // namespace
