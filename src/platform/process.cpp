#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/signals.h"

extern char** environ;

namespace zv::platform {

namespace {

// More than any answer a helper gives; output beyond it is read and dropped.
constexpr size_t OUTPUT_LIMIT = 65536;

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

// Starts the program with argv[0] = path; `actions` (may be null) arranges its descriptors.
bool spawn(const std::string& path, const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions,
           pid_t* pid) {
    if (path.empty()) return false;
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return posix_spawn(pid, path.c_str(), actions, nullptr, argv.data(), environ) == 0;
}

}  // namespace

bool start_process(const std::string& path, const std::vector<std::string>& args, bool wait, int* exit_code) {
    pid_t pid = 0;
    if (!spawn(path, args, nullptr, &pid)) return false;
    if (wait) {
        int code = wait_child_or_stop(pid);
        if (exit_code) *exit_code = code;
        return true;
    }
    reap_in_background(pid);
    if (exit_code) *exit_code = 0;
    return true;
}

bool program_output(const std::string& path, const std::vector<std::string>& args, std::string* out) {
    out->clear();
    // The pipe's ends are close-on-exec, so the child keeps only its copy on fd 1.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool spawned = spawn(path, args, &actions, &pid);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (!spawned) {
        close(fds[0]);
        return false;
    }
    char buf[4096];
    for (;;) {
        struct pollfd p[2] = {{fds[0], POLLIN, 0}, {stop_signal_fd(), POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR) break;
        if (stop_signal()) {
            kill(pid, SIGTERM);
            reap_in_background(pid);
            close(fds[0]);
            return false;  // the engine is closing: the program's end is not waited for
        }
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (out->size() < OUTPUT_LIMIT) out->append(buf, std::min(size_t(got), OUTPUT_LIMIT - out->size()));
    }
    close(fds[0]);
    return wait_child(pid) == 0;
}

bool is_program(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

int process_id() { return int(getpid()); }

}  // namespace zv::platform
