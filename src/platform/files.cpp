#include "platform/files.h"

#include "platform/codepage.h"
#include "platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace zv::platform {

namespace {

// A folder listed less than this long after its last change may still be changing within the
// file system's time-stamp granularity; a miss in such a listing always re-reads the folder.
constexpr int64_t UNSETTLED_NS = 2'000'000'000;

std::string ascii_lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

int64_t to_ns(const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

struct Listing {
    bool ok = false;  // the folder could be read
    int64_t mtime = 0;
    bool unsettled = false;
    std::vector<std::string> names;
    // Lower-cased name -> indices into names, for the UTF-8 and raw-byte lookups.
    std::unordered_map<std::string, std::vector<uint32_t>> byLower;
    // Lower-cased cp932 form of the non-ASCII names -> indices.
    std::unordered_map<std::string, std::vector<uint32_t>> byLowerCp932;
};

std::mutex g_mutex;  // guards g_root and g_cache
std::string g_root;
std::unordered_map<std::string, std::shared_ptr<const Listing>> g_cache;

std::shared_ptr<const Listing> read_listing(const std::string& folder) {
    auto listing = std::make_shared<Listing>();
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return listing;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return listing;
    listing->ok = true;
    listing->mtime = to_ns(st.st_mtim);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    listing->unsettled = to_ns(now) - listing->mtime < UNSETTLED_NS;
    while (const dirent* e = readdir(dir)) {
        std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        uint32_t index = uint32_t(listing->names.size());
        listing->names.emplace_back(name);
        listing->byLower[ascii_lower(name)].push_back(index);
        bool ascii = true;
        for (unsigned char c : name) ascii = ascii && c < 0x80;
        if (!ascii) listing->byLowerCp932[ascii_lower(utf8_to_cp932(name))].push_back(index);
    }
    closedir(dir);
    return listing;
}

std::shared_ptr<const Listing> get_listing(const std::string& folder, bool reload) {
    if (!reload) {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_cache.find(folder);
        if (it != g_cache.end()) return it->second;
    }
    std::shared_ptr<const Listing> listing = read_listing(folder);  // outside the lock
    std::lock_guard<std::mutex> lock(g_mutex);
    g_cache[folder] = listing;
    return listing;
}

bool listing_stale(const std::string& folder, const Listing& listing) {
    if (listing.unsettled) return true;
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return listing.ok;
    return !listing.ok || to_ns(st.st_mtim) != listing.mtime;
}

// Entry of listing matching want: an exact match first, then one that differs in ASCII case.
const std::string* match_in(const Listing& listing, const std::unordered_map<std::string, std::vector<uint32_t>>& map,
                            const std::string& want) {
    auto it = map.find(ascii_lower(want));
    if (it == map.end()) return nullptr;
    for (uint32_t i : it->second)
        if (listing.names[i] == want) return &listing.names[i];
    return &listing.names[it->second.front()];
}

const std::string* find_entry(const Listing& listing, const std::string& utf8, const std::string& raw) {
    if (!listing.ok) return nullptr;
    if (const std::string* hit = match_in(listing, listing.byLower, utf8)) return hit;
    if (raw != utf8)
        if (const std::string* hit = match_in(listing, listing.byLower, raw)) return hit;
    if (!listing.byLowerCp932.empty())
        if (const std::string* hit = match_in(listing, listing.byLowerCp932, raw)) return hit;
    return nullptr;
}

// Name of the entry of folder that component names, or "" when there is none.
std::string lookup(const std::string& folder, const std::string& component, bool reload) {
    std::string utf8 = cp932_to_utf8(component);
    std::shared_ptr<const Listing> listing = get_listing(folder, reload);
    if (const std::string* hit = find_entry(*listing, utf8, component)) return *hit;
    if (reload || !listing_stale(folder, *listing)) return std::string();
    listing = get_listing(folder, true);
    if (const std::string* hit = find_entry(*listing, utf8, component)) return *hit;
    return std::string();
}

std::string join(const std::string& folder, const std::string& entry) {
    if (!folder.empty() && folder.back() == '/') return folder + entry;
    return folder + "/" + entry;
}

std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A name that starts with a separator starts from the file-system root (a save folder outside the
// game keeps the backslashes scripts see).
std::string base_for(std::string_view name) {
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return "/";
    std::string root;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        root = g_root;
    }
    return root.empty() ? current_folder() : root;
}

bool is_dot(std::string_view c) { return c.empty() || c == "."; }

// Walks name from its base. With keep_last, the last component is not looked up: it is
// returned in *last (UTF-8) and the walk ends at its folder. With create, missing folders
// are made on the way.
bool walk(std::string_view name, bool reload, bool keep_last, bool create, std::string* path, std::string* last) {
    // No file name holds a NUL byte; one would cut the path short in the system calls.
    if (name.find('\0') != std::string_view::npos) return false;
    std::string cur = base_for(name);
    const std::vector<std::string_view> parts = path_components(name);
    size_t end = parts.size();
    if (keep_last) {
        // The last component must be a real name: not empty, ".", "..".
        if (parts.back().empty() || parts.back() == "." || parts.back() == "..") return false;
        --end;
    }
    for (size_t i = 0; i < end; ++i) {
        const std::string c(parts[i]);
        if (is_dot(c)) continue;
        if (c == "..") {
            cur = parent_of(cur);
            continue;
        }
        std::string entry = lookup(cur, c, reload);
        if (entry.empty()) {
            if (!create) return false;
            entry = cp932_to_utf8(c);
            std::string made = join(cur, entry);
            if (mkdir(made.c_str(), 0777) != 0 && errno != EEXIST) return false;
            invalidate_file_cache();
        }
        cur = join(cur, entry);
    }
    if (keep_last) {
        std::string entry = lookup(cur, std::string(parts.back()), reload);
        *last = entry.empty() ? cp932_to_utf8(parts.back()) : entry;
    }
    *path = std::move(cur);
    return true;
}

bool stat_path(const std::string& path, struct stat* st) { return !path.empty() && stat(path.c_str(), st) == 0; }

}  // namespace

void set_game_root(const std::string& folder) {
    std::string root = folder;
    if (!root.empty() && root[0] != '/') root = join(current_folder(), root);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_root = std::move(root);
    g_cache.clear();
}

std::string game_root() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_root;
}

