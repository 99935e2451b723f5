// stop_launcher: starts a program, stops it with a signal at a chosen moment and reports how it
// ended, for the tests of the engine's stop signals.
//
//   stop_launcher DELAY_MS TERM|INT PROGRAM [ARGUMENTS...]
//
// The program starts with SIGTERM and SIGINT blocked, so a signal sent before it has installed its
// handlers stays pending instead of ending it at once: the moment of the signal is then exact
// however slowly the machine loads the program. The signal goes DELAY_MS milliseconds after the
// start; the launcher prints "status S after M ms" (S the exit status, 128 + n when signal n ended
// the program; M from the signal to the end) and exits 0. A program still running 10 s after the
// signal is killed; the launcher then says so and exits 1 (2 for a usage or start failure).
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

long long now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void sleep_ms(long long ms) {
    if (ms <= 0) return;
    timespec t{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: stop_launcher DELAY_MS TERM|INT PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const long long delay = std::atoll(argv[1]);
    const int sig = std::strcmp(argv[2], "INT") == 0 ? SIGINT : SIGTERM;
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigmask(&attr, &stops);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const long long started = now_ms();
    if (posix_spawn(&pid, argv[3], nullptr, &attr, argv + 3, environ) != 0) {
        std::fprintf(stderr, "stop_launcher: cannot start %s\n", argv[3]);
        return 2;
    }
    posix_spawnattr_destroy(&attr);
    sleep_ms(delay - (now_ms() - started));
    const long long sent = now_ms();
    kill(pid, sig);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (now_ms() - sent > 10000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            std::printf("still running 10 s after the signal\n");
            return 1;
        }
        sleep_ms(1);
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("status %d after %lld ms\n", code, now_ms() - sent);
    return 0;
}
