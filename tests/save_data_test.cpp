// Save data as bytes: the images and records the writer lays out, what the reader gives back,
// how pending records go into new and existing saves, the damaged saves the reader must turn
// away without reading outside the bytes, and the durable file write that saves go through.
// Expected bytes are written out here from the layout; damaged saves are assembled by hand
// (header, index, records) with the companion libraries doing the compression.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "formats/hash.h"
#include "platform/files.h"
#include "storage/companions.h"
#include "storage/save_data.h"
#include "test_support.h"

namespace zv::save {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using zv::test::companion_dir;

// Reads four bytes at `at` as a little-endian unsigned value; there is no bounds check, so the
// caller must make sure at + 4 <= b.size().
uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Overwrites four existing bytes in place, low byte first; the bytes must already exist.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
// Appends a value as four little-endian bytes. hand_save and var_image use it to grow their images
// field by field.
void add32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Appends the characters as they are, with no length word or terminator. Any length prefix the
// layout needs must be added separately.
void add_text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// ---- Images and records made by hand --------------------------------------------------------

Bytes snappy(const Bytes& in) {
    // Asks the companion for the worst-case compressed length, compresses into a buffer of that
    // size, then shrinks it to the length actually written. A failed EXPECT does not stop the
    // test, so a failure still returns some bytes.
    uint32_t bound = 0;
    EXPECT_EQ(snappy_compressed_length(uint32_t(in.size()), &bound), 0);
    Bytes out(bound);
    uint32_t n = bound;
    EXPECT_EQ(snappy_compress(in.data(), uint32_t(in.size()), out.data(), &n), 0);
    out.resize(n);
    return out;
}

Bytes zlib(const Bytes& in) {
    // The output buffer allows a margin over the input (1000 input bytes give room for 1000 + 125
    // + 64 = 1189). The call takes n as the room and returns it as the length written. Level 6 is
    // passed as the last argument.
    Bytes out(in.size() + in.size() / 8 + 64);
    uint32_t n = uint32_t(out.size());
    EXPECT_EQ(zlib_compress(out.data(), &n, in.data(), uint32_t(in.size()), 6), 0);
    out.resize(n);
    return out;
}

Bytes unsnappy(const uint8_t* in, uint32_t n, uint32_t unpacked) {
    // Requires that the payload unpacks to exactly `unpacked` bytes, neither fewer nor more.
    Bytes out(unpacked);
    uint32_t got = unpacked;
    EXPECT_EQ(snappy_uncompress(in, n, out.data(), &got), 0);
    EXPECT_EQ(got, unpacked);
    return out;
}

// Header (kind, 1, number, S, R) and payload.
Bytes hand_record(uint8_t kind, uint16_t num, const Bytes& payload, uint32_t unpacked) {
    // A record is a 12-byte header followed by the payload. The header is the kind byte, a byte of
    // 1, the number as a little-endian 16-bit value, S (the stored payload size) and R (the
    // unpacked size). S and R are taken as given, so callers can make them disagree.
    Bytes r = {kind, 1, uint8_t(num), uint8_t(num >> 8)};
    add32(r, uint32_t(payload.size()));
    add32(r, unpacked);
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}
Bytes snappy_record(const Bytes& image, uint16_t num = 5) {
    // Kind 0 with a Snappy payload, numbered 5 unless told otherwise; R is the image's own size.
    return hand_record(0, num, snappy(image), uint32_t(image.size()));
}
// Kind 1 with a zlib payload and number 0, the form make_picture_record produces.
Bytes picture_record(const Bytes& image) { return hand_record(1, 0, zlib(image), uint32_t(image.size())); }

// A save holding these (data number, record) pairs one after another from 4112.
Bytes hand_save(const std::vector<std::pair<uint32_t, Bytes>>& records) {
    // The fixed front is 4112 bytes: a 16-byte header (magic, version 480, record count, entry
    // count 1024) and 1024 four-byte index entries. The first word's bytes spell "ZVSD", as the
    // new-save test checks. No check block is appended, so these saves read as saves written
    // before the block existed.
    Bytes b(4112, 0);
    put32(b, 0, 0x4453565A);
    put32(b, 4, 480);
    put32(b, 8, uint32_t(records.size()));
    put32(b, 12, 1024);
    for (const auto& [d, r] : records) {
        // An index entry points at the record's data-number word, not at its 12-byte header.
        // Numbers outside 1..1024 get no entry but are still written, which makes them foreign
        // records that only a walk in file order finds.
        if (d >= 1 && d <= 1024) put32(b, 16 + 4 * (d - 1), uint32_t(b.size()));
        add32(b, d);
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

// Variable image: type, dimension count, sizes, data size and data.
Bytes var_image(uint32_t type, std::vector<uint32_t> sizes, uint32_t data_size, const Bytes& data) {
    // The data size is taken from the caller and not computed from `data`. That lets damaged cases
    // claim more or fewer bytes than follow.
    Bytes b;
    add32(b, type);
    add32(b, uint32_t(sizes.size()));
    for (uint32_t s : sizes) add32(b, s);
    add32(b, data_size);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Picture image with the width and height at 136 and 140 of the 1680-byte record.
Bytes pic_image(uint32_t lead, int32_t w, int32_t h, uint32_t pixel_size, size_t pixel_bytes) {
    // The lead word, the pixel size, the width and height, and the number of filler pixel bytes
    // are all independent. This lets damaged cases make each disagree with the others; a sound
    // image leads with 1680.
    Bytes b;
    add32(b, lead);
    add32(b, pixel_size);
    Bytes record(1680, 0);
    put32(record, 136, uint32_t(w));
    put32(record, 140, uint32_t(h));
    b.insert(b.end(), record.begin(), record.end());
    b.resize(b.size() + pixel_bytes, 0x5A);
    return b;
}

// ---- Images through the module --------------------------------------------------------------

VariableImage int_element(int64_t v) {
    // Type 1 with no sizes is a single element, so exactly one value is stored.
    VariableImage x;
    x.type = 1;
    x.ints = {v};
    return x;
}

VariableImage text_array(std::vector<std::string> texts) {
    // Type 3 with one dimension whose extent is the number of texts.
    VariableImage x;
    x.type = 3;
    x.sizes = {int32_t(texts.size())};
    x.texts = std::move(texts);
    return x;
}

bool same(const VariableImage& a, const VariableImage& b) {
    // Reals are compared byte for byte rather than with ==, so -0.0 and 0.0 count as different.
    // The round-trip test relies on that to see that the sign of zero survives.
    return a.type == b.type && a.sizes == b.sizes && a.ints == b.ints && a.texts == b.texts &&
           a.reals.size() == b.reals.size() &&
           (a.reals.empty() || std::memcmp(a.reals.data(), b.reals.data(), a.reals.size() * sizeof(double)) == 0);
}

PictureImage test_picture(int w, int h, uint32_t seed) {
    PictureImage p;
    // The record bytes cycle through i * 7 + seed modulo 256. Their offsets 136 and 140 are not
    // set to w and h here; the round-trip test expects the written or read record to carry the
    // width and height there.
    for (size_t i = 0; i < p.record.size(); ++i) p.record[i] = uint8_t(i * 7 + seed);
    p.width = w;
    p.height = h;
    p.pixels.resize(size_t(w) * size_t(h));
    // Each pixel gets a distinct value from a multiplicative hash of its index, so a pixel that is
    // moved, dropped or repeated shows in a comparison.
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = uint32_t(i * 2654435761u + seed);
    return p;
}

Bytes variable_record(uint16_t num, const VariableImage& v) {
    // A failure still returns whatever make_variable_record left in r; the EXPECT records it
    // without stopping the test.
    Bytes r;
    EXPECT_EQ(make_variable_record(num, v, &r), OK);
    return r;
}

// Pending records: an int element of value `tag` for each data number.
Pending pending_of(const std::vector<std::pair<int, int64_t>>& records) {
    Pending pending;
    // A data number d goes to slot d - 1, so only numbers from 1 to the pending size are valid
    // here. The element's own number is the data number as well.
    for (const auto& [d, tag] : records) pending[size_t(d - 1)] = variable_record(uint16_t(d), int_element(tag));
    return pending;
}

// A new save holding an int element of value `tag` for each data number.
Bytes save_of(const std::vector<std::pair<int, int64_t>>& records) {
    Bytes out;
    // An empty existing save makes write_save lay out a new one. Passing nullptr means no bad
    // number is asked for.
    EXPECT_EQ(write_save({}, pending_of(records), DATA_NUMBERS, &out, nullptr), OK);
    return out;
}

// "4:40 9:90" as (data number, value) pairs.
std::vector<std::pair<int, int64_t>> records(const char* text) {
    // Parses "d:v" pairs until the first one that fails to parse. The separator may be any single
    // character: "4:40 9:90" gives (4, 40), (9, 90) and "" gives no pairs.
    std::vector<std::pair<int, int64_t>> out;
    std::istringstream in(text);
    int d = 0;
    char colon = 0;
    int64_t v = 0;
    while (in >> d >> colon >> v) out.emplace_back(d, v);
    return out;
}

// Whether a check block ("ZVCK", its own offset) stands at pos.
bool block_at(const Bytes& save, size_t pos) {
    // A block is 12 bytes: the word spelling "ZVCK", its own offset, and a CRC-32 (the new-save
    // test checks the CRC). Requiring the offset to equal pos keeps record bytes that merely start
    // with the same word from passing as a block.
    return pos + 12 <= save.size() && le32(save, pos) == 0x4B43565A && le32(save, pos + 4) == pos;
}

// The data numbers of the records, walking them from 4112 (the index not consulted); a check
// block in the middle reads as 0. The walk must end in the check block that ends the save.
std::vector<int> file_order(const Bytes& save) {
    // Each record takes 16 + S bytes: 4 for the data number, 12 for its header, then S payload
    // bytes, with S read at pos + 8. A record at 4112 with S = 20 puts the next one at 4148.
    std::vector<int> order;
    size_t pos = 4112;
    // The loop stops as soon as no more than 12 bytes remain. A well-formed save then has pos
    // standing exactly on its final block.
    while (pos + 12 < save.size()) {
        if (block_at(save, pos)) {
            order.push_back(0);
            pos += 12;
            continue;
        }
        order.push_back(int(le32(save, pos)));
        pos += 16 + le32(save, pos + 8);
    }
    EXPECT_TRUE(block_at(save, pos) && pos + 12 == save.size()) << "no check block at the end";
    return order;
}

// The save without its check block, as saves were written before it existed.
Bytes without_block(Bytes save) {
    // Drops the last CHECK_BLOCK_SIZE bytes after confirming the save ends in a block, so the rest
    // is the same save as one written without a block.
    EXPECT_TRUE(has_check_block(save));
    save.resize(save.size() - CHECK_BLOCK_SIZE);
    return save;
}

class SaveData : public ::testing::Test {
protected:
    // Companions are loaded once for the whole suite and their messages are discarded. A failed
    // load shows up instead in SetUp, as a null function pointer.
    static void SetUpTestSuite() {
        std::vector<std::string> messages;
        load_companions(companion_dir(), &messages);
    }
    static void TearDownTestSuite() { free_companions(); }
    void SetUp() override {
        // Without both compressors none of these tests can build a record, so each test stops here
        // with the directory that was searched.
        ASSERT_NE(g_companions.snp_compress, nullptr) << "companions not found in " << companion_dir();
        ASSERT_NE(g_companions.zlb_compress, nullptr);
    }
};

// ---- Layout ----------------------------------------------------------------------------------

TEST_F(SaveData, VariableImageBytesFollowTheLayout) {
    // The 8 data bytes are -5 in two's complement, low byte first.
    Bytes int_elem = var_image(1, {}, 8, {0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // -5
    Bytes real_elem = var_image(2, {}, 8, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F});                   // 1.5
    // A text is a 4-byte length followed by its bytes, so the data size is 4 + 2 = 6. The two
    // non-ASCII bytes are kept as they are.
    Bytes text_elem = var_image(3, {}, 6, {2, 0, 0, 0, 0x82, 0xA0});
    // "a", "", "bc": B = 4 + 1 + 4 + 0 + 4 + 2 = 15.
    Bytes texts = var_image(3, {3}, 15, {1, 0, 0, 0, 'a', 0, 0, 0, 0, 2, 0, 0, 0, 'b', 'c'});
    // Values 1 and 256 take 8 bytes each, low byte first: 1 gives 01 00..., and 256 gives 00 01
    // 00.... The data size is therefore 16.
    Bytes ints = var_image(1, {2, 1}, 16, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0});
    VariableImage real;
    real.type = 2;
    real.reals = {1.5};
    // Type is left at its default while the expected bytes say type 1, so a default VariableImage
    // has to encode as an int array.
    VariableImage two;
    two.sizes = {2, 1};
    two.ints = {1, 256};
    VariableImage text_one;
    text_one.type = 3;
    text_one.texts = {"\x82\xA0"};
    struct Case {
        const char* name;
        VariableImage image;
        Bytes expected;
    } cases[] = {
        {"int element", int_element(-5), int_elem},
        {"real element", real, real_elem},
        {"text element", text_one, text_elem},
        {"text array", text_array({"a", "", "bc"}), texts},
        {"int 2x1", two, ints},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(variable_image_bytes(c.image), c.expected);
        // Every kind-0 record must have S equal to its size minus the 12-byte header, R equal to
        // the image size, and a payload that unpacks with Snappy to exactly the expected image.
        Bytes record = variable_record(42, c.image);
        ASSERT_GE(record.size(), 12u);
        EXPECT_EQ(record[0], 0);
        EXPECT_EQ(record[1], 1);
        EXPECT_EQ(record[2] | record[3] << 8, 42);
        EXPECT_EQ(le32(record, 4), record.size() - 12);
        EXPECT_EQ(le32(record, 8), c.expected.size());
        EXPECT_EQ(unsnappy(record.data() + 12, le32(record, 4), le32(record, 8)), c.expected);
    }
}

TEST_F(SaveData, PictureImageCarriesSizeRecordAndPixels) {
    PictureImage p = test_picture(7, 5, 3);
    Bytes image = picture_image_bytes(p);
    // The image is 8 bytes of lead and pixel size, then the 1680-byte record, then 7 * 5 = 35
    // pixels of 4 bytes each, which is 140 bytes.
    ASSERT_EQ(image.size(), 8u + 1680u + 140u);
    EXPECT_EQ(le32(image, 0), 1680u);
    EXPECT_EQ(le32(image, 4), 7u * 4 * 5);
    // The width and height come from p.width and p.height even though test_picture filled offsets
    // 136 and 140 with pattern bytes.
    EXPECT_EQ(le32(image, 8 + 136), 7u);
    EXPECT_EQ(le32(image, 8 + 140), 5u);
    EXPECT_EQ(image[8], p.record[0]);
    EXPECT_EQ(image[8 + 1679], p.record[1679]);
    // Pixel 0 and pixel 34 (the last of 35) stand at 4-byte steps after the record.
    for (size_t i : {size_t(0), size_t(34)}) EXPECT_EQ(le32(image, 8 + 1680 + 4 * i), p.pixels[i]);

    Bytes record;
    // A picture record is kind 1, number 0, and its payload unpacks with zlib rather than Snappy.
    ASSERT_EQ(make_picture_record(p, &record), OK);
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[1], 1);
    EXPECT_EQ(record[2] | record[3] << 8, 0);
    EXPECT_EQ(le32(record, 4), record.size() - 12);
    EXPECT_EQ(le32(record, 8), image.size());
    Bytes unpacked(image.size());
    uint32_t n = uint32_t(unpacked.size());
    ASSERT_EQ(zlib_uncompress(unpacked.data(), &n, record.data() + 12, le32(record, 4)), 0);
    EXPECT_EQ(unpacked, image);
}

TEST_F(SaveData, NewSaveHasHeaderCountIndexAndRecordsInNumberOrder) {
    Bytes three = variable_record(3, int_element(30)), seven = variable_record(7, text_array({"x"}));
    Pending pending;
    // The slots are filled out of order (data number 7 before 3) to show that the writer orders
    // records by data number and not by insertion.
    pending[6] = seven;
    pending[2] = three;
    Bytes save;
    ASSERT_EQ(write_save({}, pending, DATA_NUMBERS, &save, nullptr), OK);
    // 4112 bytes of header and index, then each record preceded by its 4-byte data number, then
    // the 12-byte block.
    const size_t records_end = 4112 + 4 + three.size() + 4 + seven.size();
    ASSERT_EQ(save.size(), records_end + 12);
    EXPECT_EQ(std::string(save.begin(), save.begin() + 4), "ZVSD");
    EXPECT_EQ(le32(save, 4), 480u);
    EXPECT_EQ(le32(save, 8), 2u);
    EXPECT_EQ(le32(save, 12), 1024u);
    for (int k = 0; k < 1024; ++k) {
        // Entry k belongs to data number k + 1. Number 3 starts at 4112, and number 7 starts after
        // 3's number word and record, at 4112 + 4 + three.size(). Every other entry stays 0.
        uint32_t want = k == 2 ? 4112 : k == 6 ? uint32_t(4112 + 4 + three.size()) : 0;
        EXPECT_EQ(le32(save, 16 + 4 * size_t(k)), want) << "index entry " << k;
    }
    EXPECT_EQ(le32(save, 4112), 3u);
    EXPECT_TRUE(std::equal(three.begin(), three.end(), save.begin() + 4116));
    EXPECT_EQ(le32(save, 4116 + three.size()), 7u);
    // The check block: "ZVCK", the bytes before it, their CRC-32.
    EXPECT_EQ(std::string(save.begin() + long(records_end), save.begin() + long(records_end) + 4), "ZVCK");
    // Read as a little-endian data number, the block's first word exceeds 1024, so a walker in
    // file order cannot mistake the block for a valid record.
    EXPECT_GT(le32(save, records_end), 1024u);  // a walker in file order takes it for no record
    EXPECT_EQ(le32(save, records_end + 4), records_end);
    EXPECT_EQ(le32(save, records_end + 8), crc32(save.data(), records_end));
    EXPECT_TRUE(has_check_block(save));
    EXPECT_EQ(check_save(save), OK);
}

TEST_F(SaveData, EmptyClassAndEmptyMemorySavesAreBareHeaders) {
    Bytes record;
    // A class with no entries is a bare kind-2 header with S and R both 0 and no payload.
    ASSERT_EQ(make_class_record({}, &record), OK);
    EXPECT_EQ(record, (Bytes{2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    std::array<Bytes, MEMORY_SAVES> none;
    // Even with every memory save empty the record is not bare: it carries a 4000-byte all-zero
    // payload with S equal to R.
    ASSERT_EQ(make_packed_memory_saves(none, &record), OK);
    ASSERT_EQ(record.size(), 12u + 4000u);
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(record[1], 1);
    EXPECT_EQ(le32(record, 4), 4000u);
    EXPECT_EQ(le32(record, 8), 4000u);
    EXPECT_TRUE(std::all_of(record.begin() + 12, record.end(), [](uint8_t b) { return b == 0; }));
}

// ---- Round trips -----------------------------------------------------------------------------

TEST_F(SaveData, VariablesRoundTripThroughASave) {
    std::vector<VariableImage> images;
    // The edge values are: the most negative int64, a negative zero whose sign only `same` can
    // see, a text with an embedded NUL, and a text of 4096 bytes, the longest accepted (4097 is
    // refused in MakingRefusesWhatCouldNotBeLoaded).
    images.push_back(int_element(INT64_MIN));
    VariableImage real;
    real.type = 2;
    real.reals = {-0.0};
    images.push_back(real);
    VariableImage text;
    text.type = 3;
    text.texts = {std::string("\x82\xA0\0z", 4)};
    images.push_back(text);
    images.push_back(text_array({"a", "", "bc", std::string(4096, 'q')}));
    // Whole arrays of 1 to 8 dimensions, each type.
    const int32_t extent[8] = {3, 2, 1, 2, 1, 1, 2, 1};
    for (size_t dims = 1; dims <= 8; ++dims) {
        for (uint32_t type = 1; type <= 3; ++type) {
            VariableImage v;
            v.type = type;
            v.sizes.assign(extent, extent + dims);
            size_t n = 1;
            for (int32_t s : v.sizes) n *= size_t(s);
            for (size_t i = 0; i < n; ++i) {
                if (type == 1) v.ints.push_back(int64_t(i) * -1000003 + int64_t(dims));
                if (type == 2) v.reals.push_back(double(i) / 3.0 + double(dims));
                // Text i has i % 4 copies of 'a' + i, so empty texts occur among the others.
                if (type == 3) v.texts.push_back(std::string(i % 4, char('a' + i)));
            }
            images.push_back(v);
        }
    }
    Pending pending;
    // Image i goes to data number i * 37 + 1 with element number 100 + i. With 4 + 24 = 28 images,
    // the last lands on 27 * 37 + 1 = 1000, inside 1..1024.
    for (size_t i = 0; i < images.size(); ++i) pending[i * 37] = variable_record(uint16_t(100 + i), images[i]);
    Bytes save;
    ASSERT_EQ(write_save({}, pending, DATA_NUMBERS, &save, nullptr), OK);
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        LoadedRecord r;
        ASSERT_EQ(read_record(save, int(i * 37 + 1), &r), OK);
        EXPECT_EQ(r.kind, KIND_VARIABLE);
        EXPECT_EQ(r.var_num, 100 + i);
        EXPECT_TRUE(same(r.var, images[i]));
    }
}

TEST_F(SaveData, PictureClassAndMemorySavesRoundTrip) {
    PictureImage pic = test_picture(33, 17, 9);
    std::vector<std::pair<uint16_t, VariableImage>> entries = {
        {3, text_array({"x", "yy"})}, {10, int_element(-1)}, {900, int_element(7)}};
    std::array<Bytes, MEMORY_SAVES> memory;
    memory[0] = save_of({{1, 11}});
    memory[7] = save_of({{2, 22}, {1022, 33}});
    // Memory save 499 is 70000 bytes that are not a save; the others beyond 0 and 7 are empty. All
    // of them must come back byte for byte.
    memory[499] = Bytes(70000, 0x61);
    Pending pending;
    ASSERT_EQ(make_picture_record(pic, &pending[0]), OK);
    ASSERT_EQ(make_class_record(entries, &pending[1]), OK);
    // Slots 0, 1 and 1023 are data numbers 1, 2 and 1024. Number 1024 holds the packed memory
    // saves.
    ASSERT_EQ(make_packed_memory_saves(memory, &pending[1023]), OK);
    Bytes save;
    ASSERT_EQ(write_save({}, pending, DATA_NUMBERS, &save, nullptr), OK);

    LoadedRecord r;
    ASSERT_EQ(read_record(save, 1, &r), OK);
    EXPECT_EQ(r.kind, KIND_PICTURE);
    EXPECT_EQ(r.pic.width, 33);
    EXPECT_EQ(r.pic.height, 17);
    EXPECT_EQ(r.pic.pixels, pic.pixels);
    // The expected record is the input record with 33 and 17 written little-endian at 136 and 140.
    std::array<uint8_t, 1680> want = pic.record;
    for (size_t i = 0; i < 4; ++i) {
        want[136 + i] = uint8_t(33 >> (8 * i));
        want[140 + i] = uint8_t(17 >> (8 * i));
    }
    EXPECT_EQ(r.pic.record, want);

    ASSERT_EQ(read_record(save, 2, &r), OK);
    EXPECT_EQ(r.kind, KIND_CLASS);
    ASSERT_EQ(r.entries.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.entries[i].first, entries[i].first);
        EXPECT_TRUE(same(r.entries[i].second, entries[i].second));
    }

    ASSERT_EQ(read_record(save, 1024, &r), OK);
    for (size_t i = 0; i < MEMORY_SAVES; ++i) EXPECT_EQ(r.packed[i], memory[i]) << "memory save " << i;
    // A memory save read back is a save again.
    LoadedRecord inner;
    // Memory save 7 is a complete save in its own right, so read_record opens it as well.
    ASSERT_EQ(read_record(r.packed[7], 1022, &inner), OK);
    EXPECT_EQ(inner.var.ints, std::vector<int64_t>{33});
}

TEST_F(SaveData, ListGivesWhatTheIndexSaysEvenWhenTheCountDisagrees) {
    Pending pending;
    pending[4] = variable_record(9, int_element(1));
    // Slot 4 holds data number 5 (element 9) and slot 11 holds data number 12, an empty class.
    ASSERT_EQ(make_class_record({}, &pending[11]), OK);
    Bytes save;
    ASSERT_EQ(write_save({}, pending, DATA_NUMBERS, &save, nullptr), OK);
    // (The check block covers the count as well; without it readers go by the index alone.)
    Bytes sealed = save;
    // With a block, a changed count breaks the CRC. Without one, the count of 40 is ignored and
    // the listing follows the index.
    put32(sealed, 8, 40);
    EXPECT_EQ(check_save(sealed), CHECKSUM);
    save = without_block(save);
    put32(save, 8, 40);
    std::vector<RecordInfo> list;
    ASSERT_EQ(list_records(save, &list), OK);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].data_number, 5);
    EXPECT_EQ(list[0].kind, KIND_VARIABLE);
    EXPECT_EQ(list[0].var_num, 9);
    EXPECT_EQ(list[0].stored, pending[4].size() - 12);
    // The unpacked int element is 20 bytes: type, dimension count and data size (4 bytes each),
    // plus 8 bytes of data.
    EXPECT_EQ(list[0].unpacked, 20u);
    EXPECT_EQ(list[0].offset, 4112u);
    EXPECT_EQ(list[1].data_number, 12);
    EXPECT_EQ(list[1].kind, KIND_CLASS);
    EXPECT_EQ(list[1].stored, 0u);
    EXPECT_EQ(list[1].unpacked, 0u);
    // Record 12 follows record 5's number word and its whole record.
    EXPECT_EQ(list[1].offset, 4112u + 4 + pending[4].size());
    LoadedRecord r;
    EXPECT_EQ(read_record(save, 12, &r), OK);
    EXPECT_TRUE(r.entries.empty());
}

// ---- Writing into existing saves -------------------------------------------------------------

TEST_F(SaveData, PendingRecordsAppendOrRewrite) {
    // Records are written "data number:value", each an int element of that value.
    struct Case {
        const char* name;
        // Written through save_of, so the existing file ends in a check block.
        const char* existing;  // the file's records
        // 0 means none. Otherwise the number is above 1024, so the record has no index entry.
        uint32_t foreign;      // a raw record of this number added after them
        const char* pending;
        int max;
        int code;
        const char* result;  // the records in file order
        uint32_t count;
        // Holds only when nothing is rewritten: the old records are kept and the new ones follow
        // them.
        bool appended;  // the old file is a prefix of the new one (apart from count and index)
    } cases[] = {
        {"new file", "", 0, "5:50 2:20", 1024, OK, "2:20 5:50", 2, false},
        {"disjoint numbers append", "4:40 9:90", 0, "6:60 1:10", 1024, OK, "4:40 9:90 1:10 6:60", 4, true},
        {"a shared number rewrites", "4:40 9:90 12:120", 0, "9:99 1:10", 1024, OK, "4:40 9:99 12:120 1:10", 4, false},
        {"a foreign record stops the rewrite", "3:30", 2000, "3:33", 1024, BAD_DATA_NUMBER, "", 0, false},
        {"a foreign record stops an append too", "3:30", 2000, "8:80", 1024, BAD_DATA_NUMBER, "", 0, false},
        {"memory saves take 1..1022", "", 0, "1:10 1022:20 1023:30 1024:40", 1022, OK, "1:10 1022:20", 2, false},
        {"files take 1..1024", "", 0, "1023:30 1024:40", 1024, OK, "1023:30 1024:40", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes existing;
        if (*c.existing != 0) existing = save_of(records(c.existing));
        if (c.foreign != 0) {
            // The foreign record goes after the old check block, leaving that block stale in the
            // middle, and the count is raised by one for it.
            add32(existing, c.foreign);
            Bytes raw = hand_record(0, 0, {1, 2, 3}, 3);
            existing.insert(existing.end(), raw.begin(), raw.end());
            put32(existing, 8, le32(existing, 8) + 1);
        }
        const Pending pending = pending_of(records(c.pending));
        // out starts holding bytes so that a failure is seen to leave it empty, not merely
        // untouched.
        Bytes out = {1, 2, 3};
        int bad = 0;
        ASSERT_EQ(write_save(existing, pending, c.max, &out, &bad), c.code);
        if (c.code != OK) {
            // On refusal, bad names the foreign data number that stopped the write.
            EXPECT_EQ(bad, int(c.foreign));
            EXPECT_TRUE(out.empty());
            continue;
        }
        EXPECT_EQ(le32(out, 8), c.count);
        EXPECT_EQ(le32(out, 12), 1024u);
        if (c.appended) {
            // The old records stay where they were; only the check block moves to the new end.
            const Bytes old = without_block(existing);
            // Compared from 4112, because the count and index in front are expected to change.
            EXPECT_TRUE(std::equal(old.begin() + 4112, old.end(), out.begin() + 4112));
        }
        const std::vector<std::pair<int, int64_t>> result = records(c.result);
        std::vector<int> order = file_order(out);
        ASSERT_EQ(order.size(), result.size());
        size_t pos = 4112;
        for (size_t i = 0; i < result.size(); ++i) {
            const auto& [d, v] = result[i];
            EXPECT_EQ(order[i], d);
            // The index entry points at the record's data-number word, the same position the file
            // walk reaches.
            EXPECT_EQ(le32(out, 16 + 4 * size_t(d - 1)), pos) << "index of " << d;
            Bytes want = variable_record(uint16_t(d), int_element(v));
            EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin() + long(pos) + 4)) << "data number " << d;
            pos += 16 + le32(out, pos + 8);
            LoadedRecord r;
            // Data number 1024 is where read_record expects the packed memory saves (as the
            // memory-save cases below show), so an int element there is not read back as a
            // variable.
            if (d < 1024) {
                ASSERT_EQ(read_record(out, d, &r), OK);
                EXPECT_EQ(r.var.ints, std::vector<int64_t>{v}) << "data number " << d;
            }
        }
        std::vector<RecordInfo> list;
        ASSERT_EQ(list_records(out, &list), OK);
        EXPECT_EQ(list.size(), result.size());
    }
}

// ---- Damaged saves ---------------------------------------------------------------------------

TEST_F(SaveData, DamagedSavesGiveTheirCodes) {
    // A sound save: 1 an int element, 2 a text array, 3 a 4x3 picture, 4 a class.
    Pending pending;
    pending[0] = variable_record(1, int_element(5));
    pending[1] = variable_record(2, text_array({"ab", "c"}));
    ASSERT_EQ(make_picture_record(test_picture(4, 3, 1), &pending[2]), OK);
    ASSERT_EQ(make_class_record({{7, int_element(1)}, {8, int_element(2)}}, &pending[3]), OK);
    Bytes sealed;
    ASSERT_EQ(write_save({}, pending, DATA_NUMBERS, &sealed, nullptr), OK);
    // Without its check block, so that each fault meets the test that is there for it.
    const Bytes sound = without_block(sealed);
    // Index entries 1 to 4 are at 16, 20, 24 and 28. Each holds the offset of its record's number
    // word, so r + 4 is the kind byte, r + 8 is S and r + 12 is R.
    const size_t r1 = le32(sound, 16), r2 = le32(sound, 20), r3 = le32(sound, 24), r4 = le32(sound, 28);
    auto edit = [&](std::function<void(Bytes&)> f) {
        Bytes b = sound;
        f(b);
        return b;
    };
    // A prefix of the sound save of n bytes, for the cut cases.
    auto cut = [&](size_t n) { return Bytes(sound.begin(), sound.begin() + long(n)); };
    // A save whose only record is data number 1.
    auto one = [](const Bytes& record) { return hand_save({{1, record}}); };

    Bytes five_thousand;
    add32(five_thousand, 5000);
    // A length word of 5000 followed by 5000 bytes, 5004 in all: a text above the 4096-byte limit.
    five_thousand.resize(5004, 'x');
    Bytes past;
    // Claims 100 text bytes while only 4 follow.
    add32(past, 100);
    add_text(past, "abcd");
    Bytes packed_short = {1, 0, 0, 0, 200, 0, 0, 0, 9, 9};        // U 1, C 200, 2 bytes
    Bytes packed_huge = {0, 0, 0, 0x10, 4, 0, 0, 0, 1, 2, 3, 4};  // U 256 MiB from 4 bytes
    Bytes class_short = hand_record(0, 3, Bytes(10, 0), 10);
    // Patching S of the nested entry to 50 makes it claim more than the 10 bytes its class holds.
    put32(class_short, 4, 50);  // an entry claiming more than the class holds

    // The codes distinguish where reading stops. Fewer than 4 bytes, or a different magic, is
    // NOT_A_SAVE; a cut after the magic is DAMAGED. An index pointing into the header, past the
    // end, or where fewer than 16 bytes remain is DAMAGED. An S or R too large for what the record
    // can hold is refused before any unpacking. R too small makes Snappy fail, and one too large
    // leaves a short image.
    struct Case {
        const char* name;
        Bytes save;
        int data_number;
        int code;
    } cases[] = {
        {"sound", sound, 2, OK},
        {"empty", {}, 1, NOT_A_SAVE},
        {"cut in the magic", cut(3), 1, NOT_A_SAVE},
        {"cut in the version", cut(6), 1, DAMAGED},
        {"cut in the index", cut(100), 1, DAMAGED},
        {"header only", cut(4112), 1, DAMAGED},
        {"cut in a record header", cut(r1 + 10), 1, DAMAGED},
        {"cut in a payload", cut(r2 - 1), 1, DAMAGED},
        {"last byte missing", cut(sound.size() - 1), 4, DAMAGED},
        {"wrong magic", edit([](Bytes& b) { b[3] = 'X'; }), 1, NOT_A_SAVE},
        {"wrong version", edit([](Bytes& b) { put32(b, 4, 479); }), 1, WRONG_VERSION},
        {"no record", sound, 9, NO_RECORD},
        {"data number 0", sound, 0, BAD_DATA_NUMBER},
        {"data number 1025", sound, 1025, BAD_DATA_NUMBER},
        {"index into the header", edit([](Bytes& b) { put32(b, 16, 100); }), 1, DAMAGED},
        {"index past the end", edit([&](Bytes& b) { put32(b, 16, uint32_t(b.size())); }), 1, DAMAGED},
        {"index at the last bytes", edit([&](Bytes& b) { put32(b, 16, uint32_t(b.size() - 8)); }), 1, DAMAGED},
        {"index near 2^32", edit([](Bytes& b) { put32(b, 16, 0xFFFFFFF8u); }), 1, DAMAGED},
        {"record of another number", edit([&](Bytes& b) { put32(b, 20, uint32_t(r1)); }), 2, DAMAGED},
        {"unknown kind", edit([&](Bytes& b) { b[r1 + 4] = 7; }), 1, DAMAGED},
        {"S overflowing", edit([&](Bytes& b) { put32(b, r1 + 8, 0xFFFFFFF0u); }), 1, DAMAGED},
        {"S one past", edit([&](Bytes& b) { put32(b, r4 + 8, le32(b, r4 + 8) + 1); }), 4, DAMAGED},
        {"R overflowing a variable", edit([&](Bytes& b) { put32(b, r1 + 12, 0xFFFFFFFFu); }), 1, DATA_TOO_LARGE},
        {"R overflowing a picture", edit([&](Bytes& b) { put32(b, r3 + 12, 0xFFFFFFFFu); }), 3, UNCOMPRESS_ZLIB},
        {"R too small", edit([&](Bytes& b) { put32(b, r2 + 12, le32(b, r2 + 12) - 1); }), 2, UNCOMPRESS_SNAPPY},
        {"R too large", edit([&](Bytes& b) { put32(b, r2 + 12, le32(b, r2 + 12) + 1); }), 2, DAMAGED},
        {"class R disagreeing", edit([&](Bytes& b) { put32(b, r4 + 12, 3); }), 4, DAMAGED},
        {"class entry past its class", one(hand_record(2, 0, class_short, 10)), 1, DAMAGED},
        {"class entry of kind 1", one(hand_record(2, 0, hand_record(1, 3, {}, 0), 0)), 1, DAMAGED},
        {"Snappy payload that does not uncompress", one(hand_record(0, 1, Bytes(8, 0xFF), 20)), 1, UNCOMPRESS_SNAPPY},
        {"zlib payload that does not uncompress", one(hand_record(1, 0, Bytes(64, 0xFF), 2000)), 1, UNCOMPRESS_ZLIB},
        {"type 4", one(snappy_record(var_image(4, {}, 8, Bytes(8, 0)))), 1, BAD_IMAGE},
        {"type 0", one(snappy_record(var_image(0, {}, 8, Bytes(8, 0)))), 1, BAD_IMAGE},
        {"dims 9", one(snappy_record(var_image(1, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 8, Bytes(8, 0)))), 1, BAD_IMAGE},
        {"data size above 40000000", one(snappy_record(var_image(1, {5000001}, 40000008, Bytes(8, 0)))), 1,
         DATA_TOO_LARGE},
        {"data size past the image", one(snappy_record(var_image(1, {}, 16, Bytes(8, 0)))), 1, DAMAGED},
        {"data size short of the image", one(snappy_record(var_image(1, {}, 8, Bytes(12, 0)))), 1, DAMAGED},
        {"cut in the sizes", one(snappy_record(Bytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 0})), 1, DAMAGED},
        {"element count not matching", one(snappy_record(var_image(1, {3}, 16, Bytes(16, 0)))), 1, DAMAGED},
        {"negative dimension", one(snappy_record(var_image(2, {0xFFFFFFFF}, 8, Bytes(8, 0)))), 1, DAMAGED},
        {"dimension product overflowing",
         one(snappy_record(var_image(1, std::vector<uint32_t>(8, 0x7FFFFFFF), 8, Bytes(8, 0)))), 1, DAMAGED},
        {"text length past the image", one(snappy_record(var_image(3, {}, 8, past))), 1, DAMAGED},
        {"text above 4096 bytes", one(snappy_record(var_image(3, {}, 5004, five_thousand))), 1, TEXT_TOO_LONG},
        {"texts fewer than the sizes", one(snappy_record(var_image(3, {3}, 8, Bytes(8, 0)))), 1, DAMAGED},
        {"picture 9000 wide", one(picture_record(pic_image(1680, 9000, 1, 36000, 36000))), 1, PICTURE_TOO_LARGE},
        {"picture 9000 high", one(picture_record(pic_image(1680, 1, 9000, 36000, 36000))), 1, DAMAGED},
        {"picture 9000 wide with a wrong pixel size", one(picture_record(pic_image(1680, 9000, 1, 36004, 36004))), 1,
         DAMAGED},
        {"pixel size not matching", one(picture_record(pic_image(1680, 4, 3, 44, 44))), 1, DAMAGED},
        {"pixels missing", one(picture_record(pic_image(1680, 4, 3, 48, 40))), 1, DAMAGED},
        {"picture of width 0", one(picture_record(pic_image(1680, 0, 3, 0, 0))), 1, DAMAGED},
        {"picture sizes overflowing", one(picture_record(pic_image(1680, 0x40000000, 4, 0, 0))), 1, DAMAGED},
        {"picture not starting with 1680", one(picture_record(pic_image(1681, 4, 3, 48, 48))), 1, NOT_A_PICTURE},
        {"picture image cut short", one(picture_record(Bytes{0x90, 6, 0, 0, 48})), 1, DAMAGED},
        {"memory saves cut short", hand_save({{1024, hand_record(0, 0, packed_short, 9)}}), 1024, DAMAGED},
        {"memory save claiming 256 MiB", hand_save({{1024, hand_record(0, 0, packed_huge, 9)}}), 1024, UNCOMPRESS_ZLIB},
        {"memory saves of kind 1", hand_save({{1024, hand_record(1, 0, Bytes(4000, 0), 4000)}}), 1024, DAMAGED},
    };
    // Each save goes through all three entry points. The read must give the listed code, while the
    // listing and the write only have to return without touching bytes outside the save.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedRecord r;
        EXPECT_EQ(read_record(c.save, c.data_number, &r), c.code);
        // Listing and writing into the same bytes must not read past them either.
        std::vector<RecordInfo> list;
        int listed = list_records(c.save, &list);
        // Only header failures have a fixed listing code here. For the other cases the index alone
        // may still list records, so no code is required of them.
        if (c.code == NOT_A_SAVE || c.code == WRONG_VERSION) {
            EXPECT_EQ(listed, c.code);
        }
        Pending more;
        more[0] = variable_record(1, int_element(1));
        Bytes out;
        int bad = 0;
        // A write into the same bytes may succeed or fail. When it succeeds, the new record 1 must
        // read back.
        int written = write_save(c.save, more, DATA_NUMBERS, &out, &bad);
        if (written == OK) {
            ASSERT_EQ(read_record(out, 1, &r), OK);
            EXPECT_EQ(r.var.ints, std::vector<int64_t>{1});
        }
    }
}

