/*
 * Keeps the five critical sections and four idle flags as process-wide statics; the sections
 * always exist, and create and destroy only flip an atomic switch.
 */
#include "core/locks.h"

#include <array>
#include <atomic>

#include "platform/sync.h"

namespace zv {

namespace {

std::array<platform::CriticalSection, LOCK_COUNT> g_locks;
std::atomic<bool> g_locks_exist{false};
// The engine thread starts busy; the others are idle until they take work.
std::array<std::atomic<bool>, IDLE_COUNT> g_idle = {false, true, true, true};

}  // namespace

void create_engine_locks() { g_locks_exist = true; }
void destroy_engine_locks() { g_locks_exist = false; }
bool engine_locks_exist() { return g_locks_exist; }

// mHeld records the switch at construction, so the destructor leaves only a section this scope
// entered.
ScopedLock::ScopedLock(Lock lock) : mLock(lock), mHeld(g_locks_exist) {
    if (mHeld) g_locks[size_t(mLock)].enter();
}
ScopedLock::~ScopedLock() {
    if (mHeld) g_locks[size_t(mLock)].leave();
}

void set_idle(Idle flag, bool idle) { g_idle[size_t(flag)] = idle; }
bool is_idle(Idle flag) { return g_idle[size_t(flag)]; }
bool all_idle() {
    for (const auto& f : g_idle)
        if (!f) return false;
    return true;
}

}  // namespace zv
