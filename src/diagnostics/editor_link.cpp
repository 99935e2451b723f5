#include "diagnostics/editor_link.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/host.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/process.h"

extern char** environ;

namespace zv {

namespace {

// How each editor is told the file and the line. Names are lower case without ".exe"; in the
// argument templates (one argument per word) {L} stands for the line and {P} for the path, which
// stays one argument whatever it holds, as nothing goes through a shell. Editors not listed here
// get the path alone (mousepad among them: only its newer versions take a line).
struct EditorSyntax {
    std::string_view names;
    std::string_view args;
};

constexpr EditorSyntax EDITORS[] = {
    {"vim vi nvim gvim nano emacs emacsclient micro kak", "+{L} {P}"},
    {"gedit gnome-text-editor xed pluma geany", "+{L} {P}"},
    // helix takes the line only as a suffix of the file name.
    {"hx helix", "{P}:{L}"},
    {"code codium code-oss", "--goto {P}:{L}"},
    {"subl sublime_text", "{P}:{L}"},
    {"kate kwrite", "--line {L} {P}"},
    // The Windows editors game makers use, run through Wine or under the same names.
    {"apsaly oseditor2", "/j{L} {P}"},
    {"emeditor", "{P} /l {L}"},
    {"ginnie ginniefe jcref", "{P} /r{L}"},
    {"jmedit2", "{P}/{L}"},
    {"k2editor wzeditor", "{P} /j{L}"},
    {"miw", "{P}+{L}"},
    {"otbedit", "{P} /r{L}"},
    {"qxw32", "-J{L} {P}"},
    {"tepa hidemaru", "/j{L} {P}"},
    {"terapad", "/jl={L} {P}"},
    {"whinny", "{P}/{L}"},
    {"sakura", "{P} -Y={L}"},
};

// Words separated by spaces or tabs.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        auto separator = [](char c) { return c == ' ' || c == '\t'; };
        while (i < text.size() && separator(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !separator(text[i])) ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

std::vector<std::string> split_list(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            parts.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::string trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

std::string_view base_name(std::string_view program) {
    size_t cut = program.find_last_of("/\\");
    return cut == std::string_view::npos ? program : program.substr(cut + 1);
}

// The name the table knows an editor by: the file name, lower case, without ".exe".
std::string editor_key(std::string_view program) {
    std::string key(base_name(program));
    std::transform(key.begin(), key.end(), key.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    if (key.size() > 4 && key.ends_with(".exe")) key.resize(key.size() - 4);
    return key;
}

std::string expand(std::string_view arg, const std::string& path, const std::string& line) {
    std::string out;
    for (size_t i = 0; i < arg.size(); ++i) {
        std::string_view rest = arg.substr(i);
        if (rest.starts_with("{P}")) {
            out += path;
            i += 2;
        } else if (rest.starts_with("{L}")) {
            out += line;
            i += 2;
        } else {
            out += arg[i];
        }
    }
    return out;
}

bool regular_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string without_trailing_slashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// A program name found through $PATH as the shell would; a name holding a slash is taken as it is.
std::string find_program(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return name;
    const char* env = std::getenv("PATH");
    for (const std::string& dir : split_list(env && *env ? env : "/usr/local/bin:/usr/bin:/bin", ':')) {
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (regular_file(candidate) && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Runs a program to its end and returns what it wrote to its standard output (at most 64 KB).
std::string program_output(const std::string& name, const std::vector<std::string>& args) {
    const std::string path = find_program(name);
    if (path.empty()) return {};
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);

    std::string out;
    if (spawned == 0) {
        char buf[4096];
        for (;;) {
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (out.size() < 65536) out.append(buf, size_t(n));
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
    close(fds[0]);
    return out;
}

// The XDG data folders, the user's first.
std::vector<std::string> data_folders() {
    std::vector<std::string> folders;
    const char* user = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (user && *user)
        folders.push_back(user);
    else if (home && *home)
        folders.push_back(std::string(home) + "/.local/share");
    const char* system = std::getenv("XDG_DATA_DIRS");
    for (std::string& dir : split_list(system && *system ? system : "/usr/local/share:/usr/share", ':'))
        if (!dir.empty()) folders.push_back(std::move(dir));
    return folders;
}

// The file of a desktop entry id. An entry in a subfolder of "applications" has the folder
// joined to its name with '-' in its id (kde4-kate.desktop is kde4/kate.desktop).
std::string find_desktop_entry(const std::string& id) {
    if (id.empty() || id.find('/') != std::string::npos || !id.ends_with(".desktop")) return {};
    std::vector<std::string> names = {id};
    std::string name = id;
    for (size_t p = name.find('-'); p != std::string::npos; p = name.find('-', p + 1)) {
        name[p] = '/';
        names.push_back(name);
    }
    for (const std::string& folder : data_folders()) {
        for (const std::string& n : names) {
            std::string path = folder + "/applications/" + n;
            if (regular_file(path)) return path;
        }
    }
    return {};
}

// The Exec value of the entry's [Desktop Entry] group ("" when it has none).
std::string desktop_exec(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    bool in_entry = false;
    while (std::getline(f, line)) {
        std::string t = trim(line);
        if (t.starts_with("[")) {
            in_entry = t == "[Desktop Entry]";
            continue;
        }
        size_t eq = t.find('=');
        if (in_entry && eq != std::string::npos && trim(std::string_view(t).substr(0, eq)) == "Exec")
            return trim(std::string_view(t).substr(eq + 1));
    }
    return {};
}

// The words of an Exec value: double quotes group a word (a backslash in them takes the next
// character as it is). The field codes stand for what a launcher fills in and are dropped: the
// editor gets the file in its own syntax instead.
std::vector<std::string> exec_words(std::string_view exec) {
    std::vector<std::string> words;
    std::string word;
    bool started = false, quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"')
                quoted = false;
            else if (c == '\\' && i + 1 < exec.size())
                word += exec[++i];
            else
                word += c;
        } else if (c == '"') {
            quoted = started = true;
        } else if (c == ' ' || c == '\t') {
            if (started) words.push_back(word);
            word.clear();
            started = false;
        } else {
            word += c;
            started = true;
        }
    }
    if (started) words.push_back(word);

    std::vector<std::string> kept;
    for (std::string& w : words) {
        if (w.size() == 2 && w[0] == '%' && std::strchr("fFuUdDnNickvm", w[1])) continue;
        for (size_t p = w.find("%%"); p != std::string::npos; p = w.find("%%", p + 1)) w.erase(p, 1);
        kept.push_back(std::move(w));
    }
    return kept;
}

// $VISUAL, else $EDITOR: the program and its own arguments.
std::vector<std::string> editor_from_environment() {
    for (const char* variable : {"VISUAL", "EDITOR"}) {
        const char* value = std::getenv(variable);
        if (!value) continue;
        std::vector<std::string> words = split_words(value);
        if (!words.empty()) return words;
    }
    return {};
}

// The desktop's default program for text files, from its desktop entry.
std::vector<std::string> desktop_default_editor() {
    const std::string output = program_output("xdg-mime", {"query", "default", "text/plain"});
    const std::string entry = find_desktop_entry(trim(std::string_view(output).substr(0, output.find('\n'))));
    return entry.empty() ? std::vector<std::string>{} : exec_words(desktop_exec(entry));
}

bool is_wine(std::string_view program) {
    std::string key = editor_key(program);
    return key == "wine" || key == "wine64";
}

// Wine sees the whole file system as drive Z:.
std::string wine_path(const std::string& path) {
    std::string out = "Z:" + path;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

}  // namespace

std::string script_source_path(const std::string& file_cp932) {
    std::string folder = host().game_folder;
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');
    const std::string path = folder + platform::cp932_to_utf8(platform::with_separators(file_cp932, '/'));
    if (regular_file(path)) return path;
    // The file access layer resolves game names against its root, the game folder once started.
    if (without_trailing_slashes(platform::game_root()) == without_trailing_slashes(folder)) {
        std::string real = platform::resolve_path(file_cp932);
        if (!real.empty()) return real;
    }
    return path;
}

std::vector<std::string> editor_arguments(std::string_view program, const std::string& path, int line) {
    const std::string key = editor_key(program);
    const std::string line_text = std::to_string(std::max(line, 1));
    for (const EditorSyntax& editor : EDITORS) {
        std::vector<std::string> names = split_words(editor.names);
        if (std::find(names.begin(), names.end(), key) == names.end()) continue;
        std::vector<std::string> args;
        for (const std::string& arg : split_words(editor.args)) args.push_back(expand(arg, path, line_text));
        return args;
    }
    return {path};
}

int open_source_in_editor(const std::string& file_cp932, int line) {
    if (file_cp932.empty()) return -1;
    std::vector<std::string> words = editor_from_environment();
    if (words.empty()) words = desktop_default_editor();
    if (words.empty()) return -1;
    const std::string program = find_program(words[0]);
    if (program.empty()) return -1;

    std::string path = script_source_path(file_cp932);
    std::string_view editor = words[0];
    if (is_wine(editor) && words.size() > 1) {
        editor = words[1];
        path = wine_path(path);
    }
    std::vector<std::string> args(words.begin() + 1, words.end());
    for (std::string& arg : editor_arguments(editor, path, line)) args.push_back(std::move(arg));
    return platform::start_process(program, args, false, nullptr) ? 0 : -1;
}

}  // namespace zv
