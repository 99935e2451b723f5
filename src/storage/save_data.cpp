// Save data: building records, writing them into saves and reading them back.
#include "storage/save_data.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "formats/bytes.h"
#include "formats/hash.h"
#include "storage/companions.h"

namespace zv::save {

namespace {

constexpr size_t RECORD_HEADER_SIZE = 12;
// A record in a save: its data number, then the header.
constexpr size_t STORED_HEADER_SIZE = 4 + RECORD_HEADER_SIZE;
constexpr size_t INDEX_OFFSET = 16;
// Type, dimension count, eight sizes and the data size.
constexpr uint64_t MAX_VARIABLE_IMAGE = 4 + 4 + 4 * 8 + 4 + uint64_t(MAX_DATA_SIZE);

// How far a payload can expand. Snappy's densest element is a 3-byte copy of 64 bytes and
// deflate's best is 1032 to 1. An unpacked size beyond these cannot be right, and checking it
// first keeps a damaged header from making us allocate gigabytes for a few stored bytes.
constexpr uint64_t SNAPPY_MAX_RATIO = 22;
constexpr uint64_t ZLIB_MAX_RATIO = 1032;

// Picture images are packed hard (they are large and written rarely), the memory saves quickly
// (all 500 go at once).
constexpr int PICTURE_LEVEL = 9;
constexpr int MEMORY_SAVES_LEVEL = 1;

struct RecordHeader {
    uint8_t kind = 0;
    uint16_t var_num = 0;
    uint32_t stored = 0;
    uint32_t unpacked = 0;
};

void put_le32(std::vector<uint8_t>& b, size_t at, uint32_t v) { store_le32(b.data() + at, v); }

void append_header(std::vector<uint8_t>& b, const RecordHeader& h) {
    size_t at = b.size();
    b.resize(at + RECORD_HEADER_SIZE);
    b[at] = h.kind;
    b[at + 1] = 1;
    b[at + 2] = uint8_t(h.var_num);
    b[at + 3] = uint8_t(h.var_num >> 8);
    put_le32(b, at + 4, h.stored);
    put_le32(b, at + 8, h.unpacked);
}

// The sizes of the header written at `at`, filled in once the payload is there.
void patch_sizes(std::vector<uint8_t>& b, size_t at, uint32_t stored, uint32_t unpacked) {
    put_le32(b, at + 4, stored);
    put_le32(b, at + 8, unpacked);
}

RecordHeader read_header(const uint8_t* p) {
    RecordHeader h;
    h.kind = p[0];
    h.var_num = uint16_t(p[2] | p[3] << 8);
    h.stored = load_le32(p + 4);
    h.unpacked = load_le32(p + 8);
    return h;
}

// ---- Compression ---------------------------------------------------------------------------

// Appends `in` Snappy-compressed to `out`; *stored gets the compressed size.
int append_snappy(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, uint32_t* stored) {
    if (in.size() > UINT32_MAX) return COMPRESS_FAILED;
    uint32_t bound = 0;
    if (snappy_compressed_length(uint32_t(in.size()), &bound) != 0) return COMPRESS_FAILED;
    size_t at = out.size();
    out.resize(at + bound);
    uint32_t n = bound;
    if (snappy_compress(in.data(), uint32_t(in.size()), out.data() + at, &n) != 0 || n > bound) {
        out.resize(at);
        return COMPRESS_FAILED;
    }
    out.resize(at + n);
    *stored = n;
    return OK;
}

// Appends n bytes zlib-compressed to `out`. The output is sized at 12/10 of the input plus room
// for the stream's header and check value, more than deflate ever needs.
int append_zlib(const uint8_t* in, size_t n, int level, std::vector<uint8_t>& out, uint32_t* stored) {
    uint64_t bound = uint64_t(n) * 12 / 10 + 64;
    if (n > UINT32_MAX || bound > UINT32_MAX) return COMPRESS_FAILED;
    size_t at = out.size();
    out.resize(at + size_t(bound));
    uint32_t len = uint32_t(bound);
    if (zlib_compress(out.data() + at, &len, in, uint32_t(n), level) != 0 || len > bound) {
        out.resize(at);
        return COMPRESS_FAILED;
    }
    out.resize(at + len);
    *stored = len;
    return OK;
}

int unpack_snappy(const uint8_t* in, uint32_t n, uint32_t want, std::vector<uint8_t>* out) {
    if (uint64_t(want) > uint64_t(n) * SNAPPY_MAX_RATIO) return UNCOMPRESS_SNAPPY;
    out->resize(want);
    uint32_t got = want;
    if (snappy_uncompress(in, n, out->data(), &got) != 0) return UNCOMPRESS_SNAPPY;
    return got == want ? OK : DAMAGED;
}

int unpack_zlib(const uint8_t* in, uint32_t n, uint32_t want, std::vector<uint8_t>* out) {
    if (uint64_t(want) > uint64_t(n) * ZLIB_MAX_RATIO) return UNCOMPRESS_ZLIB;
    out->resize(want);
    uint32_t got = want;
    if (zlib_uncompress(out->data(), &got, in, n) != 0) return UNCOMPRESS_ZLIB;
    return got == want ? OK : DAMAGED;
}

// ---- Variable images -----------------------------------------------------------------------

// Elements a variable of these sizes holds (1 for an element), or UINT64_MAX for a negative size.
// Saturates well above anything that fits the data-size limit.
uint64_t element_count(const std::vector<int32_t>& sizes) {
    uint64_t count = 1;
    for (int32_t s : sizes) {
        if (s < 0) return UINT64_MAX;
        count = std::min<uint64_t>(count * uint64_t(s), uint64_t(MAX_DATA_SIZE) + 1);
    }
    return count;
}

// The data size B of an image, without building it.
uint64_t data_size(const VariableImage& v) {
    switch (v.type) {
        case 1: return uint64_t(v.ints.size()) * 8;
        case 2: return uint64_t(v.reals.size()) * 8;
        case 3: {
            uint64_t b = 0;
            for (const std::string& t : v.texts) b += 4 + t.size();
            return b;
        }
        default: return 0;
    }
}

size_t values_held(const VariableImage& v) {
    return v.type == 1 ? v.ints.size() : v.type == 2 ? v.reals.size() : v.texts.size();
}

// Refuses an image the reader would refuse, with the reader's code.
int check_variable(const VariableImage& v) {
    if (v.type < 1 || v.type > 3 || v.sizes.size() > 8) return BAD_IMAGE;
    if (element_count(v.sizes) != values_held(v)) return DAMAGED;
    if (data_size(v) > MAX_DATA_SIZE) return DATA_TOO_LARGE;
    if (v.type == 3)
        for (const std::string& t : v.texts)
            if (t.size() > MAX_TEXT_LENGTH) return TEXT_TOO_LONG;
    return OK;
}

int parse_texts(ByteReader& r, uint64_t count, uint32_t data, VariableImage* v) {
    // Every element has at least its length, so the count is bounded by the data it sits in.
    if (count * 4 > data) return DAMAGED;
    v->texts.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t len = r.u32();
        if (!r.ok()) return DAMAGED;
        if (len > MAX_TEXT_LENGTH) return TEXT_TOO_LONG;
        const uint8_t* p = r.bytes(len);
        if (p == nullptr) return DAMAGED;
        v->texts.emplace_back(reinterpret_cast<const char*>(p), len);
    }
    return r.remaining() == 0 ? OK : DAMAGED;
}

int parse_variable_image(const uint8_t* p, size_t n, VariableImage* v) {
    *v = VariableImage{};
    ByteReader r(p, n);
    uint32_t type = r.u32();
    uint32_t dims = r.u32();
    if (!r.ok()) return DAMAGED;
    if (type < 1 || type > 3 || dims > 8) return BAD_IMAGE;
    v->type = type;
    for (uint32_t i = 0; i < dims; ++i) v->sizes.push_back(r.s32());
    uint32_t data = r.u32();
    if (!r.ok()) return DAMAGED;
    if (data > MAX_DATA_SIZE) return DATA_TOO_LARGE;
    if (data != r.remaining()) return DAMAGED;
    uint64_t count = element_count(v->sizes);
    if (count == UINT64_MAX) return DAMAGED;
    if (type == 3) return parse_texts(r, count, data, v);
    if (count * 8 != data) return DAMAGED;
    if (type == 1) {
        v->ints.resize(size_t(count));
        for (int64_t& x : v->ints) x = r.s64();
    } else {
        v->reals.resize(size_t(count));
        for (double& x : v->reals) x = r.f64();
    }
    return r.ok() ? OK : DAMAGED;
}

// Builds and compresses one kind-0 header and image (a record, or an entry of a class record).
int append_variable(uint16_t var_num, const VariableImage& v, std::vector<uint8_t>& out, uint32_t* unpacked) {
    if (int rc = check_variable(v); rc != OK) return rc;
    std::vector<uint8_t> image = variable_image_bytes(v);
    size_t at = out.size();
    append_header(out, {KIND_VARIABLE, var_num, 0, uint32_t(image.size())});
    uint32_t stored = 0;
    if (int rc = append_snappy(image, out, &stored); rc != OK) return rc;
    patch_sizes(out, at, stored, uint32_t(image.size()));
    *unpacked = uint32_t(image.size());
    return OK;
}

// ---- Picture images ------------------------------------------------------------------------

int32_t record_int(const std::array<uint8_t, LAYER_RECORD_SIZE>& record, size_t at) {
    return int32_t(load_le32(record.data() + at));
}

int parse_picture_image(const uint8_t* p, size_t n, PictureImage* pic) {
    *pic = PictureImage{};
    ByteReader r(p, n);
    uint32_t record_size = r.u32();
    if (!r.ok()) return DAMAGED;
    if (record_size != LAYER_RECORD_SIZE) return NOT_A_PICTURE;
    uint32_t pixel_size = r.u32();
    const uint8_t* record = r.bytes(LAYER_RECORD_SIZE);
    if (record == nullptr) return DAMAGED;
    std::memcpy(pic->record.data(), record, LAYER_RECORD_SIZE);
    int32_t w = record_int(pic->record, RECORD_WIDTH_OFFSET);
    int32_t h = record_int(pic->record, RECORD_HEIGHT_OFFSET);
    if (w <= 0 || h <= 0 || h > MAX_PICTURE_SIDE) return DAMAGED;
    // w * h fits 62 bits; anything above a quarter of 2^32 cannot match a 32-bit pixel size.
    uint64_t count = uint64_t(w) * uint64_t(h);
    if (count > UINT32_MAX / 4 || count * 4 != pixel_size || r.remaining() != pixel_size) return DAMAGED;
    pic->width = w;
    pic->height = h;
    if (w > MAX_PICTURE_SIDE) return PICTURE_TOO_LARGE;
    pic->pixels.resize(size_t(count));
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(pic->pixels.data(), r.here(), pixel_size);
    } else {
        for (size_t i = 0; i < count; ++i) pic->pixels[i] = load_le32(r.here() + 4 * i);
    }
    return OK;
}

