#include "diagnostics/editor_link.h"

#include <algorithm>
#include <cstdlib>

#include "core/host.h"
#include "platform/codepage.h"
#include "platform/desktop_apps.h"
#include "platform/files.h"
#include "platform/process.h"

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

std::string without_trailing_slashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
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
    if (platform::is_disk_file(path)) return path;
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
    // The desktop's default program for text files, as its desktop entry starts it.
    if (words.empty()) words = platform::default_application("text/plain");
    if (words.empty()) return -1;
    const std::string program = platform::command_program(words[0]);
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