std::string resolve_path(std::string_view name_cp932) {
    std::string path, unused;
    struct stat st {};
    // A miss has already re-read every folder that changed since it was listed.
    if (!walk(name_cp932, false, false, false, &path, &unused)) return std::string();
    if (stat_path(path, &st)) return path;
    // A cached listing named an entry that has gone: walk again with fresh listings.
    if (walk(name_cp932, true, false, false, &path, &unused) && stat_path(path, &st)) return path;
    return std::string();
}

std::string resolve_path_for_write(std::string_view name_cp932, bool create_folders) {
    std::string folder, last;
    if (!walk(name_cp932, false, true, create_folders, &folder, &last)) return std::string();
    struct stat st {};
    if (!stat_path(folder, &st) || !S_ISDIR(st.st_mode)) {
        // A cached listing named a folder that has gone: walk again with fresh listings.
        if (!walk(name_cp932, true, true, create_folders, &folder, &last)) return std::string();
        if (!stat_path(folder, &st) || !S_ISDIR(st.st_mode)) return std::string();
    }
    return join(folder, last);
}

bool file_exists(std::string_view name_cp932) {
    struct stat st {};
    return stat_path(resolve_path(name_cp932), &st) && !S_ISDIR(st.st_mode);
}

bool is_folder(std::string_view name_cp932) {
    struct stat st {};
    return stat_path(resolve_path(name_cp932), &st) && S_ISDIR(st.st_mode);
}

int64_t file_size(std::string_view name_cp932) {
    struct stat st {};
    if (!stat_path(resolve_path(name_cp932), &st) || S_ISDIR(st.st_mode)) return -1;
    return int64_t(st.st_size);
}