// ---- Saves ---------------------------------------------------------------------------------

uint32_t index_entry(const std::vector<uint8_t>& save, int data_number) {
    return load_le32(save.data() + INDEX_OFFSET + 4 * size_t(data_number - 1));
}

int check_save_header(const std::vector<uint8_t>& save) {
    if (save.size() < 4 || load_le32(save.data()) != MAGIC) return NOT_A_SAVE;
    if (save.size() < 8) return DAMAGED;
    if (load_le32(save.data() + 4) != VERSION) return WRONG_VERSION;
    return save.size() < HEADER_SIZE ? DAMAGED : OK;
}

// A check block at `pos` that lies before `end`: the tag and its own offset.
bool check_block_at(const std::vector<uint8_t>& save, size_t pos, size_t end) {
    return end >= pos && end - pos >= CHECK_BLOCK_SIZE && load_le32(save.data() + pos) == CHECK_TAG &&
           load_le32(save.data() + pos + 4) == pos;
}

// Where the records end: at the check block that ends the save, else at the end.
size_t records_end(const std::vector<uint8_t>& save) {
    return has_check_block(save) ? save.size() - CHECK_BLOCK_SIZE : save.size();
}

int check_save_unguarded(const std::vector<uint8_t>& save, int* bad_number) {
    if (int rc = check_save_header(save); rc != OK) return rc;
    const size_t end = records_end(save);
    if (end != save.size() && crc32(save.data(), end) != load_le32(save.data() + end + 8)) return CHECKSUM;
    // The records one after another, each with its data number and where it starts (in file
    // order, so the starts ascend).
    std::vector<std::pair<uint32_t, uint32_t>> starts;
    size_t pos = HEADER_SIZE;
    while (pos < end) {
        if (check_block_at(save, pos, end)) {
            pos += CHECK_BLOCK_SIZE;  // stale: records were added after it
            continue;
        }
        if (end - pos < STORED_HEADER_SIZE) return DAMAGED;
        const uint32_t d = load_le32(save.data() + pos);
        if (d < 1 || d > uint32_t(DATA_NUMBERS)) {
            if (bad_number != nullptr) *bad_number = int(std::min<uint32_t>(d, INT32_MAX));
            return BAD_DATA_NUMBER;
        }
        const uint64_t next = uint64_t(pos) + STORED_HEADER_SIZE + load_le32(save.data() + pos + 8);
        if (next > end || pos > UINT32_MAX) return DAMAGED;
        starts.emplace_back(uint32_t(pos), d);
        pos = size_t(next);
    }
    for (int d = 1; d <= DATA_NUMBERS; ++d) {
        const uint32_t offset = index_entry(save, d);
        if (offset == 0) continue;
        auto it = std::lower_bound(starts.begin(), starts.end(), std::make_pair(offset, uint32_t(0)));
        if (it == starts.end() || it->first != offset || it->second != uint32_t(d)) return DAMAGED;
    }
    return OK;
}

