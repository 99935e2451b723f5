// The engine binary end to end: games compiled in-process with the script compiler, run
// headless with the fixed clock, observed through exit codes, stderr and captured frames.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "compiler.h"
#include "formats/hash.h"

namespace {

namespace fs = std::filesystem;

std::string test_read(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct RunResult {
    int exit_code = -1;
    std::string err;
};

class EngineRun : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::path(::testing::TempDir()) / (std::string("e2e_") + info->name() + "_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "game");
        fs::create_directories(root / "runtime");
        game = root / "game";
    }
    void TearDown() override { fs::remove_all(root); }

    void compile(const std::string& source) {
        std::vector<std::string> errors;
        ASSERT_EQ(zvc::compile_project({{"main.zvs", source}}, game.string(), &errors), 0)
            << (errors.empty() ? "" : errors[0]);
    }
    void settings() { ASSERT_EQ(std::system((std::string(ZV_SETTINGS_PATH) + " " + game.string()).c_str()), 0); }

    std::string engine_command(const std::string& args) const {
        return "XDG_RUNTIME_DIR=" + (root / "runtime").string() + " " + ZV_ENGINE_PATH + " --game " + game.string() +
               " --headless --fixed-clock " + args;
    }
    RunResult run(const std::string& args) const {
        std::string err_file = (root / "stderr.txt").string();
        int status = std::system((engine_command(args) + " 2>" + err_file).c_str());
        RunResult r;
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream f(err_file);
        std::stringstream ss;
        ss << f.rdbuf();
        r.err = ss.str();
        return r;
    }
    size_t captured_frames() const {
        fs::path dir = root / "frames";
        if (!fs::exists(dir)) return 0;
        return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }

    fs::path root, game;
};

const char* const LOOPING_GAME = R"(#screen 320, 240
#caption "e2e"
global int n = 0
*SYSTEM_START
FRAMERATE fps=60
*again
n += 1
IF n > 1000000
    END
ENDIF
WAIT frames=1
GOTO *again
)";

TEST_F(EngineRun, RunsTheRequestedFramesAndExitsCleanly) {
    compile(LOOPING_GAME);
    settings();
    RunResult r = run("--frames 120 --capture " + (root / "frames").string());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(captured_frames(), 120u);
}

// --frame-report sums up where the ticks went, one line per phase, when the engine closes.
TEST_F(EngineRun, FrameReportSumsUpEveryPhase) {
    compile(LOOPING_GAME);
    settings();
    RunResult r = run("--frames 30 --frame-report");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* phase : {"script passes", "composition", "presentation"}) {
        const std::string head = std::string("frame report: ") + phase + ": 30 ticks, median ";
        EXPECT_NE(r.err.find(head), std::string::npos) << phase << "\n" << r.err;
    }
    EXPECT_EQ(run("--frames 5").err, "");  // nothing without the option
}

TEST_F(EngineRun, EndClosesTheEngine) {
    compile("*SYSTEM_START\nWAIT frames=3\nEND\n");
    settings();
    RunResult r = run("--frames 100 --capture " + (root / "frames").string());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Frames 1-3 run the wait down; the fourth tick ends the engine before it presents.
    EXPECT_EQ(captured_frames(), 3u);
}

TEST_F(EngineRun, MissingSettingsFileStopsBeforeTheFirstTick) {
    compile(LOOPING_GAME);
    RunResult r = run("--messages en --frames 10 --capture " + (root / "frames").string());
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.err.find("Could not read the settings file [ zvcfg.dat ]."), std::string::npos) << r.err;
    // The message says where the engine looked and what writes the file.
    EXPECT_NE(r.err.find("zvsettings " + fs::canonical(game).string() + "/ writes it"), std::string::npos) << r.err;
    EXPECT_EQ(captured_frames(), 0u);
}

// Headless runs end with a status that says how they ended and print each error as one line,
// FILE:LINE: error NUMBER: text (without FILE:LINE when no script is running).
TEST_F(EngineRun, ExitStatusesAndErrorLines) {
    struct Case {
        const char* name;
        const char* source;
        bool with_settings;
        int status;
        std::vector<std::string> lines;  // whole stderr lines expected, in order
    };
    const Case cases[] = {
        {"normal close", "*SYSTEM_START\nWAIT frames=2\nEND\n", true, 0, {}},
        {"script error",
         "global str s = \"abc\"\nglobal str d = \"\"\n*SYSTEM_START\nVARUTIL src=@s, dst=@d, substr=1, pos=4, "
         "count=1\nEND\n",
         true,
         1,
         {"main.zvs:4: error 120010: 部分文字列の開始位置が 文字列の長さを超えています。"}},
        {"running off the end",
         "*SYSTEM_START\nWAIT frames=1\n",
         true,
         1,
         {"main.zvs:2: error 900060: スクリプトの終わりを越えて実行しようとしました。 GOTO か END "
          "が抜けていないか確認してください。"}},
        {"start-up failure", "*SYSTEM_START\nEND\n", false, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game);
        fs::create_directories(game);
        compile(c.source);
        if (c.with_settings) settings();
        RunResult r = run("--frames 20");
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        for (const std::string& line : c.lines) EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
        }
        if (c.status == 3) {
            EXPECT_NE(r.err.find("zevrin: start-up failed for the game in "), std::string::npos) << r.err;
        }
    }
}

