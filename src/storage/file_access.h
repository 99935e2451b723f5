// The file access layer: every game file is found in one of its sources (picture cache, memory
// file, pack entry, loose file) and loaded whole into a buffer the caller owns.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

enum FileSource : uint8_t { SRC_NONE = 0, SRC_LOOSE = 1, SRC_PACK = 2, SRC_MEMORY = 3, SRC_CACHE = 4 };

enum FileKind : uint8_t {
    FK_OTHER = 0,
    FK_BMP = 1,
    FK_PNG = 2,
    FK_JPEG = 3,
    FK_GIF = 4,
    FK_WAV = 5,
    FK_OGG = 6,
    FK_PSD = 7,
    FK_ZCG = 8,
    FK_EMOTE = 9,
    FK_WEBP = 10,
};

struct FileRequest {
    int32_t size = 0;
    std::vector<uint8_t> data;
    uint8_t source = SRC_NONE;
    uint8_t kind = FK_OTHER;
    uint32_t entry = 0;
    uint32_t pack = 0;
    uint64_t attribute_pos = 0;
    uint32_t memory_index = 0;
    uint32_t cache_group = 0;
    uint32_t cache_slot = 0;
};

// A file handed over in memory at start-up (development runs).
struct MemoryFile {
    std::string name;  // normal form
    std::vector<uint8_t> data;
};
void set_memory_files(std::vector<MemoryFile> files);

// Loads a file: 0, -1 not found or unreadable, -2 no source recorded, -3 no memory.
int load_file(FileRequest* req, const char* name, bool show_errors, bool lookup);
// Finds a file: 4 cache, 3 memory, 2 pack, 1 loose, 0 not found, -2 a pack does not open.
int find_file(FileRequest* req, const char* name, bool want_kind);

enum MediaMode { MEDIA_PICTURE = 0, MEDIA_SOUND = 1, MEDIA_ANY = 9 };
// Finds a picture, sound or any file by script path, probing extensions: 0 found (out_name
// holds the name found), 1 not found, -1 a pack does not open or a bad mode.
// `tried`, when given, receives every name looked for, in order.
int find_media_file(FileRequest* req, std::string* out_name, std::string_view script_path, int mode,
                    std::vector<std::string>* tried = nullptr);

bool loose_file_exists(std::string_view name);
bool is_folder(std::string_view name);
uint8_t kind_of_name(std::string_view name);
bool ends_with(std::string_view name, std::string_view suffix);

// Name normal form helpers (cp932 aware: a lead byte and its trail byte are never changed).
void lower_ascii(std::string& name);
void slashes_to_backslashes(std::string& name);
// The object-path resolver with an empty base folder (slash-separated in and out).
std::string resolve_object_path(std::string_view path);

// Sources that later layers plug in: packs and the picture cache. Each returns true on a hit.
struct FileSourceHooks {
    // Pack lookup: 1 hit (fills req), 0 miss, -2 the pack cannot be opened.
    int (*find_in_packs)(FileRequest* req, const char* name) = nullptr;
    int (*read_pack_entry)(FileRequest* req) = nullptr;
    bool (*find_in_cache)(FileRequest* req, const char* name) = nullptr;
    bool packs_appended = false;  // packs appended to the executable always win
    bool packed_game = false;     // the settings table came from a pack
};
extern FileSourceHooks g_file_hooks;

}  // namespace zv
