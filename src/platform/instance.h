// Single-instance locks: the engine's stand-in for its named mutexes ("zevrin1", one per
// executable path, one per game folder). A lock is a file under $XDG_RUNTIME_DIR (or /tmp)
// held with flock; it is freed when released, when the object dies or when the process ends, and
// its file is removed when it is released.
#pragma once
#include <string>
#include <string_view>

namespace zv::platform {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock named name (any bytes). False when another holder has it or the lock
    // file cannot be made. Acquiring while holding another name releases that one first.
    bool acquire(std::string_view name);
    void release();
    bool held() const { return mFd >= 0; }

    // File that the lock of name uses (for diagnostics and tests).
    static std::string lock_file_path(std::string_view name);

private:
    int mFd = -1;
    std::string mName;
    std::string mPath;
};

}  // namespace zv::platform
