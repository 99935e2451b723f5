// zvpack: writes, lists and checks .zpf pack archives and appends packs to the engine binary.
//
//   zvpack create OUT.zpf DIR [--zlib] [--repair] [--version N]
//   zvpack list PACK
//   zvpack verify PACK
//   zvpack embed ENGINE OUT PACK... [--preview BMP]
//
// Update packs are ordinary packs named update1.zpf .. update9.zpf: `create` writes them like
// any other pack, and the engine gives their entries precedence by their file name.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/hash.h"
#include "formats/pack_format.h"
#include "platform/codepage.h"
#include "platform/resources.h"

namespace {

namespace fs = std::filesystem;
using namespace zv;

void usage() {
    std::fprintf(stderr,
                 "usage: zvpack create OUT.zpf DIR [--zlib] [--repair] [--version N]\n"
                 "       zvpack list PACK\n"
                 "       zvpack verify PACK\n"
                 "       zvpack embed ENGINE OUT PACK... [--preview BMP]\n"
                 "Entries are named by their path relative to DIR in the engine's name form\n"
                 "(cp932, ASCII lower case, backslashes). --zlib compresses each entry that gets\n"
                 "smaller, --repair adds a parity record per entry. Update packs are ordinary\n"
                 "packs named update1.zpf .. update9.zpf. `embed` appends the packs (merged into\n"
                 "one) to a copy of the engine behind its trailer and patches the engine's ZV_RES\n"
                 "word; --preview adds the preview picture of a screen-saver build.\n");
}

// ---- text ----------------------------------------------------------------------------------

// A path relative to the pack folder (UTF-8, '/'-separated) in the engine's name form.
bool normal_name(const std::string& utf8, std::string* out) {
    // Converts to cp932 first, then swaps the separators, then lower-cases ASCII A to Z one byte
    // at a time. The byte after a cp932 lead byte is skipped, so a trail byte in the A to Z range
    // stays as it is. For example "Data/BG.png" becomes "data\bg.png". Returns false without
    // touching *out when the name has no exact cp932 form.
    std::string s;
    if (!platform::utf8_to_cp932_exact(utf8, &s)) return false;
    s = platform::with_separators(s, '\\');
    for (size_t i = 0; i < s.size(); ++i) {
        const uint8_t c = uint8_t(s[i]);
        if (platform::is_lead_byte(c)) {
            ++i;
            continue;
        }
        if (c >= 'A' && c <= 'Z') s[i] = char(c + 32);
    }
    *out = s;
    return true;
}

// A stored name for the terminal: UTF-8 when it converts, otherwise with escaped bytes.
std::string printable(const std::string& cp932) {
    // Tries an exact cp932 to UTF-8 conversion first. When that fails, each byte from 0x20 to 0x7E
    // is kept and every other byte is written as \xNN, so a byte 0x82 prints as \x82.
    std::string s;
    if (platform::cp932_to_utf8_exact(cp932, &s)) return s;
    std::string out;
    for (unsigned char c : cp932) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(char(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// Any method byte other than the two known ones prints as unknown; check_entry reports such
// entries as damaged.
const char* method_name(uint8_t m) { return m == PACK_STORED ? "stored" : m == PACK_ZLIB ? "zlib" : "unknown"; }

// ---- files ---------------------------------------------------------------------------------

class InFile {
public:
    // The size is taken once, by seeking to the end. It stays 0 when the open or the seek fails,
    // so every later read of one byte or more fails the fits check.
    explicit InFile(const std::string& path) : mF(std::fopen(path.c_str(), "rb")) {
        if (mF && fseeko(mF, 0, SEEK_END) == 0) mSize = uint64_t(ftello(mF));
    }
    ~InFile() {
        if (mF) std::fclose(mF);
    }
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;
    bool ok() const { return mF != nullptr; }
    uint64_t size() const { return mSize; }
    // Written as n <= size - pos after pos <= size so that pos + n cannot wrap: with a size of
    // 100, pos 90 and n 20, the test is 20 <= 10, which fails.
    bool fits(uint64_t pos, uint64_t n) const { return pos <= mSize && n <= mSize - pos; }
    bool read(uint64_t pos, void* out, size_t n) {
        if (!fits(pos, n)) return false;
        // A zero-length read succeeds without touching the file, so empty entries read as empty
        // buffers.
        if (n == 0) return true;
        return fseeko(mF, off_t(pos), SEEK_SET) == 0 && std::fread(out, 1, n, mF) == n;
    }
    bool read(uint64_t pos, std::vector<uint8_t>* out, size_t n) {
        // The vector is resized only after the bounds check, so a bad offset leaves *out as it
        // was.
        if (!fits(pos, n)) return false;
        out->resize(n);
        return read(pos, out->data(), n);
    }

private:
    FILE* mF;
    uint64_t mSize = 0;
};

// Writes through a temporary file that replaces the target only when everything was written.
class OutFile {
public:
    // All writes go to PATH.tmp, and the target is untouched until commit renames the temporary
    // file over it.
    explicit OutFile(std::string path) : mPath(std::move(path)), mTmp(mPath + ".tmp") {
        mF = std::fopen(mTmp.c_str(), "wb");
    }
    ~OutFile() {
        // mF is still open here only when commit was never reached, for example on an early error
        // return, so the partial temporary file is deleted.
        if (mF) {
            std::fclose(mF);
            std::remove(mTmp.c_str());
        }
    }
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    // mOk turns false on the first short write or failed seek and stays false. Later writes still
    // run, so callers only need to check once, through commit.
    bool ok() const { return mF != nullptr && mOk; }
    void write(const void* p, size_t n) {
        if (mF && n && std::fwrite(p, 1, n, mF) != n) mOk = false;
    }
    void write(const std::vector<uint8_t>& v) { write(v.data(), v.size()); }
    uint64_t tell() { return mF ? uint64_t(ftello(mF)) : 0; }
    void seek(uint64_t pos) {
        if (!mF || fseeko(mF, off_t(pos), SEEK_SET) != 0) mOk = false;
    }
    // Flushes and closes the file, sets the mode on the temporary file, then renames it over the
    // target. A failure at any step deletes the temporary file and returns false. mF is cleared
    // first so the destructor does not close it again.
    bool commit(fs::perms mode = fs::perms(0644)) {
        if (!mF) return false;
        bool good = mOk && std::fflush(mF) == 0;
        good = std::fclose(mF) == 0 && good;
        mF = nullptr;
        std::error_code ec;
        if (good) fs::permissions(mTmp, mode, ec);
        good = good && !ec && std::rename(mTmp.c_str(), mPath.c_str()) == 0;
        if (!good) std::remove(mTmp.c_str());
        return good;
    }

private:
    std::string mPath, mTmp;
    FILE* mF = nullptr;
    bool mOk = true;
};

bool read_whole(const std::string& path, std::vector<uint8_t>* out) {
    // Reads the file at its size as measured at open. A failed open leaves ok() false, so the call
    // fails.
    InFile f(path);
    return f.ok() && f.read(0, out, size_t(f.size()));
}

// ---- reading packs -------------------------------------------------------------------------

struct PackIn {
    PackHeader header;
    std::vector<PackIndexEntry> entries;
};

// Reads and walks a pack's index with the same checks as the engine. Prints the reason and
// returns false when the pack cannot be read.
bool load_index(InFile& f, const std::string& path, PackIn* out) {
    uint8_t head[PACK_HEADER_SIZE] = {};
    // Reads at most PACK_HEADER_SIZE bytes. A file shorter than a header still gets the magic test
    // and a precise message rather than a failed read.
    size_t n = size_t(std::min<uint64_t>(sizeof head, f.size()));
    if (!f.read(0, head, n) || !pack_has_magic(head, n)) {
        std::fprintf(stderr, "zvpack: %s is not a pack (no ZPF magic)\n", path.c_str());
        return false;
    }
    if (!read_pack_header(head, n, &out->header)) {
        std::fprintf(stderr, "zvpack: %s: header cut short\n", path.c_str());
        return false;
    }
    const PackHeader& h = out->header;
    // The index starts at the fixed PACK_INDEX_START and is index_size bytes long. It is checked
    // against the file size before any buffer is allocated for it.
    if (!f.fits(PACK_INDEX_START, h.index_size)) {
        std::fprintf(stderr, "zvpack: %s: the index (%u bytes) runs past the end of the file\n", path.c_str(),
                     h.index_size);
        return false;
    }
    // Each entry needs at least PACK_ENTRY_FIXED bytes, so a count that cannot fit is refused
    // before the reserve below. The product is taken in 64 bits so that a huge count cannot wrap.
    if (uint64_t(h.count) * PACK_ENTRY_FIXED > h.index_size) {
        std::fprintf(stderr, "zvpack: %s: %u entries cannot fit in an index of %u bytes\n", path.c_str(), h.count,
                     h.index_size);
        return false;
    }
    std::vector<uint8_t> index;
    if (!f.read(PACK_INDEX_START, &index, h.index_size)) {
        std::fprintf(stderr, "zvpack: %s: cannot read the index\n", path.c_str());
        return false;
    }
    PackIndexReader r(index.data(), index.size());
    out->entries.reserve(h.count);
    // Exactly count entries are read; any bytes left in the index after the last one are not
    // examined.
    for (uint32_t k = 0; k < h.count; ++k) {
        PackIndexEntry e;
        int rc = r.next(&e);
        if (rc != PACK_INDEX_OK) {
            std::fprintf(stderr, "zvpack: %s: entry %u %s\n", path.c_str(), k,
                         rc == PACK_INDEX_NAME_PAST_END ? "has a name that runs past the index"
                                                        : "runs past the end of the index");
            return false;
        }
        out->entries.push_back(std::move(e));
    }
    return true;
}

// Size of the repair record behind an entry's stored bytes, or false when it does not fit.
bool repair_record_size(InFile& f, const PackIndexEntry& e, uint64_t* size) {
    // The record starts right after the entry's stored bytes and opens with a little-endian 32-bit
    // word. A zero word means the record is that word alone, 4 bytes.
    uint64_t at = e.attr.offset + e.attr.stored;
    uint8_t head[8];
    if (!f.read(at, head, 4)) return false;
    uint32_t p = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    if (p == 0) {
        *size = 4;
        return true;
    }
    // Otherwise a second little-endian word gives the block count, and repair_record_tail works
    // out from the first word, the block count and the stored size how many bytes follow the first
    // word. Every read and the tail are bounds-checked against the file.
    if (!f.read(at + 4, head + 4, 4)) return false;
    uint32_t blocks = uint32_t(head[4]) | uint32_t(head[5]) << 8 | uint32_t(head[6]) << 16 | uint32_t(head[7]) << 24;
    uint64_t tail = 0;
    if (!repair_record_tail(p, blocks, e.attr.stored, &tail) || !f.fits(at + 4, tail)) return false;
    *size = 4 + tail;
    return true;
}

// ---- create --------------------------------------------------------------------------------

struct Source {
    std::string name;  // normal form
    fs::path path;
};

// Builds a pack from every regular file under DIR. It names and checks the files, sorts them,
// reserves space for the header and index, writes each entry's bytes, then seeks back to write the
// header and index. Returns 2 when something cannot be read, compressed or written, and 1 when the
// content cannot form a pack.
int cmd_create(const std::string& out_path, const std::string& dir, bool zlib, bool repair, int32_t version) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        std::fprintf(stderr, "zvpack: %s is not a folder\n", dir.c_str());
        return 2;
    }
    std::vector<Source> sources;
    std::map<std::string, std::string> seen;  // normal name -> the file that gave it
    // Compared against each file so that an output path inside DIR, including an existing pack at
    // that path, is not packed.
    const fs::path out_abs = fs::weakly_canonical(fs::absolute(out_path), ec);
    for (fs::recursive_directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
        if (ec) {
            std::fprintf(stderr, "zvpack: cannot list %s: %s\n", dir.c_str(), ec.message().c_str());
            return 2;
        }
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        if (fs::weakly_canonical(it->path(), e2) == out_abs) continue;  // never pack the pack itself
        std::string rel = fs::relative(it->path(), dir, e2).generic_string();
        std::string name;
        if (!normal_name(rel, &name)) {
            std::fprintf(stderr, "zvpack: %s: the file name has no cp932 form\n", rel.c_str());
            return 1;
        }
        // The limit applies to the cp932 form, so a name of 100 double-byte characters counts as
        // 200 bytes.
        if (name.size() > 255) {
            std::fprintf(stderr, "zvpack: %s: the name is longer than 255 bytes\n", rel.c_str());
            return 1;
        }
        // Two files clash when their normal forms match; for example Title.BMP and title.bmp both
        // become title.bmp. The map keeps the first relative path so that both files can be named
        // in the error.
        auto [at, fresh] = seen.emplace(name, rel);
        if (!fresh) {
            std::fprintf(stderr, "zvpack: %s and %s have the same name in the pack\n", at->second.c_str(), rel.c_str());
            return 1;
        }
        sources.push_back({name, it->path()});
    }
    if (sources.size() > PACK_MAX_ENTRIES) {
        std::fprintf(stderr, "zvpack: %zu files; the engine reads at most %u entries\n", sources.size(),
                     PACK_MAX_ENTRIES);
        return 1;
    }
    // Entries go in byte order of their normal names, so the output does not depend on the order
    // in which the folder is listed.
    std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.name < b.name; });

