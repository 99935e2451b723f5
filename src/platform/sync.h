// Threads, events and critical sections with the semantics the engine's threads rely on.
//
// - Event: a manual-reset event stays set until reset(); an auto-reset event releases one
//   waiter and is reset by that successful wait.
// - CriticalSection: recursive, like the system's critical sections: the owning thread may
//   enter again and must leave as often as it entered.
// - Thread: a std::thread that reports a failed start instead of throwing, and joins when
//   destroyed (owners stop their threads before that). join() from the thread itself does
//   nothing.
// Waits use the real clock, never the fixed clock of platform/clock.h.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace zv::platform {

inline constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

class Event {
public:
    Event(bool manual_reset, bool initially_set) : mManualReset(manual_reset), mSet(initially_set) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // True when the event was signalled within timeout_ms (0 only tests it; INFINITE_WAIT
    // waits for ever). A successful wait on an auto-reset event resets it.
    bool wait(uint32_t timeout_ms = INFINITE_WAIT);
    // Current state without waiting or resetting (for diagnostics and tests).
    bool is_set() const;

private:
    mutable std::mutex mMutex;
    std::condition_variable mCond;
    bool mManualReset;
    bool mSet;
};

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() { mMutex.lock(); }
    void leave() { mMutex.unlock(); }
    // Lockable, for std::lock_guard and std::unique_lock.
    void lock() { enter(); }
    void unlock() { leave(); }
    bool try_enter() { return mMutex.try_lock(); }

private:
    std::recursive_mutex mMutex;
};

class Thread {
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread() {
        // A thread that drops its own handle runs on, detached, as a closed handle would let it.
        if (mThread.joinable() && mThread.get_id() == std::this_thread::get_id())
            mThread.detach();
        else
            join();
    }

    // Starts f on a new thread. False when a thread of this object is still joinable or the
    // system could not start one. An exception escaping f ends the process, as an unhandled
    // fault in a thread would; thread bodies report their errors themselves.
    template <class F>
    bool start(F f) {
        if (mThread.joinable()) return false;
        try {
            mThread = std::thread(std::move(f));
        } catch (...) {
            return false;
        }
        return true;
    }
    void join() {
        if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) mThread.join();
    }
    bool joinable() const { return mThread.joinable(); }

private:
    std::thread mThread;
};

// Number of processors the engine may use (at least 1).
unsigned processor_count();

}  // namespace zv::platform