// Checks the record the index gives for a data number: after the header, holding that data
// number, a known kind, the payload inside the save. Fills *h and the payload's offset.
int locate_record(const std::vector<uint8_t>& save, int data_number, RecordHeader* h, size_t* payload) {
    uint32_t offset = index_entry(save, data_number);
    if (offset == 0) return NO_RECORD;
    if (offset < HEADER_SIZE || uint64_t(offset) + STORED_HEADER_SIZE > save.size()) return DAMAGED;
    if (load_le32(save.data() + offset) != uint32_t(data_number)) return DAMAGED;
    *h = read_header(save.data() + offset + 4);
    if (h->kind > KIND_CLASS) return DAMAGED;
    *payload = size_t(offset) + STORED_HEADER_SIZE;
    return uint64_t(*payload) + h->stored > save.size() ? DAMAGED : OK;
}

int read_variable(const uint8_t* p, const RecordHeader& h, VariableImage* v) {
    if (h.unpacked > MAX_VARIABLE_IMAGE) return DATA_TOO_LARGE;
    std::vector<uint8_t> image;
    if (int rc = unpack_snappy(p, h.stored, h.unpacked, &image); rc != OK) return rc;
    return parse_variable_image(image.data(), image.size(), v);
}

int read_class(const uint8_t* p, const RecordHeader& h, std::vector<std::pair<uint16_t, VariableImage>>* entries) {
    ByteReader r(p, h.stored);
    uint64_t total = 0;
    while (r.remaining() > 0) {
        const uint8_t* head = r.bytes(RECORD_HEADER_SIZE);
        if (head == nullptr) return DAMAGED;
        RecordHeader e = read_header(head);
        const uint8_t* body = r.bytes(e.stored);
        if (e.kind != KIND_VARIABLE || body == nullptr) return DAMAGED;
        entries->emplace_back(e.var_num, VariableImage{});
        if (int rc = read_variable(body, e, &entries->back().second); rc != OK) return rc;
        total += e.unpacked;
    }
    return total == h.unpacked ? OK : DAMAGED;
}

