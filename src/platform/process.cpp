#include "platform/process.h"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/signals.h"

extern char** environ;

namespace zv::platform {

namespace {

int status_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int wait_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status_code(status);
}

// Reaps the child when it ends so that it does not linger as a zombie while the engine runs.
void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] { wait_child(pid); }).detach();
    } catch (...) {
        // Without a thread the child is reaped when the engine exits.
    }
}

// Waits for the child to end, or for a stop signal: the exit code, or STOPPED_WAITING.
int wait_child_or_stop(pid_t pid) {
    // A descriptor that becomes readable when the child ends, where the kernel has them; else the
    // wait looks every few milliseconds.
#ifdef SYS_pidfd_open
    const int child_fd = int(syscall(SYS_pidfd_open, pid, 0));
#else
    const int child_fd = -1;
#endif
    const int stop_fd = stop_signal_fd();
    int code = STOPPED_WAITING;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            code = status_code(status);
            break;
        }
        if (r < 0 && errno != EINTR) {
            code = -1;
            break;
        }
        if (stop_signal()) {
            // The engine is stopping: the program runs on by itself.
            reap_in_background(pid);
            break;
        }
        struct pollfd p[2] = {{child_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        poll(p, 2, child_fd >= 0 ? -1 : 5);
    }
    if (child_fd >= 0) close(child_fd);
    return code;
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
        int code = wait_child_or_stop(pid);
        if (exit_code) *exit_code = code;
        return true;
    }
    reap_in_background(pid);
    if (exit_code) *exit_code = 0;
    return true;
}

}  // namespace zv::platform
