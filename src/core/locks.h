// The engine's locks and idle flags.
//
// Five locks are created first at start-up and destroyed last; before they exist (and after)
// taking one does nothing, so code shared with tools and tests runs without them. The idle flags
// tell the main thread, in engine thread mode, that every other thread is waiting: it takes a
// window message only while all four are set.
#pragma once
#include <cstddef>

namespace zv {

enum class Lock {
    State,         // the pause state, the threads' start and finish reports, the preload state
    FileAccess,    // one file load at a time
    PictureCache,  // the preload queue and the whole picture cache
    Decode,        // one decode request at a time
    Sound,         // the sound requests and records
};
inline constexpr size_t LOCK_COUNT = 5;

enum class Idle {
    EngineThread,  // the engine thread is inside pacing (or a pause wait)
    Workers,       // no compositing worker is busy
    FileLoader,    // the file loader thread waits for a request
    Decoder,       // the decode thread waits for a request
};
inline constexpr size_t IDLE_COUNT = 4;

// Creates and destroys the locks (start-up and shutdown).
void create_engine_locks();
void destroy_engine_locks();
bool engine_locks_exist();

// Holds a lock for its scope once the locks exist.
class ScopedLock {
public:
    explicit ScopedLock(Lock lock);
    ~ScopedLock();
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Lock mLock;
    bool mHeld;
};

void set_idle(Idle flag, bool idle);
bool is_idle(Idle flag);
bool all_idle();

}  // namespace zv
