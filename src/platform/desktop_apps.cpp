/*
 * Finds the program the desktop would open a file with. It asks the xdg-mime helper for the file's
 * MIME type and then for that type's default desktop entry id, finds that id in the XDG
 * applications folders, and reads the Exec line of the entry's [Desktop Entry] group. exec_words
 * splits that line and drops field codes, and command_program resolves the first word against
 * PATH. Each step returns empty on failure, so an empty result from program_for_file means some
 * stage found nothing, and headless runs never start the helper.
 */
#include "platform/desktop_apps.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace zv::platform {

namespace {

std::vector<std::string> split_list(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Runs one step past the end so the last piece is emitted, and empty pieces are kept: "a::b"
    // gives "a", "", "b", and "" gives one empty piece.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            parts.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::string trim(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// The first line of a helper's answer, without the blanks around it; "" when it did not answer.
std::string helper_answer(const std::vector<std::string>& args) {
    const std::string xdg_mime = find_program("xdg-mime");
    std::string output;
    if (xdg_mime.empty() || !program_output(xdg_mime, args, &output)) return {};
    // Only the first line counts: the output "text/plain\nmore" gives "text/plain".
    return trim(std::string_view(output).substr(0, output.find_first_of("\r\n")));
}

// The XDG data folders, the user's first. Relative entries are ignored, as the XDG rules ask.
std::vector<std::string> data_folders() {
    std::vector<std::string> folders = {app_data_folder()};
    const char* system = std::getenv("XDG_DATA_DIRS");
    // An unset or empty XDG_DATA_DIRS falls back to the default list written here.
    for (std::string& dir : split_list(system && *system ? system : "/usr/local/share:/usr/share", ':'))
        if (!dir.empty() && dir[0] == '/') folders.push_back(std::move(dir));
    return folders;
}

// The file of a desktop entry id, "" when there is none.
std::string find_desktop_entry(const std::string& id) {
    // Ids with a slash or without the .desktop suffix are refused. Each dash may also stand for a
    // subfolder, tried cumulatively: "a-b-c.desktop" gives "a-b-c.desktop", "a/b-c.desktop" and
    // "a/b/c.desktop".
    if (id.find('/') != std::string::npos || !id.ends_with(".desktop")) return {};
    std::vector<std::string> names = {id};
    std::string name = id;
    for (size_t p = name.find('-'); p != std::string::npos; p = name.find('-', p + 1)) {
        name[p] = '/';
        names.push_back(name);
    }
    // Folders are searched in order, the user's first, and within a folder the plain id comes
    // before its folder forms; the first existing file wins.
    for (const std::string& folder : data_folders()) {
        for (const std::string& n : names) {
            const std::string path = folder + "/applications/" + n;
            if (is_disk_file(path)) return path;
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
        const std::string t = trim(line);
        if (t.starts_with("[")) {
            // Any new group header ends the [Desktop Entry] group, so an Exec key in another group
            // is ignored.
            in_entry = t == "[Desktop Entry]";
            continue;
        }
        const size_t eq = t.find('=');
        if (in_entry && eq != std::string::npos && trim(std::string_view(t).substr(0, eq)) == "Exec")
            return trim(std::string_view(t).substr(eq + 1));
    }
    return {};
}

}  // namespace

std::string find_program(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return {};
    const char* env = std::getenv("PATH");
    for (const std::string& folder : split_list(env ? env : "/usr/local/bin:/usr/bin:/bin", ':')) {
        // An empty PATH entry means the current folder.
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (is_program(candidate)) return candidate;
    }
    return {};
}

std::string command_program(const std::string& word) {
    // A word with a slash is taken as a path and must itself be a program.
    if (word.find('/') == std::string::npos) return find_program(word);
    return is_program(word) ? word : std::string();
}

std::vector<std::string> exec_words(std::string_view exec) {
    std::vector<std::string> words;
    std::string word;
    bool started = false, quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        // Inside double quotes, a backslash takes the next character literally and the quotes
        // themselves are dropped; a bare "" still yields an empty word because started is set.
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
        // A word that is only a field code, such as %f or %U, is dropped, and each %% inside a
        // word becomes %: "100%%" gives "100%".
        if (w.size() == 2 && w[0] == '%' && std::strchr("fFuUdDnNickvm", w[1])) continue;
        for (size_t p = w.find("%%"); p != std::string::npos; p = w.find("%%", p + 1)) w.erase(p, 1);
        kept.push_back(std::move(w));
    }
    return kept;
}

std::vector<std::string> default_application(const std::string& mime_type) {
    if (mime_type.empty()) return {};
    const std::string entry = find_desktop_entry(helper_answer({"query", "default", mime_type}));
    return entry.empty() ? std::vector<std::string>{} : exec_words(desktop_exec(entry));
}

std::string program_for_file(const std::string& path) {
    // An empty path or a headless run gives no program without starting any helper.
    if (path.empty() || headless()) return {};
    const std::vector<std::string> command = default_application(helper_answer({"query", "filetype", path}));
    return command.empty() ? std::string() : command_program(command[0]);
}

}  // namespace zv::platform