    // The index size depends only on the name lengths, so it is known before any data is read. The
    // data can then start right after the reserved space.
    uint64_t index_size = 0;
    for (const Source& s : sources) index_size += pack_index_entry_size(s.name.size());
    // Leaving room for PACK_INDEX_START keeps index_size within the header's 32-bit field and
    // keeps the first data offset at or below 0xFFFFFFFF.
    if (index_size > 0xFFFFFFFFull - PACK_INDEX_START) {
        std::fprintf(stderr, "zvpack: the index would be too large\n");
        return 1;
    }

    OutFile out(out_path);
    if (!out.ok()) {
        std::fprintf(stderr, "zvpack: cannot write %s\n", out_path.c_str());
        return 2;
    }
    // Header and index are written last, once every entry's size and offset are known.
    std::vector<uint8_t> placeholder(PACK_INDEX_START + size_t(index_size), 0);
    out.write(placeholder);
    uint64_t at = placeholder.size();

    ByteWriter index;
    for (const Source& s : sources) {
        std::vector<uint8_t> data;
        // Files are read whole and one at a time, so memory peaks at about one file plus its
        // compressed copy.
        if (!read_whole(s.path.string(), &data)) {
            std::fprintf(stderr, "zvpack: cannot read %s\n", s.path.c_str());
            return 2;
        }
        if (data.size() > 0xFFFFFFFFull) {
            std::fprintf(stderr, "zvpack: %s is larger than 4 GB\n", s.path.c_str());
            return 1;
        }
        PackAttributes a;
        a.unpacked = uint32_t(data.size());
        std::vector<uint8_t> packed;
        // Empty files are never compressed, and a compressed result is kept only when it is
        // strictly smaller. For example, a 100-byte file that compresses to 108 bytes stays
        // stored, with unpacked equal to stored.
        if (zlib && !data.empty()) {
            // compressBound sizes the buffer for any input, and compress2 at level 9 lowers len to
            // the bytes actually used.
            uLongf len = compressBound(uLong(data.size()));
            packed.resize(len);
            if (compress2(packed.data(), &len, data.data(), uLong(data.size()), 9) != Z_OK) {
                std::fprintf(stderr, "zvpack: cannot compress %s\n", s.path.c_str());
                return 2;
            }
            packed.resize(len);
            if (packed.size() < data.size()) {
                a.method = PACK_ZLIB;
                data.swap(packed);
            }
        }
        a.stored = uint32_t(data.size());
        a.offset = at;
        // The checksum covers the bytes as stored, which are the compressed bytes for zlib
        // entries. check_entry hashes the same bytes before it unpacks anything.
        a.checksum = murmur2(data.data(), data.size());
        // The record follows the stored bytes whether or not --repair was given, and its length
        // moves the next offset. cmd_list and check_entry treat a record of only 4 bytes as no
        // record.
        std::vector<uint8_t> rec = build_repair_record(data.data(), data.size(), repair);
        out.write(data);
        out.write(rec);
        at += data.size() + rec.size();
        // The index entry is built in the same loop, so the index order matches the data order;
        // the kind comes from the name.
        write_pack_index_entry(index, s.name, pack_kind_of_name(s.name), a);
    }
    ByteWriter head;
    PackHeader h;
    h.version = version;
    h.count = uint32_t(sources.size());
    h.index_size = uint32_t(index_size);
    write_pack_header(head, h);
    // The header and index replace the zero placeholder. Any earlier write failure shows up in
    // commit, which then leaves an existing OUT in place.
    out.seek(0);
    out.write(head.buffer());
    out.write(index.buffer());
    if (!out.commit()) {
        std::fprintf(stderr, "zvpack: cannot write %s\n", out_path.c_str());
        return 2;
    }
    // at now equals the file size, because it counted the placeholder and every entry's data and
    // record.
    std::printf("%s: %zu entries, %llu bytes\n", out_path.c_str(), sources.size(), (unsigned long long)at);
    return 0;
}

