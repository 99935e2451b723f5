/*
 * Finds a named game file in one of its sources and loads its bytes into a FileRequest. find_file
 * tries the cache hook, then the memory files, then packs and loose files in the order
 * loose_first() picks, and records the source in the request. load_file either runs that lookup or
 * trusts a source recorded earlier; loose and pack reads go through run_file_job, which comes back
 * to perform_file_job. find_media_file turns a script path into the normal name form and probes
 * extensions. Both g_file_hooks and g_memory_files are shared by every lookup.
 */
#include "storage/file_access.h"

#include "core/config.h"
#include "core/engine_texts.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/locks.h"
#include "formats/ascii.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "storage/game_paths.h"
#include "storage/loader.h"

namespace zv {

// A null hook makes its source a miss: no cache lookup, no pack hit, and a failed pack read.
FileSourceHooks g_file_hooks;

namespace {

// Searched in order without regard to ASCII case, so of two entries with the same name only the
// first is ever found.
std::vector<MemoryFile> g_memory_files;

// Reads a loose file whole (the file loader's job).
int read_loose(FileRequest* req, const char* name) {
    std::vector<uint8_t> bytes;
    // Each read failure shows its own message but returns -1, so callers cannot tell a memory
    // shortage from an unreadable file.
    int r = platform::read_file(name, &bytes);
    if (r == -1) {
        text_box(EngineText::FILE_UNREADABLE, {name});
        return -1;
    }
    if (r == -4) {
        text_box(EngineText::FILE_NOT_REGULAR, {name});
        return -1;
    }
    if (r == -3) {
        text_box(EngineText::FILE_NO_MEMORY);
        return -1;
    }
    if (r != 0) {
        text_box(EngineText::FILE_READ_ERROR, {name});
        return -1;
    }
    req->size = int32_t(bytes.size());
    req->data = std::move(bytes);
    return 0;
}

// Packs appended to the executable always come before loose files. Otherwise the setting that
// applies depends on whether the settings table came from a pack.
bool loose_first() {
    if (g_file_hooks.packs_appended) return false;
    return (g_file_hooks.packed_game ? g_config.loose_first_packed : g_config.loose_first_dev) != 0;
}

// Whether the last component of a name has an extension (a dot after its first character).
bool has_extension(std::string_view name) {
    // Examples: "bg\\sky.png" has one; ".png" and "a." do not (the dot is first, or nothing
    // follows it); "dir.x\\file" does not, because the dot lies in a folder component.
    const size_t slash = name.find_last_of('\\');
    const size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot + 1 < name.size() &&
           (slash == std::string_view::npos ? dot > 0 : dot > slash + 1);
}

// Index 0 is empty, so a probe setting of 0 (or out of range) tries nothing. Settings 1 to 6 pick
// these extensions.
const char* const PICTURE_EXT[] = {nullptr, ".png", ".bmp", ".jpg", ".gif", ".psb", ".webp"};
const char* const SOUND_EXT[] = {nullptr, ".ogg", ".wav"};

}  // namespace

void set_memory_files(std::vector<MemoryFile> files) { g_memory_files = std::move(files); }

bool loose_file_exists(std::string_view name) { return platform::file_exists(name); }
bool is_folder(std::string_view name) { return platform::is_folder(name); }

bool ends_with(std::string_view name, std::string_view suffix) {
    return name.size() >= suffix.size() && iequal_ascii(name.substr(name.size() - suffix.size()), suffix);
}

uint8_t kind_of_name(std::string_view name) {
    static const std::pair<const char*, uint8_t> kinds[] = {
        {".bmp", FK_BMP}, {".png", FK_PNG}, {".jpg", FK_JPEG},  {".jpeg", FK_JPEG},
        {".gif", FK_GIF}, {".wav", FK_WAV}, {".ogg", FK_OGG},   {".oga", FK_OGG},
        {".psd", FK_PSD}, {".zcg", FK_ZCG}, {".psb", FK_EMOTE}, {".webp", FK_WEBP},
    };
    for (const auto& [ext, kind] : kinds)
        if (ends_with(name, ext)) return kind;
    return FK_OTHER;
}

// The byte after a lead byte is skipped, so a trail byte that looks like 'A'..'Z' is never
// changed.
void lower_ascii(std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = s[i];
        if (platform::is_lead_byte(c)) {
            ++i;
            continue;
        }
        if (c >= 'A' && c <= 'Z') s[i] = char(c + 32);
    }
}

