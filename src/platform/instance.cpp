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
    // The holder removes its file when it lets go, so a lock taken on a file that has since been
    // removed (or replaced) is no lock: take it again on the file the name has now.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Close-on-exec, so that a relaunched engine does not inherit (and keep) the lock; never
        // through a link someone left in a shared folder.
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return false;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return false;
        }
        struct stat held {
        }, named{};
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            mFd = fd;
            mName = std::string(name);
            mPath = std::move(path);
            return true;
        }
        close(fd);
    }
    return false;
}

void InstanceLock::release() {
    if (mFd < 0) return;
    // Removed while still held: a process that opened it meanwhile finds, once it has the lock,
    // that the name no longer leads to its file and starts again (see acquire).
    unlink(mPath.c_str());
    flock(mFd, LOCK_UN);
    close(mFd);
    mFd = -1;
    mName.clear();
    mPath.clear();
}

}  // namespace zv::platform
