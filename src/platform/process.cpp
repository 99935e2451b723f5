#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <thread>

extern char** environ;

namespace zv::platform {

namespace {

int wait_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

bool start_process(const std::string& path, const std::vector<std::string>& args, bool wait, int* exit_code) {
    if (path.empty()) return false;
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    if (wait) {
        int code = wait_child(pid);
        if (exit_code) *exit_code = code;
        return true;
    }
    // Reap the child when it ends so that it does not linger as a zombie while the engine runs.
    try {
        std::thread([pid] { wait_child(pid); }).detach();
    } catch (...) {
        // Without a thread the child is reaped when the engine exits.
    }
    if (exit_code) *exit_code = 0;
    return true;
}

}  // namespace zv::platform