void slashes_to_backslashes(std::string& s) { s = platform::with_separators(s, '\\'); }

// Example: ":/pic/../bg/./sky.png" loses ":/", "pic" is dropped by "..", "." is removed, giving
// "bg/sky.png". A ".." with nothing before it is dropped, a final ".." is kept as written, and
// empty segments from "//" survive.
std::string resolve_object_path(std::string_view path) {
    if (path.find_first_of(".:/") == std::string_view::npos) return std::string(path);
    std::string_view p = path;
    if (p.substr(0, 2) == ":/")
        p.remove_prefix(2);
    else if (!p.empty() && p[0] == ':')
        p.remove_prefix(1);
    if (!p.empty() && p[0] == '/') p.remove_prefix(1);
    std::vector<std::string_view> segments;
    size_t i = 0;
    while (i <= p.size()) {
        size_t end = p.find('/', i);
        bool last = end == std::string_view::npos;
        if (last) end = p.size();
        std::string_view seg = p.substr(i, end - i);
        if (seg == ".") {
            // a one-dot segment is removed
        } else if (seg == ".." && !last) {
            if (!segments.empty()) segments.pop_back();
        } else {
            segments.push_back(seg);
        }
        if (last) break;
        i = end + 1;
    }
    std::string out;
    for (size_t k = 0; k < segments.size(); ++k) {
        if (k) out.push_back('/');
        out.append(segments[k]);
    }
    return out;
}

int find_file(FileRequest* req, const char* name, bool want_kind) {
    // Reset first, so a miss leaves SRC_NONE, and a later load without lookup fails with -2.
    req->source = SRC_NONE;
    req->kind = FK_OTHER;
    if (g_file_hooks.find_in_cache && g_file_hooks.find_in_cache(req, name)) {
        req->source = SRC_CACHE;
        return SRC_CACHE;
    }
    for (size_t i = 0; i < g_memory_files.size(); ++i) {
        if (iequal_ascii(g_memory_files[i].name, name)) {
            req->source = SRC_MEMORY;
            req->memory_index = uint32_t(i);
            return SRC_MEMORY;
        }
    }
    // The zone check comes before the disk check, so a path outside the game and save folders is a
    // miss even when the file exists.
    auto try_loose = [&]() {
        // Loose files come from the folders a game reads, never from elsewhere on the machine.
        if (path_zone(name) == PathZone::outside || !platform::file_exists(name)) return false;
        req->source = SRC_LOOSE;
        if (want_kind) req->kind = kind_of_name(name);
        return true;
    };
    auto try_pack = [&]() -> int {
        if (!g_file_hooks.find_in_packs) return 0;
        int r = g_file_hooks.find_in_packs(req, name);
        if (r > 0) req->source = SRC_PACK;
        return r;
    };
    // With loose files first, a pack that fails to open matters only when the loose file is
    // missing. With packs first, it returns -2 even when a loose file exists.
    if (loose_first()) {
        if (try_loose()) return SRC_LOOSE;
        int r = try_pack();
        return r < 0 ? -2 : r > 0 ? SRC_PACK : 0;
    }
    int r = try_pack();
    if (r < 0) return -2;
    if (r > 0) return SRC_PACK;
    return try_loose() ? SRC_LOOSE : 0;
}