// A picture that cannot be read names itself and the script line that asked for it.
TEST_F(EngineRun, AnUnreadablePictureNamesItselfAndTheLine) {
    compile("*SYSTEM_START\nWAIT frames=1\nLAYER \"p\", 1, file=\"cg/notes\"\nEND\n");
    settings();
    fs::create_directories(game / "cg");
    std::ofstream(game / "cg" / "notes.bmp") << "these are notes, not a picture\n";
    RunResult r = run("--frames 10");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("main.zvs:3: error 100070: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[cg\\notes.bmp]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[場所]\n3 行目"), std::string::npos) << r.err;
}

// Replaces the opcode of instruction `index` of a compiled body by `opcode`.
void patch_opcode(const fs::path& body, uint32_t index, uint8_t opcode) {
    std::fstream f(body, std::ios::in | std::ios::out | std::ios::binary);
    auto key = zv::script_key();
    uint32_t at = 32 + 4 * index;
    f.seekp(at);
    uint8_t b = uint8_t(opcode ^ key[(4 * index) % 4]);
    f.write(reinterpret_cast<const char*>(&b), 1);
}

// A named pipe where a picture or a table is expected is refused at once with its name (a picture
// that cannot be read is a message, and the game goes on; a table is a failed start): the run ends
// by itself instead of waiting for something to write into the pipe.
TEST_F(EngineRun, APipeInAFilesPlaceIsRefusedAtOnce) {
    compile("*SYSTEM_START\nWAIT frames=1\nLAYER \"p\", 1, file=\"cg/pipe\"\nEND\n");
    settings();
    fs::create_directories(game / "cg");
    ASSERT_EQ(mkfifo((game / "cg" / "pipe.png").c_str(), 0600), 0);
    RunResult r = run("--frames 10");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("cg\\pipe.png ファイルを読み込めませんでした。(通常のファイルではありません)"),
              std::string::npos)
        << r.err;

    fs::remove(game / "zvbin" / "zvc.zbn");
    ASSERT_EQ(mkfifo((game / "zvbin" / "zvc.zbn").c_str(), 0600), 0);
    r = run("--frames 10");
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.err.find("zvbin\\zvc.zbn ファイルを読み込めませんでした。"), std::string::npos) << r.err;
}

