/*
 * Encodes and decodes the .zpf name bytes and length byte, reads and writes the header and index
 * entries, and builds, parses and applies the per-entry repair record. write_pack_index_entry
 * emits the byte order that PackIndexReader::next parses, and build_repair_record emits what
 * parse_repair_record checks against the data length. verify_and_repair then uses the block CRCs
 * to find damaged blocks and the column parity to rebuild their bytes.
 */
#include "formats/pack_format.h"

#include "formats/ascii.h"

#include <algorithm>
#include <cstring>

#include "formats/bytes.h"
#include "formats/hash.h"

namespace zv {

// Decoding reads Q[255 - s], so encoding finds the slot i holding the length and returns 255 - i.
// For length 3, the exchange {0x03, 0xA7} puts 3 at slot 0xA7 (167), giving stored byte 88, and
// decoding 88 reads Q[167] back as 3.
uint8_t pack_encode_length(uint8_t length) {
    // Q is built from exchanges, so it is its own inverse, but find the slot rather than rely on it.
    for (int i = 0; i < 256; ++i)
        if (PACK_LENGTH_PERMUTATION[size_t(i)] == length) return uint8_t(255 - i);
    return uint8_t(255 - length);  // unreachable: Q is a permutation
}

std::string pack_unscramble_name(const uint8_t* stored, size_t len) {
    std::string out(len, '\0');
    for (size_t i = 0; i < len; ++i) out[i] = char(pack_unscramble(stored[i]));
    return out;
}

std::string pack_scramble_name(std::string_view plain) {
    std::string out(plain.size(), '\0');
    for (size_t i = 0; i < plain.size(); ++i) out[i] = char(pack_scramble(uint8_t(plain[i])));
    return out;
}

// The first suffix that matches, ignoring ASCII case, wins: "a.PNG" gives 2, and a name ending in
// none of them gives 0.
uint8_t pack_kind_of_name(std::string_view name) {
    static const struct {
        const char* ext;
        uint8_t kind;
    } kinds[] = {
        {".bmp", 1}, {".png", 2}, {".jpg", 3},   {".gif", 4}, {".psd", 7},
        {".zcg", 8}, {".psb", 9}, {".webp", 10}, {".wav", 5}, {".ogg", 6},
    };
    for (const auto& k : kinds) {
        size_t n = std::strlen(k.ext);
        if (name.size() >= n && iequal_ascii(name.substr(name.size() - n), k.ext)) return k.kind;
    }
    return 0;
}

bool pack_is_update_name(std::string_view path, int* slot) {
    size_t cut = path.find_last_of("\\/");
    std::string_view file = cut == std::string_view::npos ? path : path.substr(cut + 1);
    // The eleven characters are "update", one digit and ".zpf": "data\Update3.ZPF" passes with
    // slot 3, while "update0.zpf" fails on the digit check below.
    if (file.size() != 11 || !iequal_ascii(file.substr(0, 6), "update") || !iequal_ascii(file.substr(7), ".zpf"))
        return false;
    char d = file[6];
    if (d < '1' || d > '9') return false;
    if (slot) *slot = d - '0';
    return true;
}

bool pack_has_magic(const uint8_t* data, size_t size) {
    return data && size >= 4 && std::memcmp(data, PACK_MAGIC, 4) == 0;
}

bool read_pack_header(const uint8_t* data, size_t size, PackHeader* out) {
    if (!pack_has_magic(data, size) || size < 16) return false;
    out->version = int32_t(load_le32(data + 4));
    out->count = load_le32(data + 8);
    out->index_size = load_le32(data + 12);
    return true;
}

void write_pack_header(ByteWriter& w, const PackHeader& h) {
    w.bytes(PACK_MAGIC, 4);
    w.s32(h.version);
    w.u32(h.count);
    w.u32(h.index_size);
    w.zeros(16);
}

bool read_pack_attributes(const uint8_t* data, size_t size, PackAttributes* out) {
    ByteReader r(data, size);
    out->method = r.u8();
    out->unpacked = r.u32();
    out->stored = r.u32();
    out->offset = r.u64();
    out->checksum = r.u32();
    return r.ok();
}

int PackIndexReader::next(PackIndexEntry* e) {
    // Hash and stored length come first; an index that ends before them is done.
    if (mSize - mPos < 5) return PACK_INDEX_END;
    const uint8_t* p = mIndex + mPos;
    e->entry_at = uint32_t(mPos);
    e->hash = load_le32(p);
    size_t len = pack_decode_length(p[4]);
    size_t room = mSize - mPos - 5;
    // Neither failure moves mPos, so a further call reports the same error.
    if (len > room) return PACK_INDEX_NAME_PAST_END;
    if (len + 1 + PACK_ATTRIBUTE_SIZE > room) return PACK_INDEX_ENTRY_PAST_END;
    e->name = pack_unscramble_name(p + 5, len);
    e->kind = p[5 + len];
    read_pack_attributes(p + 6 + len, PACK_ATTRIBUTE_SIZE, &e->attr);
    // An entry takes 5 + len + 1 + 21 = len + 27 bytes. With mSize 100 and mPos 60, a 10-byte name
    // needs 32 of the 35 bytes left and moves mPos to 97, and the next call returns
    // PACK_INDEX_END.
    mPos += len + PACK_ENTRY_FIXED;
    return PACK_INDEX_OK;
}

void write_pack_index_entry(ByteWriter& w, std::string_view name, uint8_t kind, const PackAttributes& a) {
    w.u32(murmur2(name));
    w.u8(pack_encode_length(uint8_t(name.size())));
    w.bytes(pack_scramble_name(name));
    w.u8(kind);
    w.u8(a.method);
    w.u32(a.unpacked);
    w.u32(a.stored);
    w.u64(a.offset);
    w.u32(a.checksum);
}

uint16_t pack_block_crc(const uint8_t* block, size_t len) { return uint16_t(crc32(block, len) & 0xFFFF); }

std::vector<uint8_t> build_repair_record(const uint8_t* data, size_t len, bool with_parity) {
    ByteWriter w;
    if (!with_parity) {
        w.u32(0);
        return std::move(w.buffer());
    }
    // For example, 2500 bytes give 3 blocks, the last 452 bytes long, and a record of 8 + 3 x 2 +
    // 1024 = 1038 bytes.
    uint32_t blocks = pack_block_count(len);
    w.u32(PACK_REPAIR_BLOCK);
    w.u32(blocks);
    std::vector<uint8_t> parity(PACK_REPAIR_BLOCK, 0);
    for (uint32_t j = 0; j < blocks; ++j) {
        size_t at = size_t(j) * PACK_REPAIR_BLOCK;
        size_t n = std::min<size_t>(PACK_REPAIR_BLOCK, len - at);
        w.u16(pack_block_crc(data + at, n));
        for (size_t k = 0; k < n; ++k) parity[k] ^= data[at + k];
    }
    w.bytes(parity.data(), parity.size());
    return std::move(w.buffer());
}

bool repair_record_tail(uint32_t parity_len, uint32_t blocks, size_t len, uint64_t* tail) {
    if (parity_len == 0) {
        *tail = 0;
        return true;
    }
    if (parity_len < PACK_REPAIR_BLOCK || blocks != pack_block_count(len)) return false;
    *tail = 4 + uint64_t(blocks) * 2 + parity_len;
    return true;
}

int parse_repair_record(const uint8_t* rec, size_t size, size_t len, RepairRecord* out) {
    if (size < 4) return REPAIR_BAD;
    uint32_t parity_len = load_le32(rec);
    if (parity_len == 0) return REPAIR_NONE;
    if (size < 8) return REPAIR_BAD;
    uint32_t blocks = load_le32(rec + 4);
    uint64_t tail = 0;
    // size is at least 8 here, so size - 4 cannot wrap, and the whole record must lie inside the
    // given bytes.
    if (!repair_record_tail(parity_len, blocks, len, &tail) || tail > size - 4) return REPAIR_BAD;
    out->parity_len = parity_len;
    out->blocks = blocks;
    out->crcs = rec + 8;
    out->parity = rec + 8 + size_t(blocks) * 2;
    return REPAIR_OK;
}

int verify_and_repair(uint8_t* data, size_t len, uint32_t checksum, const RepairRecord* rec) {
    if (murmur2(data, len) == checksum) return PACK_DATA_GOOD;
    if (!rec || rec->parity_len < PACK_REPAIR_BLOCK || rec->blocks != pack_block_count(len)) return PACK_DATA_DAMAGED;
    const size_t B = PACK_REPAIR_BLOCK;
    // S: the parity of the bytes as they are now; where it differs from the stored parity, a
    // damaged block has a wrong byte in that column.
    uint8_t now[PACK_REPAIR_BLOCK] = {};
    for (size_t at = 0; at < len; at += B) {
        size_t n = std::min(B, len - at);
        for (size_t k = 0; k < n; ++k) now[k] ^= data[at + k];
    }
    const size_t blocks = rec->blocks;
    for (size_t j = 0; j < blocks; ++j) {
        size_t at = j * B;
        size_t n = std::min(B, len - at);
        uint16_t want = uint16_t(rec->crcs[2 * j] | rec->crcs[2 * j + 1] << 8);
        if (pack_block_crc(data + at, n) == want) continue;
        for (size_t k = 0; k < n; ++k) {
            if (rec->parity[k] == now[k]) continue;
            uint8_t v = rec->parity[k];
            // Byte k of block j is rebuilt as the stored parity XOR byte k of every other block
            // long enough to have it. With only one damaged block in that column, this gives back
            // its original value.
            for (size_t l = 0; l < blocks; ++l)
                if (l != j && l * B + k < len) v ^= data[l * B + k];
            data[at + k] = v;
        }
    }
    // Only a matching checksum after rewriting counts as repaired, so two damaged blocks in one
    // column leave the result DAMAGED.
    return murmur2(data, len) == checksum ? PACK_DATA_REPAIRED : PACK_DATA_DAMAGED;
}

}  // namespace zv