// Opens a pack's index: 0, 2 when the file cannot be opened, 1 when the index is unusable
// (both reported).
int open_index(InFile& f, const std::string& path, PackIn* p) {
    if (!f.ok()) {
        std::fprintf(stderr, "zvpack: cannot open %s\n", path.c_str());
        return 2;
    }
    return load_index(f, path, p) ? 0 : 1;
}

// ---- list and verify -----------------------------------------------------------------------

int cmd_list(const std::string& path) {
    InFile f(path);
    PackIn p;
    // A nonzero result from open_index is already reported and becomes the exit code.
    if (int rc = open_index(f, path, &p)) return rc;
    std::printf("# %s: version %d, %u entries, index %u bytes\n", path.c_str(), p.header.version, p.header.count,
                p.header.index_size);
    for (const PackIndexEntry& e : p.entries) {
        uint64_t rec = 0;
        // No repair marker is printed when the record cannot be sized or is the bare 4-byte word.
        bool has_rec = repair_record_size(f, e, &rec) && rec > 4;
        std::printf("%s\tkind=%u\t%s\tsize=%u\tstored=%u\toffset=%llu%s\n", printable(e.name).c_str(), e.kind,
                    method_name(e.attr.method), e.attr.unpacked, e.attr.stored, (unsigned long long)e.attr.offset,
                    has_rec ? "\trepair" : "");
    }
    return 0;
}