TEST_F(EngineRun, UnassignedSlotReportsItsPosition) {
    compile("*SYSTEM_START\nFRAMERATE fps=60\n\nWAIT frames=2\nWAIT frames=0\nEND\n");
    settings();
    patch_opcode(game / "zvbin" / "zvt00001.zbn", 2, 16);  // WAIT frames=0 on line 5 -> slot 16
    RunResult r = run("--frames 50");
    EXPECT_EQ(r.exit_code, 1);  // headless runs report a script error in the exit code
    EXPECT_NE(r.err.find("[対象ファイル]\nmain.zvs\n\n[場所]\n5 行目\n\n[内容]\n\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("未定義のコマンドです。"), std::string::npos) << r.err;
    // One dialog only.
    EXPECT_EQ(r.err.find("[error]"), r.err.rfind("[error]"));
}

TEST_F(EngineRun, RunningOffTheEndOfAScriptIsAnError) {
    compile("*SYSTEM_START\nFRAMERATE fps=60\n");
    settings();
    RunResult r = run("--frames 5");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("[場所]\n2 行目"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("スクリプトの終わりを越えて"), std::string::npos) << r.err;
}

// The engine works in the game folder, but the paths of its own options are the caller's.
TEST_F(EngineRun, OptionPathsAreTakenFromTheStartFolder) {
    compile("*SYSTEM_START\nWAIT frames=2\nEND\n");
    settings();
    fs::create_directories(root / "caller");
    const std::string command = "cd " + (root / "caller").string() + " && " +
                                engine_command("--frames 5 --capture shots") + " 2>" + (root / "stderr.txt").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(fs::exists(root / "caller" / "shots" / "frame000001.png"));
    EXPECT_FALSE(fs::exists(game / "shots"));
}

TEST_F(EngineRun, EngineThreadModeRunsTheSameGame) {
    compile(std::string("#engine_thread 1\n") + LOOPING_GAME);
    settings();
    RunResult r = run("--frames 90 --capture " + (root / "frames").string());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(captured_frames(), 90u);
}

TEST_F(EngineRun, WaitInMillisecondsFollowsTheFixedClock) {
    // 60 fps frames last 16, 17, 17 ms: a 100 ms wait started at the first tick ends during the
    // seventh frame, so END runs on tick 7 and six frames are presented.
    compile("*SYSTEM_START\nWAIT ms=100\nEND\n");
    settings();
    RunResult r = run("--frames 100 --capture " + (root / "frames").string());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(captured_frames(), 6u);
}

TEST_F(EngineRun, DamagedTableGivesAClearErrorAndExit) {
    compile(LOOPING_GAME);
    settings();
    fs::resize_file(game / "zvbin" / "zvl.zbn", 20);
    RunResult r = run("--frames 5");
    EXPECT_EQ(r.exit_code, 3) << r.err;  // a start-up failure
    EXPECT_NE(r.err.find("zvl.zbn"), std::string::npos) << r.err;
    fs::remove(game / "zvbin" / "zvt.zbn");
    r = run("--frames 5");
    EXPECT_NE(r.err.find("zvt.zbn"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("存在しません"), std::string::npos) << r.err;
}

TEST_F(EngineRun, PackedGameRunsFromItsPack) {
    // The compiled tables live only in a pack; the engine finds them there through the loader.
    fs::path stage = root / "stage";
    std::vector<std::string> errors;
    ASSERT_EQ(zvc::compile_project({{"main.zvs", LOOPING_GAME}}, stage.string(), &errors), 0);
    ASSERT_EQ(std::system((std::string(ZV_PACK_PATH) + " create " + (game / "data.zpf").string() + " " +
                           stage.string() + " --zlib --repair >/dev/null")
                              .c_str()),
              0);
    settings();
    ASSERT_FALSE(fs::exists(game / "zvbin"));
    RunResult r = run("--frames 30 --capture " + (root / "frames").string());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(captured_frames(), 30u);
}

TEST_F(EngineRun, SecondInstanceOfAGameLeavesAtOnce) {
    compile(LOOPING_GAME);
    settings();
    // The first engine runs until it is told to stop; the second one must leave at once.
    std::string first = engine_command("") + " 2>/dev/null & echo $!";
    FILE* p = popen(first.c_str(), "r");
    ASSERT_NE(p, nullptr);
    int pid = 0;
    ASSERT_EQ(fscanf(p, "%d", &pid), 1);
    pclose(p);
    // Give the first engine time to take its locks (bounded wait for its lock file).
    bool locked = false;
    for (int i = 0; i < 200 && !locked; ++i) {
        for (const auto& e : fs::directory_iterator(root / "runtime"))
            if (e.path().filename().string().find("zevrin") == 0) locked = true;
        if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RunResult r = run("--frames 5 --capture " + (root / "frames").string());
    kill(pid, SIGTERM);
    // Headless, the second start says why it ends and fails; it draws nothing.
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_NE(r.err.find("is already running"), std::string::npos) << r.err;
    EXPECT_EQ(captured_frames(), 0u);
}

// Each save location mode puts the save where it says, and the engine's lock files are gone once
// it has closed.
TEST_F(EngineRun, SavesGoWhereTheSaveLocationModeSays) {
    compile("global int answer = 42\n*SYSTEM_START\nSAVE \"where\", data=1, var=answer\nEND\n");
    const fs::path home = root / "home", data = root / "data";
    fs::create_directories(home);
    const std::string tail = "ZEVRIN_SaveData/game/save/where.sd";
    const std::pair<int, fs::path> modes[] = {
        {0, game / "save" / "where.sd"},
        {1, data / tail},
        {2, home / "Documents" / tail},
        {3, home / "Documents" / "My Games" / tail},
    };
    for (const auto& [mode, expected] : modes) {
        ASSERT_EQ(std::system((std::string(ZV_SETTINGS_PATH) + " " + game.string() +
                               " save.21=" + std::to_string(mode) + " >/dev/null")
                                  .c_str()),
                  0);
        std::string env = "HOME=" + home.string() + " XDG_DATA_HOME=" + data.string() +
                          " XDG_CONFIG_HOME=" + (root / "config").string() + " ";
        std::string err_file = (root / "stderr.txt").string();
        int status = std::system((env + engine_command("--frames 10") + " 2>" + err_file).c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "mode " << mode << "\n" << test_read(err_file);
        EXPECT_TRUE(fs::is_regular_file(expected)) << "mode " << mode << ": " << expected;
        // Modes 1-3 leave the game folder alone, so an installed, read-only game can save.
        if (mode != 0) {
            EXPECT_FALSE(fs::exists(game / "save")) << "mode " << mode;
        }
        fs::remove_all(game / "save");
        for (const auto& e : fs::directory_iterator(root / "runtime")) ADD_FAILURE() << "left behind: " << e.path();
    }
}

}  // namespace