int read_file(std::string_view name_cp932, std::vector<uint8_t>* out) {
    return read_disk_file(resolve_path(name_cp932), out);
}

namespace {

// Opens a regular file for reading: 0 with its descriptor and size, -1 when it is missing,
// unreadable or a folder, -4 when it is a pipe or a device. A named pipe would block the open and
// the reads until something writes to it: it is opened without waiting.
int open_regular(const std::string& path, int* fd, uint64_t* size) {
    if (path.empty()) return -1;
    *fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (*fd < 0) return -1;
    struct stat st {};
    if (fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool other = fstat(*fd, &st) == 0 && !S_ISDIR(st.st_mode);
        close(*fd);
        *fd = -1;
        return other ? -4 : -1;
    }
    *size = uint64_t(st.st_size);
    return 0;
}

// Reads up to n bytes at pos; the count read, short at the end of the file or on an error.
size_t read_fully(int fd, uint64_t pos, void* out, size_t n) {
    uint8_t* dst = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, dst + done, n - done, off_t(pos + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += size_t(got);
    }
    return done;
}

}  // namespace

int read_disk_file(const std::string& path, std::vector<uint8_t>* out) {
    if (!out) return -1;
    int fd = -1;
    uint64_t size = 0;
    if (const int r = open_regular(path, &fd, &size); r != 0) return r;
    int result = 0;
    try {
        if (size > out->max_size()) throw std::bad_alloc();
        out->resize(size_t(size));
    } catch (...) {
        out->clear();
        result = -3;
    }
    if (result == 0) {
        const size_t done = read_fully(fd, 0, out->data(), out->size());
        if (done < out->size()) {
            result = -2;  // error, or the file got shorter than its length
            out->resize(done);
        }
    }
    close(fd);
    return result;
}

FileReader::~FileReader() {
    if (mFd >= 0) close(mFd);
}

bool FileReader::open(const std::string& disk_path) {
    if (mFd >= 0) close(mFd);
    mFd = -1;
    mSize = 0;
    return open_regular(disk_path, &mFd, &mSize) == 0;
}

bool FileReader::read_at(uint64_t pos, void* out, size_t n) const {
    if (mFd < 0 || pos > mSize || n > mSize - pos) return false;
    return read_fully(mFd, pos, out, n) == n;
}

namespace {

// Flushes a folder's entries, so a rename made in it survives a power loss.
bool sync_folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// Writes the bytes into a temporary file beside the target, flushes it and renames it over the
// target: a reader (or a crash) sees the old file or the new one, never a mixture. The temporary
// file is made anew and exclusively, never through a link someone left in its place, and the
// rename replaces a link at the target itself rather than writing where it points. `sync_folder`
// also flushes the folder after the rename, so the new name itself is on the disk.
int write_through_temporary(const std::string& path, const void* data, size_t size, bool sync_folder) {
    if (path.empty() || (size > 0 && !data)) return -1;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return -4;
    std::string temp = path + ".zvtmp";
    unlink(temp.c_str());  // a leftover of a write that was cut short, or anything else named so
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    int result = 0;
    while (done < size) {
        ssize_t n = write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result = -2;
            break;
        }
        done += size_t(n);
    }
    if (result == 0 && fsync(fd) != 0) result = -2;
    if (close(fd) != 0 && result == 0) result = -2;
    if (result == 0 && rename(temp.c_str(), path.c_str()) != 0) result = -2;
    if (result != 0) unlink(temp.c_str());
    if (result == 0 && sync_folder && !sync_folder_of(path)) result = -2;
    invalidate_file_cache();
    return result;
}

}  // namespace

int write_file(std::string_view name_cp932, const void* data, size_t size, bool create_folders) {
    return write_through_temporary(resolve_path_for_write(name_cp932, create_folders), data, size, false);
}