// HEALTH_REPAIRS means the stored bytes fail the checksum but the parity restores them. cmd_verify
// counts these apart from damaged entries, and they do not fail the run.
enum Health { HEALTH_GOOD, HEALTH_REPAIRS, HEALTH_DAMAGED };

// Checks one entry as the engine reads it. *why says what is wrong when it is not good.
Health check_entry(InFile& f, const PackIndexEntry& e, std::string* why) {
    // Checks run in order: method, bounds, matching sizes for stored entries, checksum with
    // repair, then a trial unpack for zlib entries. The first failure returns HEALTH_DAMAGED.
    const PackAttributes& a = e.attr;
    if (a.method != PACK_STORED && a.method != PACK_ZLIB) {
        *why = "unknown storage method " + std::to_string(a.method);
        return HEALTH_DAMAGED;
    }
    std::vector<uint8_t> data;
    if (!f.read(a.offset, &data, a.stored)) {
        *why = "the data runs past the end of the pack";
        return HEALTH_DAMAGED;
    }
    if (a.method == PACK_STORED && a.unpacked != a.stored) {
        *why = "stored entry whose sizes differ";
        return HEALTH_DAMAGED;
    }
    Health health = HEALTH_GOOD;
    // Repair happens only in the memory buffer and the pack file is left as it is. The zlib check
    // below unpacks the repaired bytes.
    if (murmur2(data.data(), data.size()) != a.checksum) {
        uint64_t rec_size = 0;
        std::vector<uint8_t> rec;
        RepairRecord r;
        // A record counts as usable only when it is larger than the bare word, reads in full and
        // parses for this entry's size.
        bool have = repair_record_size(f, e, &rec_size) && rec_size > 4 &&
                    f.read(a.offset + a.stored, &rec, size_t(rec_size)) &&
                    parse_repair_record(rec.data(), rec.size(), data.size(), &r) == REPAIR_OK;
        if (!have) {
            *why = "checksum differs, no usable repair record";
            return HEALTH_DAMAGED;
        }
        if (verify_and_repair(data.data(), data.size(), a.checksum, &r) != PACK_DATA_REPAIRED) {
            *why = "checksum differs, more damage than the parity can undo";
            return HEALTH_DAMAGED;
        }
        *why = "checksum differs, the parity restores it";
        health = HEALTH_REPAIRS;
    }
    if (a.method == PACK_ZLIB) {
        // Bounds the unpacked size by the stored size before allocating. With stored 10 the limit
        // is 10 * 1032 + 1024 = 11344, so an unpacked size of 20000 is damaged without a trial
        // unpack.
        if (a.unpacked > uint64_t(a.stored) * 1032 + 1024) {
            *why = "unpacked size larger than its data can hold";
            return HEALTH_DAMAGED;
        }
        // The buffer has at least one byte so that data() is usable for an empty entry. len still
        // starts at unpacked, so the buffer never admits extra output.
        std::vector<uint8_t> plain(std::max<uint32_t>(a.unpacked, 1));
        uLongf len = a.unpacked;
        int rc = uncompress(plain.data(), &len, data.data(), uLong(data.size()));
        // len must come back equal to unpacked, so output that stops short is damaged too.
        if (rc != Z_OK || len != a.unpacked) {
            *why = rc == Z_BUF_ERROR ? "unpacks to more than its size" : "does not unpack to its size";
            return HEALTH_DAMAGED;
        }
    }
    return health;
}