int read_picture(const uint8_t* p, const RecordHeader& h, PictureImage* pic) {
    std::vector<uint8_t> image;
    if (int rc = unpack_zlib(p, h.stored, h.unpacked, &image); rc != OK) return rc;
    return parse_picture_image(image.data(), image.size(), pic);
}

int unpack_memory_saves(const uint8_t* p, const RecordHeader& h,
                        std::array<std::vector<uint8_t>, MEMORY_SAVES>* saves) {
    if (h.kind != KIND_VARIABLE) return DAMAGED;
    ByteReader r(p, h.stored);
    for (std::vector<uint8_t>& save : *saves) {
        uint32_t unpacked = r.u32();
        uint32_t stored = r.u32();
        if (!r.ok()) return DAMAGED;
        // An empty memory save is only its two sizes.
        if (unpacked == 0) continue;
        const uint8_t* body = r.bytes(stored);
        if (body == nullptr) return DAMAGED;
        if (int rc = unpack_zlib(body, stored, unpacked, &save); rc != OK) return rc;
    }
    return OK;
}

// All 500 memory saves are replaced, by empty ones when the record is faulty.
int read_memory_saves(const uint8_t* p, const RecordHeader& h, std::array<std::vector<uint8_t>, MEMORY_SAVES>* saves) {
    for (std::vector<uint8_t>& save : *saves)
        if (save.capacity() > 0) std::vector<uint8_t>().swap(save);
    int rc = unpack_memory_saves(p, h, saves);
    if (rc != OK)
        for (std::vector<uint8_t>& save : *saves) std::vector<uint8_t>().swap(save);
    return rc;
}

