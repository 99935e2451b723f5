// Pack archives. At start-up the game folder (and its `pac` subfolder) is scanned for .zpf
// packs, update1..update9 last, or the one pack appended to the executable is taken; every
// index is read into one entry table sorted by name hash. Lookups search that table and read the
// candidate's name from its pack; reads verify the stored bytes by their checksum, repair them
// from the parity record when they can, and unpack zlib entries through the companion library.
//
// Every byte of a pack is outside input: the header, each index entry, each data offset and
// size, and the repair record are checked against the file before they are used.
#include "storage/pack.h"

#include "formats/ascii.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/engine_texts.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/host.h"
#include "formats/bytes.h"
#include "formats/hash.h"
#include "formats/pack_format.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "storage/companions.h"

namespace zv {

namespace {

namespace fs = std::filesystem;

struct Pack {
    std::string path;       // as the folder scan names it: cp932, ASCII lower-cased (.\pac\data.zpf)
    std::string disk_path;  // the file opened (the executable itself for appended packs)
    uint64_t base = 0;      // where the pack starts in that file
    uint32_t count = 0;     // entries, as registered
    bool update = false;
};

// The pack table and the entry table: three parallel arrays sorted together by hash.
struct PackTables {
    std::vector<Pack> packs;
    std::vector<uint32_t> hashes;
    std::vector<uint32_t> pack_of;
    std::vector<uint32_t> name_pos;  // pack-relative position of the stored-length byte
    uint64_t total = 0;
    bool collision = false;
    bool packed_game = false;
    bool appended = false;
};

PackTables g_packs;

// An open pack: positions are pack-relative, every read is checked against the file's end.
class PackFile {
public:
    bool open(const Pack& p) {
        if (!mFile.open(p.disk_path)) return false;
        mBase = p.base;
        mSize = mFile.size() > mBase ? mFile.size() - mBase : 0;
        return true;
    }
    // Bytes of the pack from its base to the end of the file.
    uint64_t size() const { return mSize; }
    bool fits(uint64_t pos, uint64_t n) const { return pos <= mSize && n <= mSize - pos; }