// Checks every entry and returns 1 when any entry is damaged or the version is below
// PACK_MIN_VERSION. Entries that only need repair are printed but still allow a 0 exit.
int cmd_verify(const std::string& path) {
    InFile f(path);
    PackIn p;
    if (int rc = open_index(f, path, &p)) return rc;
    int good = 0, repairs = 0, damaged = 0;
    for (const PackIndexEntry& e : p.entries) {
        std::string why;
        Health h = check_entry(f, e, &why);
        if (h == HEALTH_GOOD) {
            ++good;
        } else if (h == HEALTH_REPAIRS) {
            ++repairs;
            std::printf("damaged: %s (repairs: %s)\n", printable(e.name).c_str(), why.c_str());
        } else {
            ++damaged;
            std::printf("damaged: %s (does not repair: %s)\n", printable(e.name).c_str(), why.c_str());
        }
    }
    bool old = p.header.version < PACK_MIN_VERSION;
    if (old)
        std::printf("version %d: the engine reads version %d and later only\n", p.header.version, PACK_MIN_VERSION);
    std::printf("%s: %zu entries, %d good, %d repairable, %d damaged\n", path.c_str(), p.entries.size(), good, repairs,
                damaged);
    return damaged == 0 && !old ? 0 : 1;
}

// ---- embed ---------------------------------------------------------------------------------