// Empties a loaded record in place, all but the memory saves: only data number 1024 writes those
// (all 500 of them), and callers that read many records into one should not pay for 500 buffers
// each time.
void reset(LoadedRecord* out) {
    out->kind = KIND_VARIABLE;
    out->var_num = 0;
    out->var = VariableImage{};
    out->pic.record.fill(0);
    out->pic.width = out->pic.height = 0;
    out->pic.pixels.clear();
    out->entries.clear();
}

int read_record_unguarded(const std::vector<uint8_t>& save, int data_number, LoadedRecord* out) {
    if (int rc = check_save_unguarded(save, nullptr); rc != OK) return rc;
    if (data_number < 1 || data_number > DATA_NUMBERS) return BAD_DATA_NUMBER;
    RecordHeader h;
    size_t at = 0;
    if (int rc = locate_record(save, data_number, &h, &at); rc != OK) return rc;
    const uint8_t* p = save.data() + at;
    out->kind = RecordKind(h.kind);
    out->var_num = h.var_num;
    if (data_number == DATA_NUMBERS) return read_memory_saves(p, h, &out->packed);
    switch (h.kind) {
        case KIND_VARIABLE: return read_variable(p, h, &out->var);
        case KIND_PICTURE: return read_picture(p, h, &out->pic);
        default: return read_class(p, h, &out->entries);
    }
}

// ---- Writing saves -------------------------------------------------------------------------

// What write_save is putting together: the bytes and the index.
struct SaveBuilder {
    std::vector<uint8_t> bytes;
    std::array<uint32_t, DATA_NUMBERS> index{};

    // Adds a record (data number and the header and payload) at the end. Offsets are 32-bit, so
    // a save cannot grow past 4 GiB.
    int add(int data_number, const std::vector<uint8_t>& record) {
        if (bytes.size() + 4 + record.size() > UINT32_MAX) return NO_MEMORY;
        index[size_t(data_number - 1)] = uint32_t(bytes.size());
        size_t at = bytes.size();
        bytes.resize(at + 4);
        put_le32(bytes, at, uint32_t(data_number));
        bytes.insert(bytes.end(), record.begin(), record.end());
        return OK;
    }

    // Count (the records the index names), 1024 and the index, then the check block over all of
    // it.
    int finish() {
        if (bytes.size() > UINT32_MAX) return NO_MEMORY;
        const auto count = std::count_if(index.begin(), index.end(), [](uint32_t at) { return at != 0; });
        put_le32(bytes, 8, uint32_t(count));
        put_le32(bytes, 12, DATA_NUMBERS);
        for (size_t i = 0; i < index.size(); ++i) put_le32(bytes, INDEX_OFFSET + 4 * i, index[i]);
        const size_t at = bytes.size();
        const uint32_t crc = crc32(bytes.data(), at);
        bytes.resize(at + CHECK_BLOCK_SIZE);
        put_le32(bytes, at, CHECK_TAG);
        put_le32(bytes, at + 4, uint32_t(at));
        put_le32(bytes, at + 8, crc);
        return OK;
    }
};

// The pending data numbers that go into this save.
std::vector<int> pending_numbers(const Pending& pending, int max_data_number) {
    std::vector<int> numbers;
    for (int d = 1; d <= std::min(max_data_number, DATA_NUMBERS); ++d)
        if (!pending[size_t(d - 1)].empty()) numbers.push_back(d);
    return numbers;
}

