#include "platform/pickers.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/dialogs.h"
#include "platform/process.h"
#include "platform/signals.h"

extern char** environ;

namespace zv::platform {

namespace {

// More than any path; a helper that writes more is cut off here (and still drained).
constexpr size_t OUTPUT_LIMIT = 65536;

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Waits for the child; its exit code, or -1 when it did not exit normally.
int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the program with argv and collects its standard output; true when it started and exited
// with code 0. The pipe's ends are close-on-exec, so the child keeps only its copy on fd 1. A stop
// signal ends the helper (a picker on screen closes as if cancelled) and the wait: false.
bool run_for_output(const std::string& path, const std::vector<std::string>& args, std::string* out) {
    out->clear();
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return false;
    }
    char buf[4096];
    for (;;) {
        struct pollfd p[2] = {{fds[0], POLLIN, 0}, {stop_signal_fd(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
        if (stop_signal()) {
            ::kill(pid, SIGTERM);
            ::close(fds[0]);
            return false;  // the engine is closing: the helper's end is not waited for
        }
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = ::read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (out->size() < OUTPUT_LIMIT) out->append(buf, std::min(size_t(got), OUTPUT_LIMIT - out->size()));
    }
    ::close(fds[0]);
    return reap(pid) == 0;
}

// The path a picker printed: its first line.
std::string first_line(const std::string& text) {
    const size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

std::string run_zenity(const std::vector<std::string>& args) {
    // A picker is a box: nobody answers it in an unattended run, where it is taken as cancelled.
    if (!desktop_helpers_allowed() || unattended()) return {};
    const std::string zenity = find_program("zenity");
    if (zenity.empty()) return {};
    std::string output;
    if (!run_for_output(zenity, args, &output)) return {};  // cancelled, or zenity failed
    return first_line(output);
}

// zenity opens inside a folder only when the name ends with '/'.
std::string folder_start(std::string start) {
    struct stat st {};
    if (!start.empty() && start.back() != '/' && ::stat(start.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        start.push_back('/');
    return start;
}

}  // namespace

std::string find_program(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return {};
    const char* env = std::getenv("PATH");
    const std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t colon = path.find(':', start);
        std::string folder(
            path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + name;
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) return {};
        start = colon + 1;
    }
}

bool desktop_helpers_allowed() { return !headless() && display_named(); }

std::string pick_save_file(const std::string& title, const std::string& start, const std::string& filter_label,
                           const std::string& filter_pattern) {
    // "--name=value" keeps a value that starts with '-' from reading as an option.
    std::vector<std::string> args = {"--file-selection", "--save", "--title=" + title,
                                     "--file-filter=" + filter_label + " | " + filter_pattern};
    if (!start.empty()) args.push_back("--filename=" + folder_start(start));
    return run_zenity(args);
}

std::string pick_folder(const std::string& title, const std::string& start) {
    std::vector<std::string> args = {"--file-selection", "--directory", "--title=" + title};
    if (!start.empty()) args.push_back("--filename=" + folder_start(start));
    return run_zenity(args);
}

bool open_with_desktop(const std::string& target) {
    if (target.empty() || !desktop_helpers_allowed()) return false;
    const std::string opener = find_program("xdg-open");
    if (opener.empty()) return false;
    // Not waited for: start_process reaps it in the background when it ends.
    return start_process(opener, {target}, false, nullptr);
}

namespace {

// The folders that hold desktop entries, in the order the desktop searches them.
std::vector<std::string> application_folders() {
    std::vector<std::string> folders;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data_home && *data_home)
        folders.push_back(std::string(data_home) + "/applications");
    else if (home && *home)
        folders.push_back(std::string(home) + "/.local/share/applications");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    for (size_t start = 0; start <= list.size();) {
        const size_t colon = std::min(list.find(':', start), list.size());
        if (colon > start) folders.push_back(std::string(list.substr(start, colon - start)) + "/applications");
        start = colon + 1;
    }
    return folders;
}

// The program of a desktop entry's Exec line: its first word (double quotes group it).
std::string entry_program(const std::string& entry_path) {
    std::ifstream f(entry_path);
    std::string line;
    bool in_entry = false;
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry || line.compare(0, 5, "Exec=") != 0) continue;
        std::string_view command = std::string_view(line).substr(5);
        command.remove_prefix(std::min(command.find_first_not_of(" \t"), command.size()));
        std::string word;
        if (!command.empty() && command[0] == '"') {
            word = command.substr(1, command.find('"', 1) - 1);
        } else {
            word = command.substr(0, command.find_first_of(" \t"));
        }
        if (word.find('/') != std::string::npos) return is_executable_file(word) ? word : std::string();
        return find_program(word);
    }
    return {};
}

}  // namespace

std::string program_for_file(const std::string& path) {
    if (path.empty() || headless()) return {};
    const std::string mime_tool = find_program("xdg-mime");
    if (mime_tool.empty()) return {};
    std::string output;
    if (!run_for_output(mime_tool, {"query", "filetype", path}, &output)) return {};
    const std::string type = first_line(output);
    if (type.empty() || !run_for_output(mime_tool, {"query", "default", type}, &output)) return {};
    const std::string entry = first_line(output);
    // An entry id is a file name in an applications folder, never a path.
    if (entry.empty() || entry.find('/') != std::string::npos || entry == "." || entry == "..") return {};
    for (const std::string& folder : application_folders()) {
        const std::string candidate = folder + "/" + entry;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return entry_program(candidate);
    }
    return {};
}

}  // namespace zv::platform