uint32_t get_u32(const std::vector<uint8_t>& v, size_t at) {
    // Little-endian 32-bit read and write at a byte offset; the caller must keep at + 4 within the
    // vector.
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}
void put_u32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
}

// One entry of the merged pack: which input holds its bytes and how many record bytes follow them,
// so that data and record can be copied as one chunk.
struct MergedEntry {
    size_t source;         // which input pack
    PackIndexEntry entry;  // as read; offset rewritten when written
    uint64_t record = 4;   // repair record bytes behind the stored bytes
};

// Copies the engine and points its ZV_RES word at the end of the engine image. It then appends a
// trailer, an optional preview and one pack merged from the inputs. The merged index is built
// first, and each entry's stored bytes and record are then copied verbatim, so checksums and
// parity stay valid under the new offsets.
int cmd_embed(const std::string& engine, const std::string& out_path, const std::vector<std::string>& packs,
              const std::string& preview_path) {
    std::vector<uint8_t> image;
    if (!read_whole(engine, &image)) {
        std::fprintf(stderr, "zvpack: cannot read %s\n", engine.c_str());
        return 2;
    }
    // A negative result means there is no resource block; otherwise it is the block's offset in
    // the image.
    int64_t block = platform::find_resource_block(image.data(), image.size());
    if (block < 0) {
        std::fprintf(stderr, "zvpack: %s has no resource block (not an engine binary)\n", engine.c_str());
        return 1;
    }
    // An engine that already carries packs is cut back to the engine as built.
    size_t word_at = size_t(block) + platform::RESOURCE_ZV_RES_WORD;
    // A word that points inside the image at the trailer magic marks a copy that already has
    // packs. Cutting there makes embed on its own output replace those packs instead of stacking
    // new ones. RESOURCE_NO_PACKS, zero or any other value leaves the image whole.
    uint32_t built = get_u32(image, word_at);
    if (built != platform::RESOURCE_NO_PACKS && built != 0 && built < image.size() && image.size() - built >= 4 &&
        std::memcmp(image.data() + built, PACK_TRAILER_MAGIC, 4) == 0)
        image.resize(built);
    if (image.size() > 0xFFFFFFF0ull) {
        std::fprintf(stderr, "zvpack: %s is too large\n", engine.c_str());
        return 1;
    }
    const uint32_t T = uint32_t(image.size());
    // From here the word holds T, the image size, which is the file offset where the trailer
    // begins.
    put_u32(image, word_at, T);

    std::vector<uint8_t> preview;
    if (!preview_path.empty() && !read_whole(preview_path, &preview)) {
        std::fprintf(stderr, "zvpack: cannot read %s\n", preview_path.c_str());
        return 2;
    }

    // The engine reads exactly one appended pack: merge the inputs, later update packs
    // replacing same-named entries, any other repeated name refused.
    std::vector<std::unique_ptr<InFile>> inputs;
    std::vector<MergedEntry> merged;
    std::map<std::string, size_t> by_name;  // lower-cased name -> index in merged
    int32_t version = PACK_VERSION;
    for (size_t i = 0; i < packs.size(); ++i) {
        // Every input stays open until the end, because the bytes are copied only after the index
        // is written. unique_ptr is needed because InFile cannot be copied or moved.
        inputs.push_back(std::make_unique<InFile>(packs[i]));
        PackIn p;
        if (int rc = open_index(*inputs.back(), packs[i], &p)) return rc;
        InFile& f = *inputs.back();
        if (p.header.version < PACK_MIN_VERSION) {
            std::fprintf(stderr, "zvpack: %s: version %d is older than the engine reads\n", packs[i].c_str(),
                         p.header.version);
            return 1;
        }
        // The merged pack takes the highest version among PACK_VERSION and the inputs.
        version = std::max(version, p.header.version);
        // Whether an input is an update pack depends only on its path, through
        // pack_is_update_name.
        bool update = pack_is_update_name(packs[i]);
        for (PackIndexEntry& e : p.entries) {
            MergedEntry m{i, e, 4};
            // The stored bytes and the repair record must both lie within the input, since they
            // are later copied as one chunk.
            if (!f.fits(e.attr.offset, e.attr.stored) || !repair_record_size(f, e, &m.record)) {
                std::fprintf(stderr, "zvpack: %s: entry %s runs past the end of the pack\n", packs[i].c_str(),
                             printable(e.name).c_str());
                return 1;
            }
            // Names are compared with ASCII A to Z folded to lower case, so Data\X.png and
            // data\x.png count as one name.
            std::string key = e.name;
            for (char& c : key)
                if (c >= 'A' && c <= 'Z') c = char(c + 32);
            auto found = by_name.find(key);
            if (found == by_name.end()) {
                by_name.emplace(key, merged.size());
                merged.push_back(std::move(m));
            } else if (update) {
                merged[found->second] = std::move(m);
            } else {
                std::fprintf(stderr, "zvpack: %s is in more than one pack (only update packs may repeat a name)\n",
                             printable(e.name).c_str());
                return 1;
            }
        }
    }
    if (merged.size() > PACK_MAX_ENTRIES) {
        std::fprintf(stderr, "zvpack: %zu entries; the engine reads at most %u\n", merged.size(), PACK_MAX_ENTRIES);
        return 1;
    }

    // As in cmd_create, the index size comes from the name lengths alone and must leave room for
    // PACK_INDEX_START within 32 bits.
    uint64_t index_size = 0;
    for (const MergedEntry& m : merged) index_size += pack_index_entry_size(m.entry.name.size());
    if (index_size > 0xFFFFFFFFull - PACK_INDEX_START) {
        std::fprintf(stderr, "zvpack: the merged index would be too large\n");
        return 1;
    }

    // The copy may be run as the engine is.
    std::error_code ec;
    const fs::file_status engine_status = fs::status(engine, ec);
    // The permission bits come from the engine file, or are 0755 when its status cannot be read.
    // commit applies them to the temporary file before the rename.
    const fs::perms mode =
        !ec && fs::exists(engine_status) ? engine_status.permissions() & fs::perms::mask : fs::perms(0755);
    OutFile out(out_path);
    if (!out.ok()) {
        std::fprintf(stderr, "zvpack: cannot write %s\n", out_path.c_str());
        return 2;
    }
    out.write(image);
    // The trailer: magic, where the pack starts (relative to the trailer), preview size.
    ByteWriter trailer;
    trailer.bytes(PACK_TRAILER_MAGIC, 4);
    // rel is the distance from the trailer's first byte to the pack's first byte. It is
    // PACK_TRAILER_SIZE without a preview, and PACK_TRAILER_PREVIEW_AT plus the preview length
    // with one, so a 1000-byte preview puts the pack 1000 bytes past PACK_TRAILER_PREVIEW_AT.
    uint32_t rel = preview.empty() ? uint32_t(PACK_TRAILER_SIZE) : uint32_t(PACK_TRAILER_PREVIEW_AT + preview.size());
    trailer.u32(rel);
    trailer.u32(uint32_t(preview.size()));
    if (!preview.empty()) {
        trailer.u32(0);
        trailer.bytes(preview.data(), preview.size());
    }
    out.write(trailer.buffer());

    // The pack itself: offsets are relative to its own start.
    uint64_t at = PACK_INDEX_START + index_size;
    ByteWriter head, index;
    for (MergedEntry& m : merged) {
        PackAttributes a = m.entry.attr;
        a.offset = at;
        write_pack_index_entry(index, m.entry.name, m.entry.kind, a);
        at += a.stored + m.record;
    }
    PackHeader h;
    h.version = version;
    h.count = uint32_t(merged.size());
    h.index_size = uint32_t(index_size);
    write_pack_header(head, h);
    out.write(head.buffer());
    out.write(index.buffer());
    std::vector<uint8_t> chunk;
    // Chunks are copied in the same order the offsets were assigned, so each one lands where its
    // index entry says.
    for (const MergedEntry& m : merged) {
        if (!inputs[m.source]->read(m.entry.attr.offset, &chunk, size_t(m.entry.attr.stored + m.record))) {
            std::fprintf(stderr, "zvpack: cannot read %s\n", packs[m.source].c_str());
            return 2;
        }
        out.write(chunk);
    }
    // Any failed write since the open is reported here, and the target is then left as it was.
    if (!out.commit(mode)) {
        std::fprintf(stderr, "zvpack: cannot write %s\n", out_path.c_str());
        return 2;
    }
    std::printf("%s: engine %u bytes, %zu entries appended\n", out_path.c_str(), T, merged.size());
    return 0;
}

}  // namespace

