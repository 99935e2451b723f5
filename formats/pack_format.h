// The .zpf pack archive as both the engine and zvpack see it: header and index layouts, the
// name scramble byte and the name-length permutation, the stored-data repair record, and the
// entry-table search. Everything here is byte-for-byte shared by the reader and the writer.
//
// Layout of a pack (integers little-endian, offsets relative to the pack's base):
//   header   32 bytes: "ZPF\0", s32 version, u32 entry count, u32 index size, 16 reserved
//   index    entry after entry, each L + 27 bytes:
//              u32 name hash (MurmurHash2, seed 0, of the plain name)
//              u8  stored name length (L through the length permutation)
//              L   name bytes, scrambled
//              u8  file kind code
//              u8  method (0 stored, 1 zlib)   <- the 21-byte attribute block starts here
//              u32 unpacked size U, u32 stored size C, u64 data offset, u32 checksum
//                  (MurmurHash2 of the C stored bytes)
//   data     at each data offset: the C stored bytes, then the repair record
//              u32 parity length P (0: no record, nothing follows)
//              u32 block count N, N x u16 low CRC-32 bits per 1024-byte block, P parity bytes
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/bytes.h"

namespace zv {

inline constexpr char PACK_MAGIC[4] = {'Z', 'P', 'F', '\0'};
inline constexpr size_t PACK_HEADER_SIZE = 32;
inline constexpr size_t PACK_INDEX_START = 32;
// The version zvpack writes, and the oldest one the engine reads.
inline constexpr int32_t PACK_VERSION = 234;
inline constexpr int32_t PACK_MIN_VERSION = 234;

// Index entry: L + PACK_ENTRY_FIXED bytes; the attribute block is the last 21 of them.
inline constexpr size_t PACK_ENTRY_FIXED = 27;
inline constexpr size_t PACK_ATTRIBUTE_SIZE = 21;
// From the stored-length byte to the end of the entry, without the name: length, kind, attributes.
inline constexpr size_t PACK_ENTRY_TAIL = 1 + 1 + PACK_ATTRIBUTE_SIZE;

enum PackMethod : uint8_t { PACK_STORED = 0, PACK_ZLIB = 1 };

// Limits of the engine's entry table.
inline constexpr uint32_t PACK_MAX_PACKS = 100;
inline constexpr uint32_t PACK_MAX_ENTRIES = 200000;
inline constexpr uint32_t PACK_MAX_FOLDERS = 1000;
inline constexpr uint32_t PACK_MAX_DEPTH = 32;

// Repair record: parity over 1024-byte blocks.
inline constexpr uint32_t PACK_REPAIR_BLOCK = 1024;

// Trailer in front of packs appended to the executable: "ZVER", u32 offset of the pack data
// relative to the trailer, u32 preview picture size (screen-saver builds), then (only with a
// preview) u32 unused and the preview BMP.
inline constexpr char PACK_TRAILER_MAGIC[4] = {'Z', 'V', 'E', 'R'};
inline constexpr size_t PACK_TRAILER_SIZE = 12;
inline constexpr size_t PACK_TRAILER_PREVIEW_AT = 16;

// Name scrambling: a stored byte is the complement of the plain byte XORed with this byte.
inline constexpr uint8_t PACK_NAME_SCRAMBLE = 0x6B;

// The name-length permutation: the identity with these pairs exchanged.
inline constexpr uint8_t PACK_LENGTH_EXCHANGES[][2] = {
    {0x03, 0xA7}, {0x09, 0xD8}, {0x11, 0x5C}, {0x1F, 0xE2}, {0x28, 0x93},
    {0x36, 0xC1}, {0x4B, 0x70}, {0x55, 0xFA}, {0x62, 0x8D}, {0x7E, 0xB4},
};

constexpr std::array<uint8_t, 256> make_pack_length_permutation() {
    std::array<uint8_t, 256> q{};
    for (int i = 0; i < 256; ++i) q[size_t(i)] = uint8_t(i);
    for (const auto& pair : PACK_LENGTH_EXCHANGES) {
        uint8_t a = q[pair[0]];
        q[pair[0]] = q[pair[1]];
        q[pair[1]] = a;
    }
    return q;
}
// Q: the stored length byte s reads as Q[255 - s].
inline constexpr std::array<uint8_t, 256> PACK_LENGTH_PERMUTATION = make_pack_length_permutation();

inline uint8_t pack_decode_length(uint8_t stored) { return PACK_LENGTH_PERMUTATION[255 - stored]; }
// The stored byte s for which pack_decode_length(s) == length.
uint8_t pack_encode_length(uint8_t length);

inline uint8_t pack_unscramble(uint8_t stored) { return uint8_t(~stored ^ PACK_NAME_SCRAMBLE); }
inline uint8_t pack_scramble(uint8_t plain) { return uint8_t(~plain ^ PACK_NAME_SCRAMBLE); }
std::string pack_unscramble_name(const uint8_t* stored, size_t len);
std::string pack_scramble_name(std::string_view plain);

// File kind code of a name by its extension (0 when none of the known ones).
uint8_t pack_kind_of_name(std::string_view name);
// True when the file name part of a path (after the last '\' or '/') is update1..update9 with
// the extension .zpf, ignoring case; *slot gets 1..9.
bool pack_is_update_name(std::string_view path, int* slot = nullptr);
// Equal ignoring ASCII case.

// ---- header and index --------------------------------------------------------------------

struct PackHeader {
    int32_t version = PACK_VERSION;
    uint32_t count = 0;
    uint32_t index_size = 0;
};

// True when the first four bytes are the magic.
bool pack_has_magic(const uint8_t* data, size_t size);
// Reads a header (the magic is checked; false when it differs or the bytes are too few).
bool read_pack_header(const uint8_t* data, size_t size, PackHeader* out);
void write_pack_header(ByteWriter& w, const PackHeader& h);

struct PackAttributes {
    uint8_t method = PACK_STORED;
    uint32_t unpacked = 0;  // U
    uint32_t stored = 0;    // C
    uint64_t offset = 0;    // pack-relative position of the stored bytes
    uint32_t checksum = 0;
};
bool read_pack_attributes(const uint8_t* data, size_t size, PackAttributes* out);

struct PackIndexEntry {
    uint32_t hash = 0;
    std::string name;  // plain (unscrambled)
    uint8_t kind = 0;
    PackAttributes attr;
    uint32_t entry_at = 0;  // offset of the entry inside the index
};

enum PackIndexResult {
    PACK_INDEX_OK = 0,
    PACK_INDEX_END = 1,              // no bytes left for another entry's fixed part
    PACK_INDEX_NAME_PAST_END = -1,   // the name would end beyond the index
    PACK_INDEX_ENTRY_PAST_END = -2,  // the kind or attribute bytes would end beyond the index
};

// Walks an index held in memory. next() reads one entry; every read is bounded by the index size.
class PackIndexReader {
public:
    PackIndexReader(const uint8_t* index, size_t size) : mIndex(index), mSize(size) {}
    int next(PackIndexEntry* e);
    size_t pos() const { return mPos; }

private:
    const uint8_t* mIndex;
    size_t mSize;
    size_t mPos = 0;
};

// One entry as written into an index.
void write_pack_index_entry(ByteWriter& w, std::string_view name, uint8_t kind, const PackAttributes& a);
inline size_t pack_index_entry_size(size_t name_len) { return name_len + PACK_ENTRY_FIXED; }

// ---- repair record -----------------------------------------------------------------------

// Low 16 bits of the CRC-32 of one block.
uint16_t pack_block_crc(const uint8_t* block, size_t len);
inline uint32_t pack_block_count(size_t len) { return uint32_t((len + PACK_REPAIR_BLOCK - 1) / PACK_REPAIR_BLOCK); }

// The record that follows stored bytes: with_parity false gives the 4-byte "no record" form.
std::vector<uint8_t> build_repair_record(const uint8_t* data, size_t len, bool with_parity);

// A record read from a pack. parse_repair_record checks that it belongs to data of `len` bytes
// (the block count matches, the parity holds at least one block) and fits in `size` bytes.
struct RepairRecord {
    uint32_t parity_len = 0;
    uint32_t blocks = 0;
    const uint8_t* crcs = nullptr;    // 2 x blocks bytes
    const uint8_t* parity = nullptr;  // parity_len bytes, the first 1024 are used
};
enum RepairParse { REPAIR_OK = 0, REPAIR_NONE = 1, REPAIR_BAD = -1 };
// `size` bytes from the start of the record. REPAIR_NONE: parity length 0 (no record).
int parse_repair_record(const uint8_t* rec, size_t size, size_t len, RepairRecord* out);
// Bytes the record takes after its first word, from its first 8 bytes (0 when P is 0).
// False when those bytes describe a record that cannot belong to data of `len` bytes.
bool repair_record_tail(uint32_t parity_len, uint32_t blocks, size_t len, uint64_t* tail);

enum PackVerify { PACK_DATA_GOOD = 0, PACK_DATA_REPAIRED = 1, PACK_DATA_DAMAGED = -1 };
// Checks data against its checksum and, when it differs and a record is given, repairs the
// damaged blocks in place from the parity (one damaged block per byte column can be repaired).
int verify_and_repair(uint8_t* data, size_t len, uint32_t checksum, const RepairRecord* rec);

// ---- entry table search ------------------------------------------------------------------

// The entry table keeps its hashes sorted ascending. Both searches hand the candidates with an
// equal hash, in table order, to `visit`, which answers 1 (this is the entry), 0 (go on) or -1
// (stop: the candidate cannot be checked). Result: the index of the accepted candidate, -1 when
// there is none, -2 after a stop. The ordered search finds the first equal hash by binary
// search; the linear scan walks the whole table. On the same table both give the same answer.
template <typename Visit>
int64_t pack_search_sorted(const uint32_t* hashes, size_t count, uint32_t hash, Visit&& visit) {
    size_t lo = 0, hi = count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (hashes[mid] < hash)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (size_t i = lo; i < count && hashes[i] == hash; ++i) {
        int r = visit(i);
        if (r > 0) return int64_t(i);
        if (r < 0) return -2;
    }
    return -1;
}

template <typename Visit>
int64_t pack_search_linear(const uint32_t* hashes, size_t count, uint32_t hash, Visit&& visit) {
    for (size_t i = 0; i < count; ++i) {
        if (hashes[i] != hash) continue;
        int r = visit(i);
        if (r > 0) return int64_t(i);
        if (r < 0) return -2;
    }
    return -1;
}

}  // namespace zv