// One save of every record kind; every byte of it changed in turn is caught, whatever it hits:
// header, index, a record header, a compressed payload, the check block itself.
TEST_F(SaveData, TheCheckBlockCatchesEveryChangedByte) {
    Pending pending;
    pending[0] = variable_record(1, text_array({"ab", "\x82\xA0"}));
    ASSERT_EQ(make_picture_record(test_picture(4, 3, 1), &pending[1]), OK);
    ASSERT_EQ(make_class_record({{7, int_element(1)}, {8, int_element(-2)}}, &pending[2]), OK);
    // Slot 9 is data number 10, so the save has a gap in its numbers and four records of every
    // kind.
    pending[9] = variable_record(10, int_element(0x1122334455667788));
    Bytes save;
    ASSERT_EQ(write_save({}, pending, DATA_NUMBERS, &save, nullptr), OK);
    ASSERT_EQ(check_save(save), OK);
    Pending more;
    more[4] = variable_record(5, int_element(5));
    const int numbers[] = {1, 2, 3, 10};
    for (size_t i = 0; i < save.size(); ++i) {
        // The index is mostly zeros: a sample of it is enough.
        if (i >= 16 && i < HEADER_SIZE && i % 37 != 0) continue;
        Bytes b = save;
        // The change alternates between the low bit and the high bit, so both ends of each byte
        // are tried.
        b[i] ^= uint8_t(i % 2 == 0 ? 0x01 : 0x80);
        const int code = check_save(b);
        ASSERT_TRUE(is_damage(code)) << "byte " << i << ": " << code;
        LoadedRecord r;
        // read_record and write_save must report the same code as check_save, which requires the
        // check to run before anything reaches the changed bytes. The record read varies with i.
        ASSERT_EQ(read_record(b, numbers[i % 4], &r), code) << "byte " << i;
        Bytes out;
        ASSERT_EQ(write_save(b, more, DATA_NUMBERS, &out, nullptr), code) << "byte " << i;
        EXPECT_TRUE(out.empty());
    }
}