int append_pending(SaveBuilder& b, const Pending& pending, const std::vector<int>& numbers,
                   const std::vector<bool>& skip) {
    for (int d : numbers) {
        if (skip[size_t(d - 1)]) continue;
        if (int rc = b.add(d, pending[size_t(d - 1)]); rc != OK) return rc;
    }
    return OK;
}

// Copies the records of a checked save in file order up to `last`, the pending ones replaced
// (*replaced marks those) and stale check blocks left out.
int copy_records(const std::vector<uint8_t>& existing, size_t last, const Pending& pending,
                 const std::vector<bool>& wanted, SaveBuilder& b, std::vector<bool>* replaced) {
    size_t pos = HEADER_SIZE;
    while (pos < last) {
        if (check_block_at(existing, pos, last)) {
            pos += CHECK_BLOCK_SIZE;
            continue;
        }
        // check_save has seen every record fit; these tests only keep this walk safe on its own.
        if (last - pos < STORED_HEADER_SIZE) return DAMAGED;
        uint32_t d = load_le32(existing.data() + pos);
        uint64_t end = uint64_t(pos) + STORED_HEADER_SIZE + load_le32(existing.data() + pos + 8);
        if (d < 1 || d > uint32_t(DATA_NUMBERS)) return BAD_DATA_NUMBER;
        if (end > last) return DAMAGED;
        int rc = OK;
        if (!wanted[d - 1]) {
            std::vector<uint8_t> record(existing.begin() + long(pos) + 4, existing.begin() + long(end));
            rc = b.add(int(d), record);
        } else if (!(*replaced)[d - 1]) {
            // A second copy of a replaced record is stale and dropped.
            rc = b.add(int(d), pending[d - 1]);
            (*replaced)[d - 1] = true;
        }
        if (rc != OK) return rc;
        pos = size_t(end);
    }
    return OK;
}

int write_save_unguarded(const std::vector<uint8_t>& existing, const Pending& pending, int max_data_number,
                         std::vector<uint8_t>* out, int* bad_number) {
    std::vector<int> numbers = pending_numbers(pending, max_data_number);
    std::vector<bool> wanted(DATA_NUMBERS, false), done(DATA_NUMBERS, false);
    for (int d : numbers) {
        if (pending[size_t(d - 1)].size() < RECORD_HEADER_SIZE) return DAMAGED;
        wanted[size_t(d - 1)] = true;
    }
    SaveBuilder b;
    if (existing.empty()) {
        b.bytes.assign(HEADER_SIZE, 0);
        put_le32(b.bytes, 0, MAGIC);
        put_le32(b.bytes, 4, VERSION);
    } else {
        if (int rc = check_save_unguarded(existing, bad_number); rc != OK) return rc;
        const size_t last = records_end(existing);
        bool rewrite = std::any_of(numbers.begin(), numbers.end(), [&](int d) { return index_entry(existing, d); });
        if (rewrite) {
            // The first 16 bytes stay; the index is rebuilt from the records as they are copied.
            b.bytes.assign(existing.begin(), existing.begin() + 16);
            b.bytes.resize(HEADER_SIZE, 0);
            if (int rc = copy_records(existing, last, pending, wanted, b, &done); rc != OK) return rc;
        } else {
            b.bytes.assign(existing.begin(), existing.begin() + long(last));
            for (int d = 1; d <= DATA_NUMBERS; ++d) b.index[size_t(d - 1)] = index_entry(existing, d);
        }
    }
    if (int rc = append_pending(b, pending, numbers, done); rc != OK) return rc;
    if (int rc = b.finish(); rc != OK) return rc;
    *out = std::move(b.bytes);
    return OK;
}

}  // namespace

// ---- Images and records --------------------------------------------------------------------

std::vector<uint8_t> variable_image_bytes(const VariableImage& v) {
    ByteWriter w;
    w.u32(v.type);
    w.u32(uint32_t(v.sizes.size()));
    for (int32_t s : v.sizes) w.s32(s);
    w.u32(uint32_t(data_size(v)));
    if (v.type == 1) {
        for (int64_t x : v.ints) w.s64(x);
    } else if (v.type == 2) {
        for (double x : v.reals) w.f64(x);
    } else if (v.type == 3) {
        for (const std::string& t : v.texts) {
            w.u32(uint32_t(t.size()));
            w.bytes(t);
        }
    }
    return std::move(w.buffer());
}

