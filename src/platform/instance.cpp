#include "platform/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>

namespace zv::platform {

namespace {

// Lock file names keep the readable end of the name; the hash of the whole name keeps two
// names that mangle alike (or are cut alike) apart.
constexpr size_t KEEP_CHARS = 120;

uint32_t fnv1a(std::string_view s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

std::string lock_folder() {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (run && run[0] == '/') {
        struct stat st {};
        if (stat(run, &st) == 0 && S_ISDIR(st.st_mode) && access(run, W_OK) == 0) return run;
    }
    return "/tmp";
}

}  // namespace

std::string InstanceLock::lock_file_path(std::string_view name) {
    std::string mangled;
    mangled.reserve(name.size());
    for (unsigned char c : name) {
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
        mangled.push_back(safe ? char(c) : '_');
    }
    if (mangled.size() > KEEP_CHARS) mangled.erase(0, mangled.size() - KEEP_CHARS);
    static const char HEX[] = "0123456789abcdef";
    uint32_t h = fnv1a(name);
    std::string hash(8, '0');
    for (int i = 7; i >= 0; --i, h >>= 4) hash[size_t(i)] = HEX[h & 15];
    std::string folder = lock_folder();
    if (folder.back() != '/') folder.push_back('/');
    return folder + "zevrin-" + mangled + "-" + hash + ".lock";
}

InstanceLock::~InstanceLock() { release(); }

bool InstanceLock::acquire(std::string_view name) {
    if (held()) {
        if (mName == name) return true;
        release();
    }
    std::string path = lock_file_path(name);
    // Close-on-exec, so that a relaunched engine does not inherit (and keep) the lock.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    mFd = fd;
    mName = std::string(name);
    return true;
}

void InstanceLock::release() {
    if (mFd < 0) return;
    // The file stays: removing it would let a third process lock a fresh file while a second
    // one still holds the old, unlinked one.
    flock(mFd, LOCK_UN);
    close(mFd);
    mFd = -1;
    mName.clear();
}

}  // namespace zv::platform
