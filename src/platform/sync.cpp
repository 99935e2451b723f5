/*
 * Builds Event on a mutex, a condition variable and one flag: set raises the flag under the lock
 * and wakes waiters, and wait sleeps until the flag is up. processor_count reports the hardware
 * thread count.
 */
#include "platform/sync.h"

#include <chrono>

namespace zv::platform {

void Event::set() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mSet = true;
    }
    // A manual-reset event releases every waiter; an auto-reset one only needs one.
    if (mManualReset)
        mCond.notify_all();
    else
        mCond.notify_one();
}

void Event::reset() {
    std::lock_guard<std::mutex> lock(mMutex);
    mSet = false;
}

bool Event::is_set() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSet;
}

bool Event::wait(uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mMutex);
    auto signalled = [this] { return mSet; };
    if (timeout_ms == INFINITE_WAIT) {
        mCond.wait(lock, signalled);
    } else if (!mCond.wait_for(lock, std::chrono::milliseconds(timeout_ms), signalled)) {
        return false;
    }
    // Clearing inside the same lock means each set lets through one waiter of an auto-reset event;
    // any other woken waiter finds the flag down and sleeps again.
    if (!mManualReset) mSet = false;
    return true;
}

unsigned processor_count() {
    unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency gives 0 when unknown.
    return n == 0 ? 1u : n;
}

}  // namespace zv::platform