// A changed value that the structure cannot show: caught by the block, read as it stands where
// there is none (a save written before the block existed).
TEST_F(SaveData, AChangedValueIsCaughtOnlyWhereTheBlockIs) {
    Pending pending;
    pending[0] = variable_record(1, int_element(0x1122334455667788));
    Bytes save;
    ASSERT_EQ(write_save({}, pending, DATA_NUMBERS, &save, nullptr), OK);
    const uint8_t value[] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    // The int is found stored little-endian in the file. This only works because its bytes stay
    // literal in the Snappy payload, and it is what lets a one-bit change leave the structure
    // intact.
    auto at = std::search(save.begin(), save.end(), std::begin(value), std::end(value));
    ASSERT_NE(at, save.end()) << "the value is stored as it is";
    const size_t pos = size_t(at - save.begin());
    Bytes changed = save;
    // Flipping the lowest bit turns the value into 0x1122334455667789, which the structure alone
    // cannot tell from a sound value.
    changed[pos] ^= 0x01;
    LoadedRecord r;
    EXPECT_EQ(read_record(changed, 1, &r), CHECKSUM);
    Bytes old = without_block(changed);
    ASSERT_EQ(read_record(old, 1, &r), OK);
    EXPECT_EQ(r.var.ints, std::vector<int64_t>{0x1122334455667789});
}