    bool read(uint64_t pos, void* out, size_t n) const { return fits(pos, n) && mFile.read_at(mBase + pos, out, n); }

private:
    platform::FileReader mFile;
    uint64_t mBase = 0;
    uint64_t mSize = 0;
};

// The start-up box for an index that cannot be walked. The pack is named below the text when
// known, so a game with many packs says which one is broken.
void survey_failed(const std::string& pack_path) {
    std::string text = text_cp932(EngineText::PACK_SURVEY_FAILED);
    if (!pack_path.empty()) text += "\n\n[" + pack_path + "]";
    platform::message_box(text, "", platform::MB_SYSTEMMODAL);
}

void not_a_pack(const std::string& pack_path, bool empty) {
    text_box(empty ? EngineText::NOT_A_PACK_EMPTY : EngineText::NOT_A_PACK_SIGNATURE, {pack_path});
}

std::string lowered(std::string s) {
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = uint8_t(s[i]);
        if (platform::is_lead_byte(c)) {
            ++i;
            continue;
        }
        if (c >= 'A' && c <= 'Z') s[i] = char(c + 32);
    }
    return s;
}

// Registers one pack: 0 registered (or skipped: not a pack), -1 error reported, -2 the file
// does not open (reported).
int register_pack(const std::string& path, const std::string& disk_path, uint64_t base) {
    Pack p;
    p.path = path;
    p.disk_path = disk_path;
    p.base = base;
    PackFile f;
    if (!f.open(p)) {
        error_formatted(ERR_PACK_UNOPENABLE, 1, {path});
        return -2;
    }
    uint8_t head[16] = {};
    size_t n = size_t(std::min<uint64_t>(sizeof head, f.size()));
    if (!f.read(0, head, n) || !pack_has_magic(head, n)) {
        // Skipped, but a .zpf that is no pack is a packing mistake the game maker must hear of:
        // the files it should hold are otherwise reported missing one by one.
        if (base == 0 && path.size() >= 4 && iequal_ascii(std::string_view(path).substr(path.size() - 4), ".zpf"))
            not_a_pack(path, n == 0);
        return 0;
    }
    PackHeader h;
    if (!read_pack_header(head, n, &h)) {
        survey_failed(path);
        return -1;
    }
    if (h.version < PACK_MIN_VERSION) {
        error_formatted(ERR_PACK_VERSION, 1, {path});
        return -1;
    }
    g_packs.total += h.count;
    if (g_packs.total > PACK_MAX_ENTRIES) {
        error_formatted(ERR_TOO_MANY_PACK_ENTRIES, 1, {int(PACK_MAX_ENTRIES)});
        return -1;
    }
    if (g_packs.packs.size() >= PACK_MAX_PACKS) {
        error_formatted(ERR_TOO_MANY_PACKS, 1, {int(PACK_MAX_PACKS)});
        return -1;
    }
    p.count = h.count;
    p.update = pack_is_update_name(path);
    g_packs.packs.push_back(std::move(p));
    return 0;
}

struct DirEntry {
    std::string name;  // on disk
    bool folder = false;
};

// A folder's entries, in the order a case-insensitive file system lists them, so pack numbers
// and update slots do not depend on the order the directory happens to return.
bool list_folder(const std::string& disk, std::vector<DirEntry>* out) {
    std::error_code ec;
    fs::directory_iterator it(disk, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        std::error_code e2;
        out->push_back({it->path().filename().string(), it->is_directory(e2)});
    }
    std::sort(out->begin(), out->end(), [](const DirEntry& a, const DirEntry& b) {
        std::string x = lowered(a.name), y = lowered(b.name);
        return x != y ? x < y : a.name < b.name;
    });
    return true;
}

bool ends_with_zpf(const std::string& name) {
    return name.size() >= 4 && iequal_ascii(std::string_view(name).substr(name.size() - 4), ".zpf");
}

// The folder scan: the game folder and its `pac` subfolders; update packs go into their slots.
int discover(const std::string& root) {
    struct Folder {
        std::string disk;  // on-disk path, with a trailing '/'
        std::string path;  // as pack paths name it: "." or ".\pac"
        uint32_t depth;
    };
    std::vector<Folder> folders;
    folders.push_back({root, ".", 1});
    std::array<std::pair<std::string, std::string>, 10> slots;  // path, disk path
    for (size_t i = 0; i < folders.size(); ++i) {
        const Folder cur = folders[i];
        std::vector<DirEntry> entries;
        if (!list_folder(cur.disk, &entries)) continue;
        for (const DirEntry& e : entries) {
            if (e.name == "." || e.name == "..") continue;
            std::string name = lowered(platform::utf8_to_cp932(e.name));
            if (e.folder) {
                if (cur.depth > 1 || !iequal_ascii(e.name, "pac")) continue;
                if (folders.size() >= PACK_MAX_FOLDERS) {
                    error_plain(ERR_TOO_MANY_FOLDERS, 1);
                    return -1;
                }
                if (cur.depth >= PACK_MAX_DEPTH) {
                    error_plain(ERR_FOLDERS_TOO_DEEP, 1);
                    return -1;
                }
                folders.push_back({cur.disk + e.name + "/", cur.path + "\\" + name, cur.depth + 1});
                continue;
            }
            if (!ends_with_zpf(e.name)) continue;
            std::string path = cur.path + "\\" + name;
            int slot = 0;
            if (pack_is_update_name(e.name, &slot)) {
                slots[size_t(slot)] = {path, cur.disk + e.name};
                continue;
            }
            if (register_pack(path, cur.disk + e.name, 0) != 0) return -1;
        }
    }
    for (int s = 1; s <= 9; ++s) {
        if (slots[size_t(s)].first.empty()) continue;
        if (register_pack(slots[size_t(s)].first, slots[size_t(s)].second, 0) != 0) return -1;
    }
    return 0;
}

// Reads a registered pack's header and whole index. 0, or -1 after the error.
int read_pack_index(const Pack& pack, PackHeader* h, std::vector<uint8_t>* index) {
    PackFile f;
    if (!f.open(pack)) {
        error_formatted(ERR_PACK_UNOPENABLE, 1, {pack.path});
        return -1;
    }
    uint8_t head[16];
    if (!f.read(0, head, sizeof head) || !read_pack_header(head, sizeof head, h) || h->count != pack.count ||
        !f.fits(PACK_INDEX_START, h->index_size) || uint64_t(h->index_size) + PACK_INDEX_START > 0xFFFFFFFFull ||
        uint64_t(h->count) * PACK_ENTRY_FIXED > h->index_size) {
        // The pack changed since it was registered, or its index does not fit in the file.
        survey_failed(pack.path);
        return -1;
    }
    try {
        index->resize(h->index_size);
    } catch (const std::bad_alloc&) {
        error_plain(ERR_OUT_OF_MEMORY, 1);
        return -1;
    }
    if (!f.read(PACK_INDEX_START, index->data(), index->size())) {
        survey_failed(pack.path);
        return -1;
    }
    return 0;
}

// The entry table while it is built: the plain names, and the entries by their current hash
// (shadowing changes it) for the duplicate check.
struct TableBuilder {
    std::vector<std::string> names;
    std::unordered_map<uint32_t, std::vector<uint32_t>> by_hash;

