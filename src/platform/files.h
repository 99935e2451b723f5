// Game files on disk.
//
// Game paths inside the engine are cp932 bytes in the normal form of the file access layer:
// relative to the game folder, ASCII lower-cased, backslash-separated. Games are made on
// case-insensitive file systems, so every component is matched against the real directory
// entries ignoring ASCII case: first as the UTF-8 conversion of the cp932 component, then as
// the raw bytes, then against the entry names converted to cp932 (which also finds names
// written with another Japanese mapping, such as U+301C for U+FF5E). An exact match wins over
// a match that differs in case. Folder listings are cached; a miss re-reads a folder that has
// changed since it was listed, and the write helpers below drop the cache themselves. Code
// that writes or removes game files by other means calls invalidate_file_cache().
//
// Returned paths are real on-disk paths (UTF-8 or raw bytes), absolute when the game root is.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform {

// The game folder (an on-disk path); relative names resolve against it. A relative folder is
// taken relative to the current folder at the time of the call. Empty: the current folder.
void set_game_root(const std::string& folder);
std::string game_root();

// Real path of the file or folder named name_cp932, or "" when none exists. Backslashes and
// slashes both separate components; "." and ".." are applied lexically; a name starting with
// '/' or '\\' is resolved from the file-system root.
std::string resolve_path(std::string_view name_cp932);

// Real path under which name_cp932 is (or would be) written: the existing entry when there is
// one, else the resolved parent folder plus the UTF-8 form of the last component. "" when the
// parent folder does not exist (and is not created) or the name has no last component.
std::string resolve_path_for_write(std::string_view name_cp932, bool create_folders = false);

bool file_exists(std::string_view name_cp932);  // exists and is not a folder
bool is_folder(std::string_view name_cp932);
int64_t file_size(std::string_view name_cp932);  // -1 when missing or a folder

// The on-disk path name_cp932 names whether or not it exists: the existing components matched
// as resolve_path() matches them, the missing rest as written (UTF-8). "" for a name with a NUL.
std::string resolve_path_partially(std::string_view name_cp932);

// The path with every symbolic link resolved; for a path whose last components do not exist yet,
// the resolved longest existing part followed by the rest. "" when that cannot be told (a link
// that leads nowhere).
std::string real_path(const std::string& disk_path);
// Whether a real path is real_folder or lies below it.
bool path_within(const std::string& real, const std::string& real_folder);
// Whether the entry itself is a symbolic link.
bool is_link(const std::string& disk_path);
// What an on-disk path names, links followed: a regular file, a folder.
bool is_disk_file(const std::string& disk_path);
bool is_disk_folder(const std::string& disk_path);
// Size of the regular file at an on-disk path; -1 when it is missing or no regular file.
int64_t disk_file_size(const std::string& disk_path);

// Reads the whole file. 0 success, -1 cannot open (missing, a folder, no permission),
// -2 read error or short read, -3 out of memory, -4 not a regular file (a named pipe or a
// device: refused at once instead of waiting on it).
int read_file(std::string_view name_cp932, std::vector<uint8_t>* out);
// read_file() for an on-disk path.
int read_disk_file(const std::string& disk_path, std::vector<uint8_t>* out);

// Writes the whole file through a temporary file and a rename, so a failed write never leaves a
// half-written file in place. The temporary file is created exclusively and never through a
// link. 0 success, -1 cannot create, -2 write error, -4 the target is a pipe, a device or a folder.
int write_file(std::string_view name_cp932, const void* data, size_t size, bool create_folders = false);
// The same, and the folder is flushed after the rename as well, so once it returns 0 the new
// contents survive a power loss; a crash at any moment leaves the old file or the new one
// complete (saved games). Same results.
int write_file_durably(std::string_view name_cp932, const void* data, size_t size, bool create_folders = false);
// write_file() for an on-disk path.
int write_disk_file(const std::string& disk_path, const void* data, size_t size);
// Removes a file (not a folder). True when it existed and is gone.
bool remove_file(std::string_view name_cp932);
// Removes the entry at an on-disk path (a link itself, never what it points to; not a folder).
bool remove_disk_file(const std::string& disk_path);
// Removes an empty folder at an on-disk path.
bool remove_disk_folder(const std::string& disk_path);
// Creates the folder and any missing parents. True when the folder exists afterwards.
bool create_folder(std::string_view name_cp932);

// Whether a new file can be made in the folder at an on-disk path (a probe file is made and
// removed again).
bool folder_writable(const std::string& disk_folder);

// Drops every cached folder listing.
void invalidate_file_cache();

// A regular file opened for reading at any position (packs are read so). A named pipe, a device
// or a folder is refused at once instead of being waited on.
class FileReader {
public:
    FileReader() = default;
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Opens the file at an on-disk path (closing any file open before). False when it is missing,
    // cannot be read or is no regular file.
    bool open(const std::string& disk_path);
    // Size of the open file in bytes (0 when none is open).
    uint64_t size() const { return mSize; }
    // Reads n bytes at pos: true when every one of them was read.
    bool read_at(uint64_t pos, void* out, size_t n) const;

private:
    int mFd = -1;
    uint64_t mSize = 0;
};

}  // namespace zv::platform
