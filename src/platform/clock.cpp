/*
 * Provides a wrapping millisecond clock and a sleep that use either the monotonic system clock or,
 * while the fixed-clock flag is set, a virtual counter that moves only when sleep_ms or
 * advance_fixed_clock add to it. The two atomics are the only shared state. use_fixed_clock stores
 * the start time before it raises the flag, so a reader whose acquire load sees the flag on also
 * sees that start value.
 */
#include "platform/clock.h"

#include <sched.h>
#include <atomic>
#include <cerrno>
#include <ctime>

namespace zv::platform {

namespace {
std::atomic<bool> g_fixedClock{false};
std::atomic<uint32_t> g_fixedNow{0};
}  // namespace

uint32_t real_time_get_time() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Works in 64 bits so the sum cannot overflow first; the 32-bit cast keeps only the low part,
    // e.g. 4,294,968,296 ms becomes 1000.
    uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    return uint32_t(ms);  // wraps like the 32-bit system timer
}

void real_sleep_ms(uint32_t ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    timespec req{};
    req.tv_sec = time_t(ms / 1000u);
    req.tv_nsec = long(ms % 1000u) * 1000000L;
    // When a signal interrupts nanosleep, it leaves the unslept part in rem, so the loop resumes
    // with that remainder instead of the full wait; any other error ends the sleep early.
    timespec rem{};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

uint32_t time_get_time() {
    if (g_fixedClock.load(std::memory_order_acquire)) return g_fixedNow.load(std::memory_order_acquire);
    return real_time_get_time();
}

void sleep_ms(uint32_t ms) {
    if (g_fixedClock.load(std::memory_order_acquire)) {
        if (ms != 0) g_fixedNow.fetch_add(ms, std::memory_order_acq_rel);  // unsigned: wraps
        sched_yield();  // let the thread being waited for make progress
        return;
    }
    real_sleep_ms(ms);
}

void use_fixed_clock(bool on, uint32_t start_ms) {
    g_fixedNow.store(start_ms, std::memory_order_release);
    g_fixedClock.store(on, std::memory_order_release);
}

bool fixed_clock() { return g_fixedClock.load(std::memory_order_acquire); }

void advance_fixed_clock(uint32_t ms) {
    if (g_fixedClock.load(std::memory_order_acquire)) g_fixedNow.fetch_add(ms, std::memory_order_acq_rel);
}

}  // namespace zv::platform