    // Adds an entry of pack pn. The same name again is an error, unless the pack is an update
    // pack: then the earlier entry is shadowed. 0 or -1.
    int add(uint32_t pn, bool update, PackIndexEntry& e) {
        const uint32_t me = uint32_t(g_packs.hashes.size());
        if (iequal_ascii(e.name, "zvbin\\zvcfg.zbn")) g_packs.packed_game = true;
        auto found = by_hash.find(e.hash);
        if (found != by_hash.end() && !found->second.empty()) {
            g_packs.collision = true;
            const std::vector<uint32_t> earlier = found->second;
            for (uint32_t other : earlier) {
                if (!iequal_ascii(names[other], e.name)) continue;
                if (!update) {
                    error_formatted(ERR_PACK_ENTRY_DUPLICATED, 0, {e.name});
                    return -1;
                }
                // Shadow the earlier entry: a hash that no lookup of its name can reach.
                uint32_t moved = g_packs.hashes[other] == 0 ? 1 : 0;
                auto& list = by_hash[g_packs.hashes[other]];
                list.erase(std::find(list.begin(), list.end(), other));
                g_packs.hashes[other] = moved;
                by_hash[moved].push_back(other);
            }
        }
        g_packs.hashes.push_back(e.hash);
        g_packs.pack_of.push_back(pn);
        g_packs.name_pos.push_back(uint32_t(PACK_INDEX_START + e.entry_at + 4));
        names.push_back(std::move(e.name));
        by_hash[e.hash].push_back(me);
        return 0;
    }
};

// Sorts the three arrays of the entry table together by hash; entries with equal hashes keep
// table order.
void sort_table_by_hash() {
    const size_t n = g_packs.hashes.size();
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = uint32_t(i);
    std::stable_sort(order.begin(), order.end(),
                     [](uint32_t a, uint32_t b) { return g_packs.hashes[a] < g_packs.hashes[b]; });
    std::vector<uint32_t> hashes(n), pack_of(n), name_pos(n);
    for (size_t i = 0; i < n; ++i) {
        hashes[i] = g_packs.hashes[order[i]];
        pack_of[i] = g_packs.pack_of[order[i]];
        name_pos[i] = g_packs.name_pos[order[i]];
    }
    g_packs.hashes = std::move(hashes);
    g_packs.pack_of = std::move(pack_of);
    g_packs.name_pos = std::move(name_pos);
}

// Reads every registered pack's index in turn and hands each entry to `visit` (pack number, pack,
// entry), which answers 0 to go on, 1 to stop, -1 to fail. An index that cannot be read fails, a
// damaged one with the survey message. 0, or -1.
template <typename Visit>
int walk_index_entries(Visit&& visit) {
    for (uint32_t pn = 0; pn < g_packs.packs.size(); ++pn) {
        const Pack& pack = g_packs.packs[pn];
        PackHeader h;
        std::vector<uint8_t> index;
        if (read_pack_index(pack, &h, &index) != 0) return -1;
        PackIndexReader reader(index.data(), index.size());
        for (uint32_t k = 0; k < h.count; ++k) {
            PackIndexEntry e;
            if (reader.next(&e) != PACK_INDEX_OK) {
                survey_failed(pack.path);
                return -1;
            }
            const int r = visit(pn, pack, e);
            if (r != 0) return r < 0 ? -1 : 0;
        }
    }
    return 0;
}

// Reads every registered pack's index into the entry table, resolving duplicate names: an
// update pack shadows the earlier entry, anywhere else the same name twice is an error.
int build_table() {
    const size_t total = size_t(g_packs.total);
    TableBuilder builder;
    try {
        g_packs.hashes.reserve(total);
        g_packs.pack_of.reserve(total);
        g_packs.name_pos.reserve(total);
        builder.names.reserve(total);
    } catch (const std::bad_alloc&) {
        error_plain(ERR_OUT_OF_MEMORY, 1);
        return -1;
    }
    builder.by_hash.reserve(total);

    if (walk_index_entries([&](uint32_t pn, const Pack& pack, PackIndexEntry& e) {
            return builder.add(pn, pack.update, e) != 0 ? -1 : 0;
        }) != 0)
        return -1;
    sort_table_by_hash();
    return 0;
}

// Compares a candidate's stored name with the requested one (ignoring ASCII case). 1 match,
// 0 no match, -1 the pack cannot be opened or read there.
int check_candidate(size_t i, std::string_view name, FileRequest* req) {
    const Pack& pack = g_packs.packs[g_packs.pack_of[i]];
    PackFile f;
    if (!f.open(pack)) return -1;
    const uint64_t pos = g_packs.name_pos[i];
    uint8_t stored = 0;
    if (!f.read(pos, &stored, 1)) return -1;
    size_t len = pack_decode_length(stored);
    if (len != name.size()) return 0;
    uint8_t buf[256 + 1];
    if (!f.read(pos + 1, buf, len + 1)) return -1;
    if (!iequal_ascii(pack_unscramble_name(buf, len), name)) return 0;
    req->pack = g_packs.pack_of[i];
    req->entry = uint32_t(i);
    req->kind = buf[len];
    req->attribute_pos = pos + 1 + len + 1;
    return 1;
}

template <bool Linear>
int find_entry(FileRequest* req, const char* name) {
    if (!name || g_packs.hashes.empty()) return 0;
    std::string_view n(name);
    uint32_t h = murmur2(n);
    auto visit = [&](size_t i) { return check_candidate(i, n, req); };
    int64_t r = Linear ? pack_search_linear(g_packs.hashes.data(), g_packs.hashes.size(), h, visit)
                       : pack_search_sorted(g_packs.hashes.data(), g_packs.hashes.size(), h, visit);
    if (r >= 0) return 1;
    return r == -2 ? -2 : 0;
}

// The name of entry i as stored (for messages); empty when it cannot be read.
std::string entry_name(const PackFile& f, size_t i) {
    uint8_t stored = 0;
    if (!f.read(g_packs.name_pos[i], &stored, 1)) return {};
    size_t len = pack_decode_length(stored);
    uint8_t buf[256];
    if (!f.read(g_packs.name_pos[i] + 1, buf, len)) return {};
    return pack_unscramble_name(buf, len);
}

// Reads the repair record behind the stored bytes and checks (and repairs) them.
int verify_stored(const PackFile& f, const PackAttributes& a, uint8_t* data, size_t len) {
    if (murmur2(data, len) == a.checksum) return PACK_DATA_GOOD;
    const uint64_t at = a.offset + a.stored;
    uint8_t head[8] = {};
    if (!f.read(at, head, 4)) return PACK_DATA_DAMAGED;
    uint32_t parity_len = load_le32(head);
    if (parity_len == 0 || !f.read(at + 4, head + 4, 4)) return PACK_DATA_DAMAGED;
    uint64_t tail = 0;
    if (!repair_record_tail(parity_len, load_le32(head + 4), len, &tail) || !f.fits(at + 4, tail))
        return PACK_DATA_DAMAGED;
    std::vector<uint8_t> rec;
    try {
        rec.resize(size_t(4 + tail));
    } catch (const std::bad_alloc&) {
        return PACK_DATA_DAMAGED;
    }
    std::memcpy(rec.data(), head, 4);
    if (!f.read(at + 4, rec.data() + 4, size_t(tail))) return PACK_DATA_DAMAGED;
    RepairRecord r;
    if (parse_repair_record(rec.data(), rec.size(), len, &r) != REPAIR_OK) return PACK_DATA_DAMAGED;
    return verify_and_repair(data, len, a.checksum, &r);
}

// Largest unpacked size a zlib stream of c bytes can give (deflate stays below 1032:1).
uint64_t zlib_bound(uint32_t c) { return uint64_t(c) * 1032 + 1024; }

}  // namespace