std::vector<uint8_t> picture_image_bytes(const PictureImage& p) {
    const size_t count = p.pixels.size();
    std::vector<uint8_t> b(8 + LAYER_RECORD_SIZE + 4 * count);
    put_le32(b, 0, LAYER_RECORD_SIZE);
    put_le32(b, 4, uint32_t(uint64_t(uint32_t(p.width)) * 4 * uint32_t(p.height)));
    std::memcpy(b.data() + 8, p.record.data(), LAYER_RECORD_SIZE);
    put_le32(b, 8 + RECORD_WIDTH_OFFSET, uint32_t(p.width));
    put_le32(b, 8 + RECORD_HEIGHT_OFFSET, uint32_t(p.height));
    uint8_t* px = b.data() + 8 + LAYER_RECORD_SIZE;
    if constexpr (std::endian::native == std::endian::little) {
        if (count > 0) std::memcpy(px, p.pixels.data(), 4 * count);
    } else {
        for (size_t i = 0; i < count; ++i) store_le32(px + 4 * i, p.pixels[i]);
    }
    return b;
}

int make_variable_record(uint16_t var_num, const VariableImage& v, std::vector<uint8_t>* out) {
    try {
        std::vector<uint8_t> record;
        uint32_t unpacked = 0;
        if (int rc = append_variable(var_num, v, record, &unpacked); rc != OK) return rc;
        *out = std::move(record);
        return OK;
    } catch (const std::bad_alloc&) {
        return NO_MEMORY;
    }
}

int make_picture_record(const PictureImage& p, std::vector<uint8_t>* out) {
    if (p.width <= 0 || p.height <= 0 || p.height > MAX_PICTURE_SIDE) return DAMAGED;
    if (p.width > MAX_PICTURE_SIDE) return PICTURE_TOO_LARGE;
    if (p.pixels.size() != size_t(p.width) * size_t(p.height)) return DAMAGED;
    try {
        std::vector<uint8_t> image = picture_image_bytes(p);
        std::vector<uint8_t> record;
        append_header(record, {KIND_PICTURE, 0, 0, uint32_t(image.size())});
        uint32_t stored = 0;
        if (int rc = append_zlib(image.data(), image.size(), PICTURE_LEVEL, record, &stored); rc != OK) return rc;
        patch_sizes(record, 0, stored, uint32_t(image.size()));
        *out = std::move(record);
        return OK;
    } catch (const std::bad_alloc&) {
        return NO_MEMORY;
    }
}

int make_class_record(const std::vector<std::pair<uint16_t, VariableImage>>& entries, std::vector<uint8_t>* out) {
    try {
        std::vector<uint8_t> record;
        append_header(record, {KIND_CLASS, 0, 0, 0});
        uint64_t unpacked = 0;
        for (const auto& [num, image] : entries) {
            uint32_t n = 0;
            if (int rc = append_variable(num, image, record, &n); rc != OK) return rc;
            unpacked += n;
        }
        if (record.size() - RECORD_HEADER_SIZE > UINT32_MAX || unpacked > UINT32_MAX) return DATA_TOO_LARGE;
        patch_sizes(record, 0, uint32_t(record.size() - RECORD_HEADER_SIZE), uint32_t(unpacked));
        *out = std::move(record);
        return OK;
    } catch (const std::bad_alloc&) {
        return NO_MEMORY;
    }
}