int write_file_durably(std::string_view name_cp932, const void* data, size_t size, bool create_folders) {
    return write_through_temporary(resolve_path_for_write(name_cp932, create_folders), data, size, true);
}

int write_disk_file(const std::string& disk_path, const void* data, size_t size) {
    return write_through_temporary(disk_path, data, size, false);
}

std::string resolve_path_partially(std::string_view name_cp932) {
    if (name_cp932.find('\0') != std::string_view::npos) return std::string();
    std::string cur = base_for(name_cp932);
    bool missing = false;
    for (std::string_view part : path_components(name_cp932)) {
        const std::string c(part);
        if (is_dot(c)) continue;
        if (c == "..") {
            cur = parent_of(cur);
            continue;
        }
        std::string entry = missing ? std::string() : lookup(cur, c, false);
        if (entry.empty()) {
            missing = true;
            entry = cp932_to_utf8(c);
        }
        cur = join(cur, entry);
    }
    return cur;
}

std::string real_path(const std::string& disk_path) {
    if (disk_path.empty()) return std::string();
    // The longest part that exists is resolved by the system; the rest cannot hold a link.
    std::string head = disk_path, tail;
    for (;;) {
        if (char* r = ::realpath(head.c_str(), nullptr)) {
            std::string real(r);
            std::free(r);
            return tail.empty() ? real : join(real, tail);
        }
        struct stat st {};
        // A link that leads nowhere is no part that exists: its target is unknown.
        if (lstat(head.c_str(), &st) == 0 || head == "/" || head.find('/') == std::string::npos) return std::string();
        size_t slash = head.rfind('/');
        std::string last = head.substr(slash + 1);
        tail = tail.empty() ? last : last + "/" + tail;
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

bool path_within(const std::string& real, const std::string& real_folder) {
    if (real.empty() || real_folder.empty()) return false;
    if (real_folder == "/") return real[0] == '/';
    if (real.compare(0, real_folder.size(), real_folder) != 0) return false;
    return real.size() == real_folder.size() || real[real_folder.size()] == '/';
}

bool is_link(const std::string& disk_path) {
    struct stat st {};
    return lstat(disk_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_disk_file(const std::string& disk_path) {
    struct stat st {};
    return stat_path(disk_path, &st) && S_ISREG(st.st_mode);
}

bool is_disk_folder(const std::string& disk_path) {
    struct stat st {};
    return stat_path(disk_path, &st) && S_ISDIR(st.st_mode);
}

int64_t disk_file_size(const std::string& disk_path) {
    struct stat st {};
    return stat_path(disk_path, &st) && S_ISREG(st.st_mode) ? int64_t(st.st_size) : -1;
}

bool remove_file(std::string_view name_cp932) {
    std::string path = resolve_path(name_cp932);
    struct stat st {};
    if (!stat_path(path, &st) || S_ISDIR(st.st_mode)) return false;
    bool ok = unlink(path.c_str()) == 0;
    invalidate_file_cache();
    return ok;
}

bool remove_disk_file(const std::string& disk_path) {
    struct stat st {};
    if (disk_path.empty() || lstat(disk_path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    bool ok = unlink(disk_path.c_str()) == 0;
    invalidate_file_cache();
    return ok;
}

bool remove_disk_folder(const std::string& disk_path) {
    bool ok = !disk_path.empty() && rmdir(disk_path.c_str()) == 0;
    invalidate_file_cache();
    return ok;
}

bool create_folder(std::string_view name_cp932) {
    std::string path = resolve_path_for_write(name_cp932, true);
    if (path.empty()) return false;
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
    invalidate_file_cache();
    struct stat st {};
    return stat_path(path, &st) && S_ISDIR(st.st_mode);
}

bool folder_writable(const std::string& disk_folder) {
    std::string probe = disk_folder;
    if (!probe.empty() && probe.back() != '/') probe.push_back('/');
    probe += "iniXXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) return false;
    close(fd);
    unlink(probe.c_str());
    return true;
}

void invalidate_file_cache() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_cache.clear();
}

}  // namespace zv::platform
