#include "platform/signals.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#include "platform/clock.h"
#include "platform/dialogs.h"

namespace zv::platform {

namespace {

std::atomic<int> g_signal{0};
int g_pipe[2] = {-1, -1};     // wakes the watcher
int g_stopped[2] = {-1, -1};  // never read: readable from the first stop signal on
StopRoutine g_on_stop = nullptr;
std::atomic<uint8_t>* g_quit_flag = nullptr;
static_assert(std::atomic<uint8_t>::is_always_lock_free, "the signal handler stores the quit flag");

// How often the watcher closes a box that opened just as the stop came.
constexpr int BOX_RETRY_MS = 100;

void on_signal(int sig) {
    int expected = 0;
    if (!g_signal.compare_exchange_strong(expected, sig)) {
        // A second signal while the first is being honoured ends the process at once.
        if (sig == SIGINT || sig == SIGTERM) _exit(128 + sig);
        return;
    }
    if (g_quit_flag) g_quit_flag->store(1);
    const char byte = char(sig);
    ssize_t ignored = write(g_stopped[1], &byte, 1);
    ignored = write(g_pipe[1], &byte, 1);
    (void)ignored;
}

void watch() {
    char byte = 0;
    for (;;) {
        ssize_t n = read(g_pipe[0], &byte, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return;
    }
    const int sig = g_signal.load();
    if (g_on_stop) g_on_stop(sig);
    // The engine ends on its own well within the grace period; this is the backstop. Meanwhile a
    // message box that was opening when the stop came (too late for the stop routine to find it)
    // is closed too.
    const uint32_t begun = real_time_get_time();
    for (;;) {
        const uint32_t spent = real_time_get_time() - begun;
        if (spent >= uint32_t(STOP_GRACE_MS)) break;
        struct pollfd p {
            g_pipe[0], POLLIN, 0
        };
        poll(&p, 1, int(std::min<uint32_t>(BOX_RETRY_MS, uint32_t(STOP_GRACE_MS) - spent)));
        close_open_boxes();
    }
    std::fprintf(stderr, "zevrin: signal %d: the engine did not end in time; leaving now\n", sig);
    std::fflush(stderr);
    _exit(128 + sig);
}

}  // namespace

void install_stop_signals(StopRoutine on_stop, std::atomic<uint8_t>* quit_flag) {
    if (g_pipe[0] >= 0) return;
    if (pipe2(g_pipe, O_CLOEXEC) != 0) return;
    if (pipe2(g_stopped, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(g_pipe[0]);
        close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    g_on_stop = on_stop;
    g_quit_flag = quit_flag;
    // SDL would turn these signals into a quit event, which a modal box or a busy script never
    // reads; the engine handles them itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    try {
        std::thread(watch).detach();
    } catch (...) {
        // Without a watcher the handler still notes the stop; the engine's own checks end it.
    }
    // Threads started from now on inherit this thread's mask, with the two signals let through.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

int stop_signal() { return g_signal.load(); }

int stop_signal_fd() { return g_stopped[0]; }

}  // namespace zv::platform