int make_packed_memory_saves(const std::array<std::vector<uint8_t>, MEMORY_SAVES>& saves, std::vector<uint8_t>* out) {
    try {
        std::vector<uint8_t> record;
        append_header(record, {KIND_VARIABLE, 0, 0, 0});
        uint64_t unpacked = 0;
        for (const std::vector<uint8_t>& save : saves) {
            if (save.size() > UINT32_MAX) return DATA_TOO_LARGE;
            size_t at = record.size();
            record.resize(at + 8, 0);
            put_le32(record, at, uint32_t(save.size()));
            uint32_t stored = 0;
            if (!save.empty()) {
                if (int rc = append_zlib(save.data(), save.size(), MEMORY_SAVES_LEVEL, record, &stored); rc != OK)
                    return rc;
            }
            put_le32(record, at + 4, stored);
            unpacked += 8 + save.size();
        }
        if (record.size() - RECORD_HEADER_SIZE > UINT32_MAX || unpacked > UINT32_MAX) return DATA_TOO_LARGE;
        patch_sizes(record, 0, uint32_t(record.size() - RECORD_HEADER_SIZE), uint32_t(unpacked));
        *out = std::move(record);
        return OK;
    } catch (const std::bad_alloc&) {
        return NO_MEMORY;
    }
}

// ---- Saves ---------------------------------------------------------------------------------

int write_save(const std::vector<uint8_t>& existing, const Pending& pending, int max_data_number,
               std::vector<uint8_t>* out, int* bad_number) {
    out->clear();
    try {
        int rc = write_save_unguarded(existing, pending, max_data_number, out, bad_number);
        if (rc != OK) out->clear();
        return rc;
    } catch (const std::bad_alloc&) {
        out->clear();
        return NO_MEMORY;
    }
}

int read_record(const std::vector<uint8_t>& save, int data_number, LoadedRecord* out) {
    try {
        reset(out);
        return read_record_unguarded(save, data_number, out);
    } catch (const std::bad_alloc&) {
        return NO_MEMORY;
    }
}

int check_save(const std::vector<uint8_t>& save, int* bad_number) {
    try {
        return check_save_unguarded(save, bad_number);
    } catch (const std::bad_alloc&) {
        return NO_MEMORY;
    }
}

bool has_check_block(const std::vector<uint8_t>& save) {
    return save.size() >= HEADER_SIZE + CHECK_BLOCK_SIZE &&
           check_block_at(save, save.size() - CHECK_BLOCK_SIZE, save.size());
}

int list_records(const std::vector<uint8_t>& save, std::vector<RecordInfo>* out) {
    out->clear();
    if (int rc = check_save_header(save); rc != OK) return rc;
    for (int d = 1; d <= DATA_NUMBERS; ++d) {
        RecordHeader h;
        size_t at = 0;
        int rc = locate_record(save, d, &h, &at);
        if (rc == NO_RECORD) continue;
        if (rc != OK) return rc;
        out->push_back({d, RecordKind(h.kind), h.var_num, h.stored, h.unpacked, index_entry(save, d)});
    }
    return OK;
}

const char* error_text(int code) {
    switch (code) {
        case OK: return "ok";
        case NOT_A_SAVE: return "not a save (wrong magic)";
        case WRONG_VERSION: return "wrong version";
        case DATA_TOO_LARGE: return "variable data larger than 40000000 bytes";
        case NOT_A_PICTURE: return "picture image does not start with 1680";
        case BAD_IMAGE: return "variable type or dimension count out of range";
        case NO_RECORD: return "no record for this data number";
        case TEXT_TOO_LONG: return "text element longer than 4096 bytes";
        case DAMAGED: return "damaged (an offset, size or length does not fit the data)";
        case UNCOMPRESS_ZLIB: return "zlib payload does not uncompress";
        case UNCOMPRESS_SNAPPY: return "Snappy payload does not uncompress";
        case NO_MEMORY: return "out of memory";
        case BAD_DATA_NUMBER: return "data number outside 1..1024";
        case COMPRESS_FAILED: return "compression failed";
        case PICTURE_TOO_LARGE: return "picture wider than 8192";
        case CHECKSUM: return "the check block does not match (the bytes before it have changed)";
        default: return "unknown error";
    }
}

bool is_damage(int code) {
    switch (code) {
        case NOT_A_SAVE:
        case WRONG_VERSION:
        case DATA_TOO_LARGE:
        case NOT_A_PICTURE:
        case BAD_IMAGE:
        case TEXT_TOO_LONG:
        case DAMAGED:
        case UNCOMPRESS_ZLIB:
        case UNCOMPRESS_SNAPPY:
        case BAD_DATA_NUMBER:
        case PICTURE_TOO_LARGE:
        case CHECKSUM: return true;
        default: return false;
    }
}

}  // namespace zv::save
