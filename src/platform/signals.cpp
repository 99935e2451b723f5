#include "platform/signals.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

namespace zv::platform {

namespace {

std::atomic<int> g_signal{0};
int g_pipe[2] = {-1, -1};
StopRoutine g_on_stop = nullptr;

void on_signal(int sig) {
    int expected = 0;
    if (!g_signal.compare_exchange_strong(expected, sig)) {
        // A second signal while the first is being honoured ends the process at once.
        if (sig == SIGINT || sig == SIGTERM) _exit(128 + sig);
        return;
    }
    const char byte = char(sig);
    ssize_t ignored = write(g_pipe[1], &byte, 1);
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
    // The engine ends on its own well within the grace period; this is the backstop.
    struct pollfd p {g_pipe[0], POLLIN, 0};
    poll(&p, 1, STOP_GRACE_MS);
    std::fprintf(stderr, "zevrin: signal %d: the engine did not end in time; leaving now\n", sig);
    std::fflush(stderr);
    _exit(128 + sig);
}

}  // namespace

void install_stop_signals(StopRoutine on_stop) {
    if (g_pipe[0] >= 0) return;
    if (pipe2(g_pipe, O_CLOEXEC) != 0) return;
    g_on_stop = on_stop;
    // SDL would turn these signals into a quit event, which a modal box or a busy script never
    // reads; the engine handles them itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::thread(watch).detach();
}

int stop_signal() { return g_signal.load(); }

}  // namespace zv::platform