int load_file(FileRequest* req, const char* name, bool show_errors, bool lookup) {
    ScopedLock lock(Lock::FileAccess);  // whole loads, one at a time
    // When lookup is false, the caller must already have filled req->source, for example through
    // find_media_file.
    if (lookup) {
        int f = find_file(req, name, false);
        if (f == 0) {
            if (show_errors) error_positioned_formatted(ERR_FILE_NOT_FOUND, 1, {name});
            return -1;
        }
        if (f < 0) {
            if (show_errors) error_positioned_formatted(ERR_PACK_UNOPENABLE, 1, {name});
            return -1;
        }
    }
    switch (req->source) {
        case SRC_LOOSE: return run_file_job(req, name, 1);
        case SRC_PACK:
            if (!g_file_hooks.read_pack_entry) return -1;
            return run_file_job(req, name, 2);
        case SRC_MEMORY: {
            // Checked again because set_memory_files may replace the list between the find and the
            // load.
            if (req->memory_index >= g_memory_files.size()) return -1;
            const MemoryFile& m = g_memory_files[req->memory_index];
            try {
                req->data = m.data;
            } catch (const std::bad_alloc&) {
                error_positioned_formatted(ERR_FILE_NO_MEMORY, 1, {name});
                return -3;
            }
            req->size = int32_t(req->data.size());
            return 0;
        }
        // Cached pictures are copied out of the cache, not loaded as files, so a request with this
        // source only shows the cache message here.
        case SRC_CACHE: text_box(EngineText::CACHE_READ_ERROR); return -1;
        default: return -2;
    }
}

// The file loader's jobs: 1 reads a loose file, 2 a pack entry; other codes do nothing.
int perform_file_job(FileRequest* req, const char* name, int job) {
    if (job == 1) return read_loose(req, name);
    if (job == 2) {
        if (!g_file_hooks.read_pack_entry) return -1;
        // Any nonzero result from the pack reader becomes -1.
        return g_file_hooks.read_pack_entry(req) == 0 ? 0 : -1;
    }
    return 0;
}

int find_media_file(FileRequest* req, std::string* out_name, std::string_view script_path, int mode,
                    std::vector<std::string>* tried) {
    if (mode != MEDIA_PICTURE && mode != MEDIA_SOUND && mode != MEDIA_ANY) return -1;
    // Gives the normal form used for memory file names and cache names: resolved, ASCII lowered,
    // backslash-separated.
    std::string name = resolve_object_path(platform::with_separators(script_path, '/'));
    lower_ascii(name);
    slashes_to_backslashes(name);

    // Returns 0 on a hit (storing the name), 1 on a miss and -1 when a pack fails to open. Each
    // candidate goes into `tried` before it is looked up.
    auto found = [&](const std::string& candidate) -> int {
        if (tried) tried->push_back(candidate);
        int r = find_file(req, candidate.c_str(), true);
        if (r < 0) return -1;
        if (r == 0) return 1;
        *out_name = candidate;
        return 0;
    };
    // MEDIA_ANY, or a name that already ends in one of the mode's own extensions, gets exactly one
    // lookup and no probing.
    bool own_extension = mode == MEDIA_ANY;
    if (mode == MEDIA_PICTURE)
        for (const char* e : {".bmp", ".png", ".jpg", ".gif", ".psb", ".webp"}) own_extension |= ends_with(name, e);
    if (mode == MEDIA_SOUND)
        for (const char* e : {".wav", ".ogg"}) own_extension |= ends_with(name, e);
    if (own_extension) return found(name);
    // Any other extension the script wrote ("photo.jpeg", "bell.oga") is tried as written first.
    if (has_extension(name)) {
        const int r = found(name);
        // A miss on "photo.jpeg" goes on to the probes, which append to the whole name, so
        // "photo.jpeg.png" and so on.
        if (r <= 0) return r;
    }

    // Example: probe_pictures starting {2, 1, 0, ...} tries "name.bmp" and then "name.png". A
    // value repeated in the list looks the same name up twice.
    const uint8_t* list = mode == MEDIA_PICTURE ? g_config.probe_pictures : g_config.probe_sounds;
    int count = mode == MEDIA_PICTURE ? 7 : 2;
    for (int k = 0; k < count; ++k) {
        uint8_t v = list[k];
        const char* ext = nullptr;
        if (mode == MEDIA_PICTURE && v >= 1 && v <= 6) ext = PICTURE_EXT[v];
        if (mode == MEDIA_SOUND && v >= 1 && v <= 2) ext = SOUND_EXT[v];
        if (!ext) continue;
        int r = found(name + ext);
        if (r <= 0) return r;
    }
    // Every probe missed.
    return 1;
}

}  // namespace zv
