/*
 * Creates or opens POSIX shared-memory objects named "/" + name, maps each whole for reading and
 * writing, and gives atomic access to 32-bit fields inside. create makes a fresh object, replacing
 * a leftover one of the same name, sizes it and keeps its path so that close also unlinks it. open
 * maps an existing object whose size lies in a given range and keeps no path, so close only unmaps
 * it. Both begin with close(), so one object holds at most one block, and both close the
 * descriptor right after mapping.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>

namespace zv::platform {

namespace {

constexpr size_t NAME_MAX_LENGTH = 200;

// The name becomes the one path component after the leading "/": a '/' would make a nested path
// and a NUL would cut the path short.
bool valid_name(std::string_view name) {
    return !name.empty() && name.size() <= NAME_MAX_LENGTH && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Maps the whole object behind fd; the descriptor is not needed afterwards.
uint8_t* map_whole(int fd, size_t size) {
    // MAP_SHARED lets writes reach the other process that maps the same object.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

}  // namespace

// Only ASCII digits pass: base "X" with suffix "1234" gives "X.1234", while "12a" or a 21-digit
// suffix gives plain "X".
std::string compiler_block_name(std::string_view base, std::string_view suffix) {
    if (suffix.empty() || suffix.size() > 20) return std::string(base);
    for (char c : suffix)
        if (c < '0' || c > '9') return std::string(base);
    return std::string(base) + "." + std::string(suffix);
}

bool SharedMemory::create(std::string_view name, size_t size) {
    close();
    // ftruncate takes an off_t, so a size above its maximum could not be set.
    if (!valid_name(name) || size == 0 || size > size_t(std::numeric_limits<off_t>::max())) return false;
    const std::string path = "/" + std::string(name);
    // O_EXCL guarantees a freshly made object rather than one some other process already filled;
    // mode 0600 limits it to this user.
    int fd = shm_open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Left behind by an engine that did not get to close it: nobody waits on it any more.
        shm_unlink(path.c_str());
        // If another process creates the name between the unlink and this call, O_EXCL fails again
        // and create returns false.
        fd = shm_open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    }
    if (fd < 0) return false;
    // A new object is empty; growing it fills it with zero bytes.
    uint8_t* p = ftruncate(fd, off_t(size)) == 0 ? map_whole(fd, size) : nullptr;
    ::close(fd);
    // Any failure after the object exists removes its name again, so no half-made block is left
    // behind.
    if (!p) {
        shm_unlink(path.c_str());
        return false;
    }
    mData = p;
    mSize = size;
    // Only create sets mName, which is what makes close unlink the blocks this object created and
    // only unmap opened ones.
    mName = path;
    return true;
}

bool SharedMemory::open(std::string_view name, size_t min_size, size_t max_size) {
    close();
    if (!valid_name(name)) return false;
    const std::string path = "/" + std::string(name);
    int fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st {};
    uint8_t* p = nullptr;
    size_t size = 0;
    // An empty object is refused, as is one outside the range: with min 16 and max 1024, a
    // 2048-byte block fails.
    if (fstat(fd, &st) == 0 && st.st_size > 0 && uint64_t(st.st_size) >= min_size && uint64_t(st.st_size) <= max_size) {
        size = size_t(st.st_size);
        p = map_whole(fd, size);
    }
    ::close(fd);
    if (!p) return false;
    mData = p;
    mSize = size;
    return true;
}

void SharedMemory::close() {
    if (mData) munmap(mData, mSize);
    if (!mName.empty()) shm_unlink(mName.c_str());
    mData = nullptr;
    mSize = 0;
    mName.clear();
}

bool SharedMemory::load_u32(size_t offset, uint32_t* value) const {
    // offset > mSize is tested first so that mSize - offset cannot wrap: with mSize 8, offset 4
    // passes and offset 8 fails.
    if (!mData || offset % 4 != 0 || offset > mSize || mSize - offset < 4) return false;
    *value = std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(mData + offset)).load(std::memory_order_acquire);
    return true;
}

bool SharedMemory::store_u32(size_t offset, uint32_t value) {
    if (!mData || offset % 4 != 0 || offset > mSize || mSize - offset < 4) return false;
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(mData + offset)).store(value, std::memory_order_release);
    return true;
}

}  // namespace zv::platform
