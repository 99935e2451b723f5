/*
 * Checks how the engine opens a script line in an outside editor. Three parts are covered: the
 * table that turns an editor's name, a path and a line into that editor's arguments; how a
 * script's cp932 file name becomes a path under the game folder; and how open_source_in_editor
 * picks $VISUAL, then $EDITOR, then the desktop's default text editor. The fixtures change the
 * process-wide host facts and game root, and restore them after each test. EditorChoice puts fake
 * shell programs on $PATH; each one records its arguments to a file that recorded() waits for.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/host.h"
#include "diagnostics/editor_link.h"
#include "platform/files.h"
#include "test_support.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// ---- the argument table -------------------------------------------------------------------------

struct ArgumentCase {
    const char* program;
    std::string path;
    int line;
    // The whole argument list after the program, with the path included; an editor the table does
    // not know gets the path alone.
    Args expected;
};

TEST(EditorArguments, FollowEachEditorsSyntax) {
    const std::string p = "/games/demo/scr/main.txt";
    const std::string spaced = "/home/a b/my game/first script.txt";
    const ArgumentCase cases[] = {
        {"vim", p, 12, {"+12", p}},
        {"vi", p, 12, {"+12", p}},
        {"nvim", p, 12, {"+12", p}},
        {"gvim", p, 12, {"+12", p}},
        {"nano", p, 12, {"+12", p}},
        {"emacs", p, 12, {"+12", p}},
        {"emacsclient", p, 12, {"+12", p}},
        {"micro", p, 12, {"+12", p}},
        {"kak", p, 12, {"+12", p}},
        {"gedit", p, 12, {"+12", p}},
        {"gnome-text-editor", p, 12, {"+12", p}},
        {"xed", p, 12, {"+12", p}},
        {"pluma", p, 12, {"+12", p}},
        {"geany", p, 12, {"+12", p}},
        {"hx", p, 12, {"/games/demo/scr/main.txt:12"}},
        {"helix", p, 12, {"/games/demo/scr/main.txt:12"}},
        {"code", p, 12, {"--goto", "/games/demo/scr/main.txt:12"}},
        {"codium", p, 12, {"--goto", "/games/demo/scr/main.txt:12"}},
        {"code-oss", p, 12, {"--goto", "/games/demo/scr/main.txt:12"}},
        {"subl", p, 12, {"/games/demo/scr/main.txt:12"}},
        {"sublime_text", p, 12, {"/games/demo/scr/main.txt:12"}},
        {"kate", p, 12, {"--line", "12", p}},
        {"kwrite", p, 12, {"--line", "12", p}},
        {"apsaly.exe", p, 12, {"/j12", p}},
        {"oseditor2.exe", p, 12, {"/j12", p}},
        {"EmEditor.exe", p, 12, {p, "/l", "12"}},
        {"Ginnie.exe", p, 12, {p, "/r12"}},
        {"GinnieFE.exe", p, 12, {p, "/r12"}},
        {"Jcref.exe", p, 12, {p, "/r12"}},
        {"JmEdit2.exe", p, 12, {"/games/demo/scr/main.txt/12"}},
        {"K2Editor.exe", p, 12, {p, "/j12"}},
        {"WZEDITOR.exe", p, 12, {p, "/j12"}},
        {"MIW.exe", p, 12, {"/games/demo/scr/main.txt+12"}},
        {"otbedit.exe", p, 12, {p, "/r12"}},
        {"QXW32.exe", p, 12, {"-J12", p}},
        {"tepa.exe", p, 12, {"/j12", p}},
        {"hidemaru.exe", p, 12, {"/j12", p}},
        {"TeraPad.exe", p, 12, {"/jl=12", p}},
        {"whinny.exe", p, 12, {"/games/demo/scr/main.txt/12"}},
        {"sakura.exe", p, 12, {p, "-Y=12"}},
        // Names compare without case, with or without ".exe", with any folder in front.
        {"SAKURA.EXE", p, 12, {p, "-Y=12"}},
        {"Sakura", p, 12, {p, "-Y=12"}},
        {"C:\\Program Files\\sakura\\sakura.exe", p, 12, {p, "-Y=12"}},
        {"/usr/bin/VIM", p, 12, {"+12", p}},
        {"Code.exe", p, 12, {"--goto", "/games/demo/scr/main.txt:12"}},
        // Unknown editors and odd names get the path alone.
        {"mousepad", p, 12, {p}},
        {"notepad.exe", p, 12, {p}},
        {"sakura.exe.bak", p, 12, {p}},
        {".exe", p, 12, {p}},
        {"", p, 12, {p}},
        {"/usr/bin/", p, 12, {p}},
        // A path with spaces stays one argument.
        {"vim", spaced, 3, {"+3", spaced}},
        {"hidemaru.exe", spaced, 3, {"/j3", spaced}},
        {"code", spaced, 3, {"--goto", "/home/a b/my game/first script.txt:3"}},
        {"whinny.exe", spaced, 3, {"/home/a b/my game/first script.txt/3"}},
        // The path is not a template itself.
        {"vim", "/g/{L}{P}.txt", 5, {"+5", "/g/{L}{P}.txt"}},
        // Lines below 1 count as the first line.
        {"vim", p, 0, {"+1", p}},
        {"kate", p, -7, {"--line", "1", p}},
        {"sakura.exe", p, INT_MAX, {p, "-Y=2147483647"}},
    };
    // Every row runs even after a failure, because EXPECT_EQ does not stop the test; the program
    // name in the message shows which row failed.
    for (const ArgumentCase& c : cases)
        EXPECT_EQ(editor_arguments(c.program, c.path, c.line), c.expected) << "program \"" << c.program << "\"";
}

// ---- the script's path --------------------------------------------------------------------------

class ScriptSourcePath : public ::testing::Test {
protected:
    void SetUp() override {
        // The host facts and the game root are process-wide, so both are saved before they change,
        // and TearDown puts them back for later tests.
        mSaved = host_setup();
        mSavedRoot = platform::game_root();
        // An empty path means the temporary folder could not be made, so the test stops before
        // pointing the game there.
        ASSERT_FALSE(mDir.path().empty());
        // The folder ends in a slash, yet each expected path below has one slash between the
        // folder and the name.
        host_setup().game_folder = mDir.path() + "/";
        platform::set_game_root(mDir.path());
    }
    void TearDown() override {
        host_setup() = mSaved;
        platform::set_game_root(mSavedRoot);
    }
    test::TempDir mDir;
    HostFacts mSaved;
    std::string mSavedRoot;
};

TEST_F(ScriptSourcePath, JoinsTheGameFolderAndTheOnDiskName) {
    const std::string d = mDir.path();
    // These are the files the cases resolve to. The non-ASCII folder is written in UTF-8 on disk,
    // and the mixed-case names give the case-blind lookup something to find.
    for (const char* file : {"main.txt", "sub/a.txt", "表/b.txt", "Case/Mixed.TXT"})
        ASSERT_TRUE(test::write_file(d + "/" + file, "x"));
    struct Case {
        // The name as a script writes it: cp932 bytes with backslashes between folders.
        std::string file_cp932;
        std::string expected;
    } cases[] = {
        {"main.txt", d + "/main.txt"},
        {"sub\\a.txt", d + "/sub/a.txt"},
        // 表 is 0x95 0x5C in cp932: its second byte is not a folder separator.
        {"\x95\x5c\\b.txt", d + "/表/b.txt"},
        // Names differing in case find the file as the game's file access does.
        {"case\\mixed.txt", d + "/Case/Mixed.TXT"},
        // A file that is not there keeps the name as written.
        {"missing\\x.txt", d + "/missing/x.txt"},
    };
    // The name is printed as raw cp932 bytes, so a failing row shows the bytes that were passed
    // in.
    for (const Case& c : cases) EXPECT_EQ(script_source_path(c.file_cp932), c.expected) << c.file_cp932;
}

// ---- which editor starts --------------------------------------------------------------------------

// Fake programs in a temporary folder record their arguments, one per line, in NAME.out.
class EditorChoice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(mDir.path().empty());
        mSaved = host_setup();
        mBin = mDir.path() + "/bin";
        mTools = mDir.path() + "/my tools";
        mGame = mDir.path() + "/game dir";
        fs::create_directories(mBin);
        fs::create_directories(mTools);
        fs::create_directories(mDir.path() + "/empty");
        ASSERT_TRUE(test::write_file(mGame + "/scr/main.txt", "x"));
        host_setup().game_folder = mGame + "/";
        // vim, code and wine sit in mBin, which each test puts at the front of $PATH. kate sits
        // only in a folder with a space in its name, so it can be reached only through the desktop
        // entry's Exec line.
        for (const char* name : {"vim", "code", "wine"}) make_recorder(mBin, name);
        make_recorder(mTools, "kate");
        // This fake xdg-mime prints whatever mime-answer holds, so a case picks the desktop
        // default by rewriting that one file.
        make_script(mBin + "/xdg-mime", "cat '" + mDir.path() + "/mime-answer'\n");
        // The desktop entry lies in the second system data folder, in a subfolder of its id.
        ASSERT_TRUE(test::write_file(mDir.path() + "/data/applications/zvtest/kate.desktop",
                                     "[Desktop Entry]\nName=Kate\nExec=\"" + mTools +
                                         "/kate\" --new %U\n[Desktop Action window]\nExec=wrong\n"));
        // The entry id zvtest-kate.desktop stands for applications/zvtest/kate.desktop; the dash
        // takes the place of the subfolder's slash.
        ASSERT_TRUE(test::write_file(mDir.path() + "/mime-answer", "zvtest-kate.desktop\n"));
    }
    void TearDown() override { host_setup() = mSaved; }

    void make_script(const std::string& path, const std::string& body) {
        ASSERT_TRUE(test::write_file(path, "#!/bin/sh\n" + body));
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    void make_recorder(const std::string& folder, const std::string& name) {
        const std::string out = mDir.path() + "/" + name + ".out";
        // The recorder writes to NAME.out.part and renames it when done, so NAME.out only appears
        // once the file is complete and recorded() never reads half a list.
        make_script(folder + "/" + name, ": > '" + out + ".part'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                             out + ".part'; done\nmv '" + out + ".part' '" + out + "'\n");
    }
    // The arguments a recorder was started with; nullopt when it never wrote them.
    std::optional<Args> recorded(const std::string& name) {
        const std::string out = mDir.path() + "/" + name + ".out";
        // The editor runs on its own: give it ample time to start and write.
        for (int i = 0; i < 2000 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!fs::exists(out)) return std::nullopt;
        Args args;
        std::istringstream lines(test::read_file(out));
        for (std::string line; std::getline(lines, line);) args.push_back(line);
        // The file is removed so that the next case, and the "started too" check, begin with no
        // output file in place.
        fs::remove(out);
        return args;
    }

    test::TempDir mDir;
    HostFacts mSaved;
    std::string mBin, mTools, mGame;
};

TEST_F(EditorChoice, VisualThenEditorThenTheDesktopDefault) {
    const std::string path = mGame + "/scr/main.txt";
    // mBin comes first, so the fake vim, code and wine win over any real ones found later on
    // $PATH.
    const std::string search = mBin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    std::string windows_path = "Z:" + path;
    std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
    struct Case {
        const char* what;
        std::optional<std::string> visual, editor;
        const char* recorder;
        Args expected;
    } cases[] = {
        {"$VISUAL comes first", mBin + "/vim", mBin + "/code", "vim", {"+12", path}},
        {"$VISUAL with its own arguments",
         mBin + "/code --new-window",
         std::nullopt,
         "code",
         {"--new-window", "--goto", path + ":12"}},
        {"an empty $VISUAL is unset; $EDITOR found on $PATH", "", "  vim  ", "vim", {"+12", path}},
        {"an editor run through Wine",
         "wine C:\\tools\\SAKURA.EXE",
         std::nullopt,
         "wine",
         {"C:\\tools\\SAKURA.EXE", windows_path, "-Y=12"}},
        {"neither: the desktop default for text", std::nullopt, std::nullopt, "kate", {"--new", "--line", "12", path}},
    };
    for (const Case& c : cases) {
        // The guards are made inside the loop, so each case's environment is undone before the
        // next case sets its own.
        test::EnvGuard visual("VISUAL", c.visual), editor("EDITOR", c.editor), search_path("PATH", search);
        test::EnvGuard data_home("XDG_DATA_HOME", mDir.path() + "/empty");
        // The first data folder does not exist, so the entry can only be found in the second one;
        // XDG_DATA_HOME points at an empty folder.
        test::EnvGuard data_dirs("XDG_DATA_DIRS", mDir.path() + "/none:" + mDir.path() + "/data");
        // The file is given in the script's form, relative and with a backslash; 0 means an editor
        // was started.
        ASSERT_EQ(open_source_in_editor("scr\\main.txt", 12), 0) << c.what;
        EXPECT_EQ(recorded(c.recorder), c.expected) << c.what;
        // Only the recorder named for this case may have written output; any other output file
        // means a second editor was started.
        for (const char* other : {"vim", "code", "wine", "kate"})
            EXPECT_FALSE(fs::exists(mDir.path() + "/" + other + ".out")) << c.what << ": " << other << " started too";
    }
}

TEST_F(EditorChoice, NothingStartsWithoutAnEditor) {
    // This is the same search path as in the test above, except in the case that swaps in the
    // empty folder, so xdg-mime is not found there.
    const std::string search = mBin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    test::EnvGuard data_home("XDG_DATA_HOME", mDir.path() + "/empty");
    test::EnvGuard data_dirs("XDG_DATA_DIRS", mDir.path() + "/data");
    struct Case {
        const char* what;
        std::optional<std::string> visual;
        std::string path;
        std::string mime_answer;
        std::string file;
    } cases[] = {
        {"$VISUAL names no program", mDir.path() + "/nowhere/vim", search, "zvtest-kate.desktop\n", "scr\\main.txt"},
        {"$VISUAL not on $PATH", "no-such-editor-zv", search, "zvtest-kate.desktop\n", "scr\\main.txt"},
        {"no default for text", std::nullopt, search, "", "scr\\main.txt"},
        {"the default's entry is missing", std::nullopt, search, "zvtest-gone.desktop\n", "scr\\main.txt"},
        {"the answer is not an entry id", std::nullopt, search, "../zvtest/kate.desktop\n", "scr\\main.txt"},
        {"no xdg-mime", std::nullopt, mDir.path() + "/empty", "zvtest-kate.desktop\n", "scr\\main.txt"},
        {"no script file", mBin + "/vim", search, "zvtest-kate.desktop\n", ""},
    };
    for (const Case& c : cases) {
        // Each case sets its own xdg-mime answer before the call. An empty answer stands for no
        // default editor for text.
        ASSERT_TRUE(test::write_file(mDir.path() + "/mime-answer", c.mime_answer));
        test::EnvGuard visual("VISUAL", c.visual), editor("EDITOR", std::nullopt), search_path("PATH", c.path);
        // -1 means nothing was started, whether the cause is a bad $VISUAL, a missing or invalid
        // desktop entry, no xdg-mime, or an empty file name.
        EXPECT_EQ(open_source_in_editor(c.file, 3), -1) << c.what;
    }
}

}  // namespace
}  // namespace zv