// The first argument is the command. Options may appear anywhere after it and are accepted for
// every command, though each command uses only its own.
int main(int argc, char** argv) {
    if (argc < 2) {
        usage();
        return 2;
    }
    std::string cmd = argv[1];
    std::vector<std::string> args;
    bool zlib = false, repair = false;
    int32_t version = PACK_VERSION;
    std::string preview;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--zlib") {
            zlib = true;
        } else if (a == "--repair") {
            repair = true;
        } else if (a == "--version" && i + 1 < argc) {
            char* end = nullptr;
            long v = std::strtol(argv[++i], &end, 10);
            // The value must parse completely as a base-10 number that fits in a signed 32-bit
            // integer, so text such as 3x is refused.
            if (!end || *end || v < INT32_MIN || v > INT32_MAX) {
                std::fprintf(stderr, "zvpack: bad version %s\n", argv[i]);
                return 2;
            }
            version = int32_t(v);
        } else if (a == "--preview" && i + 1 < argc) {
            preview = argv[++i];
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            std::fprintf(stderr, "zvpack: unknown option %s\n", a.c_str());
            usage();
            return 2;
        } else {
            args.push_back(a);
        }
    }
    // A command runs only with its exact count of positional arguments. embed needs the engine,
    // the output and at least one pack.
    if (cmd == "create" && args.size() == 2) return cmd_create(args[0], args[1], zlib, repair, version);
    if (cmd == "list" && args.size() == 1) return cmd_list(args[0]);
    if (cmd == "verify" && args.size() == 1) return cmd_verify(args[0]);
    if (cmd == "embed" && args.size() >= 3)
        return cmd_embed(args[0], args[1], std::vector<std::string>(args.begin() + 2, args.end()), preview);
    if (cmd == "-h" || cmd == "--help") {
        usage();
        return 0;
    }
    usage();
    return 2;
}