int open_packs(const std::string& game_folder, bool self_contained, uint64_t appended_base) {
    close_packs();
    g_packs.appended = self_contained;
    int r = 0;
    if (self_contained) {
        // One pack inside the executable; its table path only names it in messages.
        std::string exe = platform::utf8_to_cp932(fs::path(host().exe_path).filename().string());
        r = register_pack(lowered(exe), host().exe_path, appended_base);
        g_packs.packed_game = true;
    } else {
        std::string root = game_folder.empty() ? std::string("./") : game_folder;
        if (root.back() != '/') root.push_back('/');
        r = discover(root);
    }
    if (r != 0 || build_table() != 0) {
        close_packs();
        return -1;
    }
    g_file_hooks.find_in_packs = pack_find;
    g_file_hooks.read_pack_entry = pack_read_entry;
    g_file_hooks.packs_appended = g_packs.appended;
    g_file_hooks.packed_game = g_packs.packed_game;
    return 0;
}

void close_packs() {
    g_packs = PackTables{};
    if (g_file_hooks.find_in_packs == pack_find) g_file_hooks.find_in_packs = nullptr;
    if (g_file_hooks.read_pack_entry == pack_read_entry) g_file_hooks.read_pack_entry = nullptr;
    g_file_hooks.packs_appended = false;
    g_file_hooks.packed_game = false;
}

