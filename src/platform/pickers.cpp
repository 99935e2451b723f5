#include "platform/pickers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/dialogs.h"
#include "platform/process.h"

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
// with code 0. The pipe's ends are close-on-exec, so the child keeps only its copy on fd 1.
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
    if (!desktop_helpers_allowed()) return {};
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

}  // namespace zv::platform
