// Games run from their script sources: the engine binary starts the compiler (zvcompile beside
// it, or the game's own system/ZADev/ZADev) and runs what it hands over. Fake compilers, shell
// scripts that write into the engine's blocks under /dev/shm, stand for broken ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

#include "compiler.h"
#include "platform/shared_memory.h"
#include "storage/compiler_link.h"

namespace {

namespace fs = std::filesystem;

const fs::path ZVCOMPILE = fs::path(ZV_ENGINE_PATH).parent_path() / "zvcompile";

std::string read_all(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class CompilerLink : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::path(::testing::TempDir()) / (std::string("link_") + info->name() + "_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "runtime");
        game = root / "game";
        fresh_game();
    }
    void TearDown() override { fs::remove_all(root); }

    // An empty game folder with its settings files.
    void fresh_game() {
        fs::remove_all(game);
        fs::create_directories(game);
        ASSERT_EQ(std::system((std::string(ZV_SETTINGS_PATH) + " " + game.string() + " >/dev/null").c_str()), 0);
    }
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories((game / rel).parent_path());
        std::ofstream(game / rel, std::ios::binary) << text;
    }
    // Runs the engine headless for 10 frames (`env`: variables set for it): its exit code; stderr
    // in `err`.
    int run(const std::string& options = "", const std::string& env = "") {
        fs::remove(game / "debuglog.txt");
        const std::string cmd = env + " XDG_RUNTIME_DIR=" + (root / "runtime").string() + " " + ZV_ENGINE_PATH +
                                " --game " + game.string() + " --headless --fixed-clock --frames 10 " + options +
                                " 2>" + (root / "stderr.txt").string();
        int status = std::system(cmd.c_str());
        err = read_all(root / "stderr.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The debug log's lines after its three header lines (the tests write ASCII only).
    std::vector<std::string> log() const {
        std::istringstream in(read_all(game / "debuglog.txt"));
        std::vector<std::string> lines;
        std::string line;
        for (int n = 0; std::getline(in, line); ++n) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (n >= 3) lines.push_back(line);
        }
        return lines;
    }

    fs::path root, game;
    std::string err;
};

using Lines = std::vector<std::string>;

TEST_F(CompilerLink, AGameRunsFromItsSources) {
    write("main.zvs", "#screen 320, 240\n*SYSTEM_START\nSYSTEMCALL 52, s1=\"from the source\"\nWAIT frames=1\nEND\n");
    EXPECT_EQ(run(), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(log(), Lines{"from the source"});
    EXPECT_FALSE(fs::exists(game / "zvbin"));  // the tables never touch the disk
}

// The folder's sources come first, then those of scripts/: labels reach across them.
TEST_F(CompilerLink, SourcesInTheScriptsFolderJoinTheGame) {
    write("main.zvs", "#screen 320, 240\n*SYSTEM_START\nGOSUB *greet\nSYSTEMCALL 52, s1=\"back\"\nEND\n");
    write("scripts/greet.zvs", "*greet\nSYSTEMCALL 52, s1=\"greeted\"\nRETURN\n");
    EXPECT_EQ(run(), 0) << err;
    EXPECT_EQ(log(), (Lines{"greeted", "back"}));
}

// A compile error is the engine's start-up message, naming the file and the line.
TEST_F(CompilerLink, ACompileErrorIsTheEnginesMessageWithFileAndLine) {
    struct Case {
        const char* file;
        const char* source;
        const char* message;
    };
    const Case cases[] = {
        {"main.zvs", "#screen 320, 240\n*SYSTEM_START\nWAIT frames=1\nNOSUCHCOMMAND 1\nEND\n",
         "[message] main.zvs:4: unknown command"},
        {"scripts/broken.zvs", "*SYSTEM_START\nGOTO *nowhere\n",
         "[message] scripts/broken.zvs:2: unknown label *nowhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fresh_game();
        write(c.file, c.source);
        EXPECT_EQ(run(), 3);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_NE(err.find("zevrin: start-up failed for the game in "), std::string::npos) << err;
    }
}

// The engine's own texts (the error box's position header, its built-in file errors, the texts
// of start-up) follow the language of the game's messages: the table's, or --messages, which a
// run from the sources also hands to the compiler. Before any table is read the user's language
// serves.
TEST_F(CompilerLink, TheEnginesTextsFollowTheGamesMessageLanguage) {
    const std::string source = "#screen 320, 240\n*SYSTEM_START\nLAYER \"a\", 1, file=\"missing.png\"\nEND\n";
    const std::string japanese_header =
        "[対象ファイル] main.zvs  [場所] 3 行目  [内容]  [missing.png]ファイルが 存在しません。";
    const std::string english_header = "[File] main.zvs  [Line] 3  [Message]  The file [missing.png] does not exist.";
    const std::string japanese_range = "コマンドの引数 [opacity] の値 300 が範囲外です。";
    const std::string english_range = "Command [LAYER], argument [opacity]: the value 300 is out of range.";
    struct Case {
        const char* name;
        const char* compiled;  // "" runs the sources, else the tables compiled with that language
        const char* options;
        const char* env;
        std::string expected;
    };
    const Case cases[] = {
        {"sources, default", "", "", "LC_ALL=C.UTF-8", japanese_header},
        {"sources, --messages en", "", "--messages en", "LC_ALL=ja_JP.UTF-8", english_header},
        {"English tables", "en", "", "LC_ALL=ja_JP.UTF-8", english_header},
        {"Japanese tables", "ja", "", "LC_ALL=C.UTF-8", japanese_header},
        {"English tables, --messages ja", "en", "--messages ja", "LC_ALL=C.UTF-8", japanese_header},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_game();
        write("main.zvs", source);
        if (*c.compiled) {
            zvc::CompileOptions options;
            options.messages =
                std::string(c.compiled) == "en" ? zvc::MessageLanguage::English : zvc::MessageLanguage::Japanese;
            std::vector<std::string> errors;
            ASSERT_EQ(zvc::compile_project({{"main.zvs", source}}, game.string(), &errors, options), 0);
        }
        EXPECT_EQ(run(c.options, c.env), 1) << err;  // the game ends at the error
        std::string flat = err;
        for (char& ch : flat)
            if (ch == '\n') ch = ' ';
        EXPECT_NE(flat.find(c.expected), std::string::npos) << err;
    }

    // The numbered texts of the table follow it too: a source run with --messages en has the
    // compiler's English defaults.
    const std::string range = "#screen 320, 240\nglobal int n = 300\n*SYSTEM_START\nLAYER \"a\", 1, opacity=n\nEND\n";
    for (const auto& [options, expected] : {std::pair{"", japanese_range}, std::pair{"--messages en", english_range}}) {
        SCOPED_TRACE(options);
        fresh_game();
        write("main.zvs", range);
        EXPECT_EQ(run(options, "LC_ALL=C.UTF-8"), 1) << err;
        EXPECT_NE(err.find(expected), std::string::npos) << err;
    }

    // Start-up before any table: a game folder without its settings file.
    fs::remove_all(game);
    fs::create_directories(game);
    for (const auto& [options, env, expected] :
         {std::tuple{"", "LC_ALL=ja_JP.UTF-8", "設定データファイル [ zvcfg.dat ] を読み込めませんでした。"},
          std::tuple{"", "LC_ALL= LC_MESSAGES= LANG=C.UTF-8", "Could not read the settings file [ zvcfg.dat ]."},
          std::tuple{"--messages ja", "LC_ALL=C.UTF-8", "設定データファイル [ zvcfg.dat ] を読み込めませんでした。"}}) {
        SCOPED_TRACE(std::string(options) + env);
        EXPECT_EQ(run(options, env), 3);
        EXPECT_NE(err.find(expected), std::string::npos) << err;
    }
}

// A game with compiled tables runs them; --compile runs its sources instead.
TEST_F(CompilerLink, ZvbinWinsUnlessCompileIsGiven) {
    std::vector<std::string> errors;
    ASSERT_EQ(zvc::compile_project({{"main.zvs", "*SYSTEM_START\nSYSTEMCALL 52, s1=\"tables\"\nEND\n"}}, game.string(),
                                   &errors),
              0);
    write("main.zvs", "*SYSTEM_START\nSYSTEMCALL 52, s1=\"sources\"\nEND\n");
    EXPECT_EQ(run(), 0) << err;
    EXPECT_EQ(log(), Lines{"tables"});
    EXPECT_EQ(run("--compile"), 0) << err;
    EXPECT_EQ(log(), Lines{"sources"});
}

TEST_F(CompilerLink, TheGamesOwnCompilerIsUsed) {
    write("main.zvs", "*SYSTEM_START\nSYSTEMCALL 52, s1=\"own\"\nEND\n");
    // The game's compiler hands the work to zvcompile and leaves a mark that it ran.
    write("system/ZADev/ZADev",
          "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/ran\"\nexec " + ZVCOMPILE.string() + " \"$@\"\n");
    fs::permissions(game / "system/ZADev/ZADev", fs::perms::owner_all);
    EXPECT_EQ(run(), 0) << err;
    EXPECT_EQ(log(), Lines{"own"});
    EXPECT_EQ(read_all(game / "system/ZADev/ran").rfind("zv ", 0), 0u);
}

// printf(1) text of a little-endian 32-bit value.
std::string printf_le32(uint32_t v) {
    char out[32];
    std::snprintf(out, sizeof out, "\\%03o\\%03o\\%03o\\%03o", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return out;
}

// A fake compiler that notes the block suffix it was given and, when `answer`, writes count and
// size, then "ready", and exits.
std::string fake_compiler(bool answer, uint32_t count, uint32_t size) {
    std::string s = "#!/bin/sh\necho \"$2\" > \"$(dirname \"$0\")/suffix\"\n";
    if (!answer) return s + "exit 0\n";
    s += "block=/dev/shm/ZEVRINCompilerFileMapObject.$2\n";
    s += "put() { printf \"$2\" | dd of=\"$block\" bs=1 seek=\"$1\" conv=notrunc 2>/dev/null; }\n";
    s += "put 16 '" + printf_le32(count) + "'\nput 20 '" + printf_le32(size) + "'\nput 0 '" + printf_le32(1) + "'\n";
    return s;
}

TEST_F(CompilerLink, BrokenCompilersFailStartUpWithoutHangingOrCrashing) {
    const std::string COMMUNICATION = "[message] ZEVRINコンパイラとデータ通信が出来ませんでした。";
    struct Case {
        const char* name;
        std::string script;
        bool executable;
        std::string message;  // "" when start-up fails without a message
    };
    const Case cases[] = {
        {"ends without answering", fake_compiler(false, 0, 0), true, ""},
        {"cannot be started", fake_compiler(false, 0, 0), false, "[message] ZEVRINコンパイラを起動できませんでした。"},
        {"a size past 1 GB", fake_compiler(true, 1, 0x40000001), true, COMMUNICATION},
        {"a size near 4 GB", fake_compiler(true, 0xFFFFFFFF, 0xFFFFFFFF), true, COMMUNICATION},
        {"more entries than the size holds", fake_compiler(true, 100, 16), true, COMMUNICATION},
        {"entries it never wrote", fake_compiler(true, 2, 64), true, COMMUNICATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_game();
        write("main.zvs", "*SYSTEM_START\nEND\n");
        write("system/ZADev/ZADev", c.script);
        fs::permissions(game / "system/ZADev/ZADev", c.executable ? fs::perms::owner_all : fs::perms::owner_read);
        EXPECT_EQ(run("", "LC_ALL=ja_JP.UTF-8"), 3);  // start-up speaks the user's language
        if (c.message.empty()) {
            EXPECT_EQ(err.find("[message]"), std::string::npos) << err;
        } else {
            EXPECT_NE(err.find(c.message + "\n"), std::string::npos) << err;
        }
        EXPECT_NE(err.find("zevrin: start-up failed for the game in "), std::string::npos) << err;
        // The engine removed its blocks.
        std::string suffix = read_all(game / "system/ZADev/suffix");
        if (!suffix.empty()) suffix.pop_back();
        EXPECT_EQ(suffix.empty(), !c.executable);
        for (const char* base : {"ZEVRINCompilerFileMapObject.", "ZEVRINCompilerFileMapObject2."})
            EXPECT_FALSE(fs::exists(fs::path("/dev/shm") / (base + suffix))) << base << suffix;
    }
}

// The serving mode hands over exactly the files `zvcompile -o` writes, named as the engine loads
// them. The test plays the engine's part.
TEST_F(CompilerLink, ServingModeHandsOverWhatTheOutputModeWrites) {
    write("main.zvs", "#screen 320, 240\n*SYSTEM_START\nGOSUB *more\nEND\n");
    write("scripts/more.zvs", "global int n = 3\n*more\nn += 1\nRETURN\n");
    const fs::path out = root / "out";
    const std::string dash_o = ZVCOMPILE.string() + " -o " + out.string() + " " + (game / "main.zvs").string() + " " +
                               (game / "scripts/more.zvs").string();
    ASSERT_EQ(std::system(dash_o.c_str()), 0);

    namespace zp = zv::platform;
    const std::string suffix = std::to_string(getpid());
    const std::string folder = game.string() + "/";
    zp::SharedMemory head, body;
    ASSERT_TRUE(head.create(zp::compiler_block_name(zp::COMPILER_BLOCK_NAME, suffix), zv::LINK_BLOCK_SIZE));
    head.store_u32(zv::LINK_MAGIC_AT, zv::LINK_MAGIC);
    std::copy(folder.begin(), folder.end(), head.data() + zv::LINK_FOLDER);
    int status = -1;
    std::thread compiler([&] { status = std::system((ZVCOMPILE.string() + " zv " + suffix).c_str()); });
    uint32_t ready = 0;
    // The compiler's own limit ends a hung exchange; this bound only keeps the test from waiting on.
    for (int i = 0; i < 6000 && ready != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        head.load_u32(zv::LINK_READY, &ready);
    }
    uint32_t count = 0, size = 0, result = 0;
    head.load_u32(zv::LINK_COUNT, &count);
    head.load_u32(zv::LINK_SIZE, &size);
    head.load_u32(zv::LINK_RESULT, &result);
    const bool made = ready == 1 && size > 0 && size < (1u << 24) &&
                      body.create(zp::compiler_block_name(zp::COMPILER_BLOCK_NAME2, suffix), size);
    if (made) head.store_u32(zv::LINK_GO, 1);
    compiler.join();
    ASSERT_TRUE(made) << "ready " << ready << " size " << size;
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(head.data() + zv::LINK_FOLDER)), folder);

    std::vector<zv::MemoryFile> entries;
    ASSERT_TRUE(zv::parse_link_entries(body.data(), body.size(), count, &entries));
    std::map<std::string, std::string> handed, written;
    for (const zv::MemoryFile& e : entries) handed[e.name] = std::string(e.data.begin(), e.data.end());
    for (const auto& file : fs::directory_iterator(out / "zvbin"))
        written["zvbin\\" + file.path().filename().string()] = read_all(file.path());
    EXPECT_EQ(handed.size(), entries.size());  // no name twice
    EXPECT_EQ(handed, written);
    EXPECT_EQ(handed.count("zvbin\\zvcfg.zbn"), 1u);
    EXPECT_EQ(handed.count("zvbin\\zvt00002.zbn"), 1u);
}

}  // namespace