int pack_find(FileRequest* req, const char* name) { return find_entry<false>(req, name); }
int pack_find_linear(FileRequest* req, const char* name) { return find_entry<true>(req, name); }

int pack_read_entry(FileRequest* req) {
    req->data.clear();
    req->size = 0;
    if (req->pack >= g_packs.packs.size()) {
        error_positioned_formatted(ERR_PACK_UNOPENABLE, 1, {""});
        return -1;
    }
    const Pack& pack = g_packs.packs[req->pack];
    PackFile f;
    if (!f.open(pack)) {
        error_positioned_formatted(ERR_PACK_UNOPENABLE, 1, {pack.path});
        return -1;
    }
    std::string name;
    if (req->entry < g_packs.hashes.size() && g_packs.pack_of[req->entry] == req->pack)
        name = entry_name(f, req->entry);
    auto damaged = [&]() {
        req->data.clear();
        req->size = 0;
        error_positioned_formatted(ERR_PACK_ENTRY_DAMAGED, 1, {pack.path, name});
        return -1;
    };

    uint8_t attr_bytes[PACK_ATTRIBUTE_SIZE];
    PackAttributes a;
    if (!f.read(req->attribute_pos, attr_bytes, sizeof attr_bytes)) return damaged();
    read_pack_attributes(attr_bytes, sizeof attr_bytes, &a);
    if (a.method != PACK_STORED && a.method != PACK_ZLIB) {
        error_positioned_formatted(ERR_PACK_UNOPENABLE, 1, {pack.path});
        return -1;
    }
    // Sizes and offsets that the file cannot hold are damage, not a reason to allocate.
    if (!f.fits(a.offset, a.stored)) return damaged();
    if (a.method == PACK_STORED && a.unpacked != a.stored) return damaged();
    if (a.method == PACK_ZLIB && a.unpacked > zlib_bound(a.stored)) return damaged();
    if (a.unpacked > uint32_t(INT32_MAX)) {
        error_positioned_formatted(ERR_FILE_NO_MEMORY, 1, {name});
        return -1;
    }
    try {
        req->data.resize(a.unpacked);
    } catch (const std::bad_alloc&) {
        error_positioned_formatted(ERR_FILE_NO_MEMORY, 1, {name});
        return -1;
    }

    if (a.method == PACK_STORED) {
        if (!f.read(a.offset, req->data.data(), a.stored)) return damaged();
        if (verify_stored(f, a, req->data.data(), a.stored) == PACK_DATA_DAMAGED) return damaged();
        req->size = int32_t(a.unpacked);
        return 0;
    }

    std::vector<uint8_t> packed;
    try {
        packed.resize(a.stored);
    } catch (const std::bad_alloc&) {
        req->data.clear();
        error_positioned_formatted(ERR_FILE_NO_MEMORY, 1, {name});
        return -1;
    }
    if (!f.read(a.offset, packed.data(), packed.size())) return damaged();
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint32_t out_len = a.unpacked;
        int rc = zlib_uncompress(req->data.data(), &out_len, packed.data(), a.stored);
        // A stream that ends early is as damaged as one that does not decode.
        if (rc == 0 && out_len != a.unpacked) rc = -3;
        if (rc == 0) {
            req->size = int32_t(a.unpacked);
            return 0;
        }
        if (rc == -3) {
            if (attempt == 1) return damaged();
            if (verify_stored(f, a, packed.data(), packed.size()) == PACK_DATA_DAMAGED) return damaged();
            continue;
        }
        req->data.clear();
        if (rc == -5)
            error_positioned_formatted(ERR_UNPACK_BUFFER, 1, {name});
        else if (rc == COMPANION_MISSING)
            error_positioned_formatted(ERR_FILE_UNREADABLE, 1, {name});
        else
            error_positioned_formatted(ERR_UNPACK_NO_MEMORY, 1, {name});
        return -1;
    }
    return damaged();
}

bool packed_game() { return g_packs.packed_game; }

int visit_pack_entry_names(const std::function<bool(const std::string& name)>& visit) {
    return walk_index_entries([&](uint32_t, const Pack&, PackIndexEntry& e) { return visit(e.name) ? 0 : 1; });
}

}  // namespace zv