// Saves without the block load as before; writing into one gives it a block (appended or
// rewritten), and the count becomes what the index names whatever the old count said.
TEST_F(SaveData, SavesWithoutTheBlockLoadAndGainOneWhenWritten) {
    // A save without a block passes check_save, since there is nothing to compare against.
    const Bytes old = without_block(save_of(records("4:40 9:90")));
    EXPECT_FALSE(has_check_block(old));
    EXPECT_EQ(check_save(old), OK);
    LoadedRecord r;
    ASSERT_EQ(read_record(old, 9, &r), OK);
    EXPECT_EQ(r.var.ints, std::vector<int64_t>{90});
    Bytes miscounted = old;
    // The count is set to 7 while the index names two records, to show that the written count
    // follows the index.
    put32(miscounted, 8, 7);
    struct Case {
        const char* name;
        const char* pending;
        const char* result;
    } cases[] = {
        {"appended", "1:10", "4:40 9:90 1:10"},
        {"rewritten", "9:99", "4:40 9:99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pending pending = pending_of(records(c.pending));
        Bytes out;
        ASSERT_EQ(write_save(miscounted, pending, DATA_NUMBERS, &out, nullptr), OK);
        EXPECT_TRUE(has_check_block(out));
        EXPECT_EQ(check_save(out), OK);
        const auto want = records(c.result);
        EXPECT_EQ(le32(out, 8), want.size());
        std::vector<int> order = file_order(out);
        ASSERT_EQ(order.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(order[i], want[i].first);
            ASSERT_EQ(read_record(out, want[i].first, &r), OK);
            EXPECT_EQ(r.var.ints, std::vector<int64_t>{want[i].second});
        }
    }
}

// Another program that follows the format appends records after our check block: the block is
// then stale in the middle, the save reads without a block, and writing into it again works.
TEST_F(SaveData, RecordsAppendedAfterTheBlockByAnotherProgramRead) {
    Bytes save = save_of(records("3:30"));
    // Offset of the block at the end, which becomes stale once record 5 follows it.
    const size_t stale = save.size() - 12;
    // Entry 5 (16 + 4 * 4) points at the current end, where record 5's number word is about to go.
    put32(save, 16 + 4 * 4, uint32_t(save.size()));
    add32(save, 5);
    Bytes five = variable_record(5, int_element(50));
    save.insert(save.end(), five.begin(), five.end());
    put32(save, 8, 2);
    // The save's last 12 bytes are now record bytes, so it counts as a save without a block and is
    // read by index alone.
    EXPECT_FALSE(has_check_block(save));
    ASSERT_EQ(check_save(save), OK);
    LoadedRecord r;
    for (const auto& [d, v] : records("3:30 5:50")) {
        ASSERT_EQ(read_record(save, d, &r), OK) << d;
        EXPECT_EQ(r.var.ints, std::vector<int64_t>{v});
    }
    // The stale block is not a record: changing it changes nothing, cutting it is damage.
    Bytes changed = save;
    // Offset stale + 8 is the stale block's CRC, which nothing reads any more.
    changed[stale + 8] ^= 0xFF;
    EXPECT_EQ(check_save(changed), OK);
    Bytes cut = save;
    // Removing one byte of the stale block shifts record 5, so its index entry no longer points at
    // its number word.
    cut.erase(cut.begin() + long(stale) + 11);
    EXPECT_TRUE(is_damage(check_save(cut)));

    struct Case {
        const char* name;
        const char* pending;
        std::vector<int> order;  // 0 for the stale block
    } cases[] = {
        {"appended: the stale block stays", "8:80", {3, 0, 5, 8}},
        {"rewritten: the stale block goes", "3:33", {3, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pending pending = pending_of(records(c.pending));
        Bytes out;
        ASSERT_EQ(write_save(save, pending, DATA_NUMBERS, &out, nullptr), OK);
        EXPECT_EQ(file_order(out), c.order);
        EXPECT_EQ(check_save(out), OK);
        ASSERT_EQ(read_record(out, 5, &r), OK);
        EXPECT_EQ(r.var.ints, std::vector<int64_t>{50});
    }
}

TEST_F(SaveData, MakingRefusesWhatCouldNotBeLoaded) {
    // Each case would be refused on loading; making must refuse it with the same code.
    VariableImage type4 = int_element(1);
    type4.type = 4;
    VariableImage nine = int_element(1);
    nine.sizes.assign(9, 1);
    VariableImage short_array = int_element(1);
    short_array.sizes = {2};
    VariableImage negative = int_element(1);
    negative.sizes = {-1};
    VariableImage long_text = text_array({std::string(4097, 'x')});
    VariableImage huge;
    huge.sizes = {5000001};
    // 5000001 values of 8 bytes are 40000008 data bytes, just over the 40000000 limit.
    huge.ints.assign(5000001, 0);
    struct Case {
        const char* name;
        VariableImage image;
        int code;
    } cases[] = {
        {"type 4", type4, BAD_IMAGE},
        {"9 dimensions", nine, BAD_IMAGE},
        {"too few values", short_array, DAMAGED},
        {"negative size", negative, DAMAGED},
        {"text of 4097 bytes", long_text, TEXT_TOO_LONG},
        {"40000008 data bytes", huge, DATA_TOO_LARGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_EQ(make_variable_record(1, c.image, &out), c.code);
        // The same image as the second entry of a class must fail with the same code, so one bad
        // entry spoils the whole class.
        EXPECT_EQ(make_class_record({{1, int_element(0)}, {2, c.image}}, &out), c.code);
    }
    PictureImage wide = test_picture(9000, 1, 0), tall = test_picture(1, 9000, 0), torn = test_picture(4, 4, 0);
    // The 4x4 picture now has 15 pixels, one fewer than its size needs.
    torn.pixels.pop_back();
    Bytes out;
    EXPECT_EQ(make_picture_record(wide, &out), PICTURE_TOO_LARGE);
    EXPECT_EQ(make_picture_record(tall, &out), DAMAGED);
    EXPECT_EQ(make_picture_record(torn, &out), DAMAGED);
    EXPECT_EQ(make_picture_record(PictureImage{}, &out), DAMAGED);
    Pending pending;
    // Three bytes cannot hold a 12-byte record header, so the whole write is refused.
    pending[0] = {0, 1, 0};  // not a record
    EXPECT_EQ(write_save({}, pending, DATA_NUMBERS, &out, nullptr), DAMAGED);
}

// ---- Durable writes --------------------------------------------------------------------------

class DurableWrite : public SaveData {
protected:
    void SetUp() override {
        SaveData::SetUp();
        // The folder is named after the process id so that concurrent runs do not share it. It is
        // removed first in case an earlier run left it behind.
        dir = fs::path(::testing::TempDir()) / ("save_durable_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    static bool read(const fs::path& p, Bytes* out) {
        // Reads the whole file as binary. False only means it could not be opened.
        std::ifstream f(p, std::ios::binary);
        if (!f) return false;
        out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        return true;
    }
    fs::path dir;
};

TEST_F(DurableWrite, WritesTheWholeFileAndMakesFoldersOnRequest) {
    Bytes save = save_of({{1, 1}, {2, 2}});
    std::string nested = (dir / "a" / "b" / "x.sd").string();
    // Without permission to make folders, a path through missing ones fails with -1; with it, the
    // folders are made and the write succeeds.
    EXPECT_EQ(platform::write_file_durably(nested, save.data(), save.size(), false), -1);
    ASSERT_EQ(platform::write_file_durably(nested, save.data(), save.size(), true), 0);
    Bytes back;
    ASSERT_TRUE(read(nested, &back));
    EXPECT_EQ(back, save);
    ASSERT_EQ(platform::write_file_durably(nested, save.data(), 5000, false), 0);
    ASSERT_TRUE(read(nested, &back));
    EXPECT_EQ(back, Bytes(save.begin(), save.begin() + 5000));
}

// A child writes two different large saves in turn until it is killed at some moment; the file
// must then hold one of them whole. (The file exists from the start, so it may never be missing.)
TEST_F(DurableWrite, KilledWriterLeavesOneCompleteSave) {
    VariableImage a, b;
    a.sizes = {200000};
    b.sizes = {150000};
    uint32_t seed = 99;
    for (VariableImage* v : {&a, &b})
        for (int32_t i = 0; i < v->sizes[0]; ++i) v->ints.push_back(int64_t(seed = seed * 1664525u + 1013904223u));
    Pending pa, pb;
    pa[0] = variable_record(1, a);
    pb[0] = variable_record(1, b);
    Bytes first, second;
    ASSERT_EQ(write_save({}, pa, DATA_NUMBERS, &first, nullptr), OK);
    ASSERT_EQ(write_save({}, pb, DATA_NUMBERS, &second, nullptr), OK);
    ASSERT_NE(first.size(), second.size());
    const std::string path = (dir / "game.sd").string();
    // The file exists before any child runs. A read that fails later therefore means a write
    // removed the file without replacing it.
    ASSERT_EQ(platform::write_file_durably(path, second.data(), second.size(), false), 0);

    for (int round = 0; round < 40; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The round number decides whether the child starts with first or second. The loop
            // never ends on its own; only the kill stops it.
            for (int k = round;; ++k) {
                const Bytes& c = k % 2 == 0 ? first : second;
                platform::write_file_durably(path, c.data(), c.size(), false);
            }
            _exit(0);
        }
        // Moments spread over a few writes' time, different every round.
        ::usleep(useconds_t(500 + (round * 7919) % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        Bytes now;
        ASSERT_TRUE(read(path, &now)) << "the save vanished in round " << round;
        // Whatever moment the kill hit, the file must equal one of the two saves exactly, never a
        // part of one or a mix of both.
        EXPECT_TRUE(now == first || now == second) << "round " << round << ": " << now.size() << " bytes";
    }
}

}  // namespace
}  // namespace zv::save
