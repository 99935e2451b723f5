// The companion libraries as the engine sees them: loaded from the build folder through the
// binding in storage/companions, then driven with good and damaged data.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/library.h"
#include "storage/companions.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using zv::test::TempDir;

using Bytes = std::vector<uint8_t>;

// Gives the variable's value only when it is set and non-empty. An exported but empty variable
// falls back just like an unset one.
std::string from_env_or(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != 0 ? std::string(value) : std::string(fallback);
}

// Folder the companions are loaded from. The environment can redirect it; otherwise the
// compile-time default is used.
std::string companion_dir() { return from_env_or("ZV_COMPANION_DIR", ZV_COMPANION_DIR_DEFAULT); }

// Path of the library whose zv_ordinal resolves only ordinal 1 and returns null for every other
// ordinal.
std::string missing_ordinal_library() {
    return from_env_or("ZV_TEST_MISSING_ORDINAL_LIB", ZV_TEST_MISSING_ORDINAL_LIB);
}

// Deterministic noise: the same seed gives the same bytes on every run. Each byte is the top 8
// bits of one 32-bit mt19937 output, taken by the shift of 24.
Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(generator() >> 24);
    return out;
}

// Text-like data that compresses well, with some noise.
Bytes compressible_bytes(size_t n, uint32_t seed) {
    // sizeof words counts the terminating NUL, so the period below is sizeof words - 1 and the NUL
    // is never copied into the output.
    static const char words[] = "the engine reads packs and pictures from the game folder ";
    std::mt19937 generator(seed);
    Bytes out(n);
    // When the first draw is divisible by 16 (about one byte in sixteen), a second draw supplies a
    // random byte. Otherwise the byte repeats the phrase, so i = 0 gives 't' unless that first
    // draw hits.
    for (size_t i = 0; i < n; ++i)
        out[i] = (generator() % 16 == 0) ? static_cast<uint8_t>(generator())
                                         : static_cast<uint8_t>(words[i % (sizeof words - 1)]);
    return out;
}

// Brackets every message, so empty or trailing-whitespace messages stay visible in failure output.
std::string join(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += "[" + line + "]\n";
    return all;
}

// Loads every companion from the build folder before each test and frees them after.
class CompanionTest : public ::testing::Test {
protected:
    // An ASSERT failing in SetUp also skips the test body, so every TEST_F runs with the full
    // table loaded: zlib, PNG and Snappy with no messages, plus WebP.
    void SetUp() override {
        std::vector<std::string> messages;
        // Success needs both the 0 result and an empty message list. The folder and all messages
        // are printed when it fails.
        ASSERT_EQ(zv::load_companions(companion_dir(), &messages), 0) << "folder " << companion_dir() << "\n"
                                                                      << join(messages);
        ASSERT_TRUE(messages.empty()) << join(messages);
        // The WebP library is loaded by a separate call whose outcome is only visible through
        // webp_available.
        zv::load_webp_companion(companion_dir());
        ASSERT_TRUE(zv::g_companions.webp_available);
    }
    // Frees every companion after each test, so the next test starts from an empty table.
    void TearDown() override { zv::free_companions(); }
};

// ---- loading --------------------------------------------------------------------------------

TEST(CompanionLoading, EveryEntryPointIsTakenFromTheBuildFolder) {
    // Loads directly rather than through the fixture, so the table's state after free_companions
    // can be checked as well.
    std::vector<std::string> messages;
    ASSERT_EQ(zv::load_companions(companion_dir(), &messages), 0) << join(messages);
    EXPECT_TRUE(messages.empty()) << join(messages);
    zv::load_webp_companion(companion_dir());
    const zv::CompanionTable& t = zv::g_companions;
    // Casting each function pointer to const void* lets one loop check all fourteen entries. The
    // index printed on failure is the position in this list.
    const void* entries[] = {
        reinterpret_cast<const void*>(t.zlb_uncompress),
        reinterpret_cast<const void*>(t.zlb_compress),
        reinterpret_cast<const void*>(t.png_preload),
        reinterpret_cast<const void*>(t.png_preload_n),
        reinterpret_cast<const void*>(t.png_load),
        reinterpret_cast<const void*>(t.png_end),
        reinterpret_cast<const void*>(t.snp_compressed_length),
        reinterpret_cast<const void*>(t.snp_compress),
        reinterpret_cast<const void*>(t.snp_uncompressed_length),
        reinterpret_cast<const void*>(t.snp_uncompress),
        reinterpret_cast<const void*>(t.wbp_version),
        reinterpret_cast<const void*>(t.wbp_info),
        reinterpret_cast<const void*>(t.wbp_decode),
        reinterpret_cast<const void*>(t.wbp_encode),
    };
    for (size_t i = 0; i < std::size(entries); ++i) EXPECT_NE(entries[i], nullptr) << "entry " << i;
    EXPECT_TRUE(t.webp_available);
    // Calls the version entry through the table itself rather than a wrapper.
    EXPECT_GT(t.wbp_version(), 0);
    // After freeing, the zlib handle is back to null and the WebP flag is cleared.
    zv::free_companions();
    EXPECT_EQ(zv::g_companions.zlb_library, nullptr);
    EXPECT_FALSE(zv::g_companions.webp_available);
}

TEST(CompanionLoading, EmptyFolderReportsEachLibraryAndFailsWithoutSnappy) {
    // The language is global state and is not reset here. It must be chosen before
    // load_companions, because the messages are built during loading.
    zv::choose_text_language(zv::TextLanguage::Japanese);  // the messages as a Japanese game shows them
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::vector<std::string> messages;
    // An empty folder gives -1 and exactly one message per library, in the order zlib, PNG,
    // Snappy.
    EXPECT_EQ(zv::load_companions(dir.path(), &messages), -1);
    ASSERT_EQ(messages.size(), 3u) << join(messages);

    int number = 0;
    std::string text;
    // Loads the same missing path directly to get the platform's error number and text. That lets
    // the first message be compared in full; the other two name other files, so only their fixed
    // prefixes are compared.
    EXPECT_EQ(zv::platform::load_library(dir.path() + "/ZVZLB.so", &number, &text), nullptr);
    EXPECT_EQ(number, 126);
    EXPECT_EQ(messages[0], "ZVZLB.DLL エラーです。\r\n\r\nエラー番号 = 126\r\n\r\n" + text);
    EXPECT_EQ(messages[1].rfind("ZVPNG.DLL エラーです。\r\n\r\nエラー番号 = 126\r\n\r\n", 0), 0u);
    EXPECT_EQ(messages[2].rfind("ZVSNP.DLL エラーです。\r\n\r\nエラー番号 = 126\r\n\r\n", 0), 0u);

    // Loading WebP from an empty folder only leaves the flag false; it takes no message list.
    zv::load_webp_companion(dir.path());
    EXPECT_FALSE(zv::g_companions.webp_available);
    zv::free_companions();
}

// Which libraries a folder holds decides the messages and the result.
TEST(CompanionLoading, MessagesFollowTheFolderContents) {
    zv::choose_text_language(zv::TextLanguage::Japanese);  // the messages as a Japanese game shows them
    // Per case: real libraries copied in, plain-text files posing as libraries, the expected
    // result, and the expected message prefixes in order.
    struct Case {
        const char* name;
        std::vector<std::string> copied;   // real libraries copied in
        std::vector<std::string> damaged;  // files that are not libraries
        int result;
        std::vector<std::string> prefixes;
    };
    const std::string zlb = "ZVZLB.DLL エラーです。\r\n\r\nエラー番号 = ";
    const std::string png = "ZVPNG.DLL エラーです。\r\n\r\nエラー番号 = ";
    const std::string snp = "ZVSNP.DLL エラーです。\r\n\r\nエラー番号 = ";
    // Across these cases, the result is 0 whenever Snappy loads and -1 whenever it does not, even
    // with zlib and PNG present. A missing file carries 126 in its message, while a file that is
    // not a library carries 193.
    const Case cases[] = {
        {"only snappy", {"ZVSNP.so"}, {}, 0, {zlb + "126", png + "126"}},
        {"snappy and png", {"ZVSNP.so", "ZVPNG.so"}, {}, 0, {zlb + "126"}},
        {"all damaged", {}, {"ZVZLB.so", "ZVPNG.so", "ZVSNP.so"}, -1, {zlb + "193", png + "193", snp + "193"}},
        {"zlib and png only", {"ZVZLB.so", "ZVPNG.so"}, {}, -1, {snp + "126"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // copy_file does not overwrite, which is fine because each case gets a fresh TempDir.
        for (const auto& file : c.copied) fs::copy_file(fs::path(companion_dir()) / file, fs::path(dir.path()) / file);
        // The temporary ofstream is flushed and closed at the end of this statement, before
        // load_companions opens the file.
        for (const auto& file : c.damaged) std::ofstream(fs::path(dir.path()) / file) << "not a library";
        std::vector<std::string> messages;
        EXPECT_EQ(zv::load_companions(dir.path(), &messages), c.result);
        ASSERT_EQ(messages.size(), c.prefixes.size()) << join(messages);
        // rfind(prefix, 0) == 0 is a starts-with test because it only searches at position 0. The
        // appended "\r\n\r\n" pins the end of the number, so "126" cannot match "1260".
        for (size_t i = 0; i < messages.size(); ++i)
            EXPECT_EQ(messages[i].rfind(c.prefixes[i] + "\r\n\r\n", 0), 0u) << messages[i];
        // Frees per case, so a library loaded by one case does not leak into the next.
        zv::free_companions();
    }
}

// The file copied in as ZVZLB.so resolves only ordinal 1. Loading keeps the handle and the
// uncompress pointer, leaves compress null and reports the missing name. PNG and Snappy are
// absent, so two more messages follow and the result is -1.
TEST(CompanionLoading, MissingEntryPointIsReportedAndItsWrapperFails) {
    zv::choose_text_language(zv::TextLanguage::Japanese);  // the messages as a Japanese game shows them
    TempDir dir;
    fs::copy_file(missing_ordinal_library(), fs::path(dir.path()) / "ZVZLB.so");
    std::vector<std::string> messages;
    EXPECT_EQ(zv::load_companions(dir.path(), &messages), -1);
    ASSERT_EQ(messages.size(), 3u) << join(messages);
    // The missing-entry message is just the name with no error number, so it is compared whole.
    EXPECT_EQ(messages[0], "ZVZLB_PRELOAD が見つかりません。");
    EXPECT_EQ(messages[1].rfind("ZVPNG.DLL エラーです。", 0), 0u);
    EXPECT_EQ(messages[2].rfind("ZVSNP.DLL エラーです。", 0), 0u);

    EXPECT_NE(zv::g_companions.zlb_library, nullptr);
    EXPECT_NE(zv::g_companions.zlb_uncompress, nullptr);
    EXPECT_EQ(zv::g_companions.zlb_compress, nullptr);
    uint8_t out[64];
    uint32_t out_len = sizeof out;
    const uint8_t in[4] = {1, 2, 3, 4};
    // With its table pointer null, the compress wrapper must return a negative code instead of
    // calling through. The buffers are large enough that the call would otherwise succeed.
    EXPECT_LT(zv::zlib_compress(out, &out_len, in, sizeof in, 9), 0);
    zv::free_companions();
}

TEST(CompanionLoading, EveryWrapperFailsWhenNothingIsLoaded) {
    // Frees first, so the test does not depend on what earlier tests left loaded.
    zv::free_companions();
    uint8_t buffer[256] = {};
    uint32_t length = sizeof buffer;
    uint32_t pixels[16] = {};
    int w = 0;
    int h = 0;
    uint8_t opaque = 0;
    // Each wrapper is held in a std::function next to its name for the failure message. All calls
    // share buffers that are large enough for their arguments, for example 16 bytes for the 2 x 2
    // WebP decode against 256 available.
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"zlib_uncompress", [&] { return zv::zlib_uncompress(buffer, &length, buffer, 8); }},
        {"zlib_compress", [&] { return zv::zlib_compress(buffer, &length, buffer, 8, 9); }},
        {"snappy_compressed_length", [&] { return zv::snappy_compressed_length(8, &length); }},
        {"snappy_compress", [&] { return zv::snappy_compress(buffer, 8, buffer, &length); }},
        {"snappy_uncompress", [&] { return zv::snappy_uncompress(buffer, 8, buffer, &length); }},
        {"png_preload", [&] { return zv::png_preload("a.png", buffer, 64, &w, &h, &opaque); }},
        {"png_load", [&] { return zv::png_load(pixels, 2, 8); }},
        {"webp_info", [&] { return zv::webp_info(buffer, 64, &w, &h); }},
        {"webp_decode", [&] { return zv::webp_decode(buffer, buffer, 64, 2, 2); }},
        {"webp_encode", [&] { return zv::webp_encode(buffer, buffer, 2, 2, 6, 90); }},
    };
    // Every wrapper must fail with a negative code.
    for (const auto& [name, call] : calls) EXPECT_LT(call(), 0) << name;
    // png_end returns nothing, so the only check is that it does not crash with no library loaded.
    zv::png_end();  // harmless without the library
}

// ---- zlib -----------------------------------------------------------------------------------

TEST_F(CompanionTest, ZlibRoundTripsAtBothLevels) {
    // Sizes 0 and 1 cover the empty and single-byte streams, and each size runs at levels 1 and 9.
    for (size_t size : {size_t(0), size_t(1), size_t(1000), size_t(300000)}) {
        for (int level : {1, 9}) {
            SCOPED_TRACE("size " + std::to_string(size) + " level " + std::to_string(level));
            // The seed changes with size and level, so each run packs different content.
            Bytes input = compressible_bytes(size, static_cast<uint32_t>(size + level));
            // Output room of size * 1.2 + 64, for example 64 bytes for size 0, 1264 for 1000 and
            // 360064 for 300000.
            Bytes packed(size * 12 / 10 + 64);
            // Length is in and out: the capacity goes in and the packed size comes back.
            uint32_t packed_len = static_cast<uint32_t>(packed.size());
            ASSERT_EQ(zv::zlib_compress(packed.data(), &packed_len, input.data(), static_cast<uint32_t>(size), level),
                      0);
            ASSERT_LE(packed_len, packed.size());
            // One guard byte 0xEE sits past the output. out_len below excludes it, so the stated
            // capacity is exactly size.
            Bytes output(size + 1, 0xEE);
            uint32_t out_len = static_cast<uint32_t>(size);
            ASSERT_EQ(zv::zlib_uncompress(output.data(), &out_len, packed.data(), packed_len), 0);
            EXPECT_EQ(out_len, size);
            EXPECT_TRUE(std::equal(input.begin(), input.end(), output.begin()));
            EXPECT_EQ(output[size], 0xEE);  // nothing written past the output length
        }
    }
}

TEST_F(CompanionTest, ZlibReportsDamagedDataAndShortOutput) {
    const Bytes input = compressible_bytes(5000, 7);
    // Packs into twice the input size, then trims to the real stream below.
    Bytes packed(input.size() * 2);
    uint32_t packed_len = static_cast<uint32_t>(packed.size());
    ASSERT_EQ(zv::zlib_compress(packed.data(), &packed_len, input.data(), static_cast<uint32_t>(input.size()), 9), 0);
    // Trimming makes back() the stream's real last byte, so the checksum-flip case changes the
    // stream itself and not unused room.
    packed.resize(packed_len);

    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        uint32_t out_size;
        int expected;
    };
    const uint32_t full = static_cast<uint32_t>(input.size());
    // The first five cases damage the stream and all expect -3. The last two keep the data intact
    // but give less room, 4999 and 2500 bytes, and expect -5.
    const Case cases[] = {
        {"bad header", [](Bytes& b) { b[0] = 0x00; }, full, -3},
        {"truncated stream", [](Bytes& b) { b.resize(b.size() / 2); }, full, -3},
        {"checksum flipped", [](Bytes& b) { b.back() ^= 0x01; }, full, -3},
        {"empty input", [](Bytes& b) { b.clear(); }, full, -3},
        {"random bytes", [](Bytes& b) { b = random_bytes(b.size(), 99); }, full, -3},
        {"output one byte short", [](Bytes&) {}, full - 1, -5},
        {"output half the size", [](Bytes&) {}, full / 2, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages its own copy, so packed stays intact for the next case.
        Bytes data = packed;
        c.damage(data);
        // Output has one byte more than the stated capacity.
        Bytes output(c.out_size + 1);
        uint32_t out_len = c.out_size;
        EXPECT_EQ(zv::zlib_uncompress(output.data(), &out_len, data.data(), static_cast<uint32_t>(data.size())),
                  c.expected);
    }
}

// ---- Snappy ---------------------------------------------------------------------------------

TEST_F(CompanionTest, SnappyRoundTrips) {
    for (size_t size : {size_t(0), size_t(1), size_t(1000), size_t(300000)}) {
        SCOPED_TRACE("size " + std::to_string(size));
        // Even sizes (0, 1000, 300000) use compressible text, and the odd size 1 uses random
        // bytes.
        Bytes input = (size % 2 == 0) ? compressible_bytes(size, 3) : random_bytes(size, 3);
        uint32_t bound = 0;
        // The bound must be known before packing; it is checked to be at least the input size.
        ASSERT_EQ(zv::snappy_compressed_length(static_cast<uint32_t>(size), &bound), 0);
        ASSERT_GE(bound, size);
        Bytes packed(bound);
        uint32_t packed_len = bound;
        ASSERT_EQ(zv::snappy_compress(input.data(), static_cast<uint32_t>(size), packed.data(), &packed_len), 0);
        ASSERT_LE(packed_len, bound);

        uint32_t announced = 0;
        // No wrapper is used here: the table entry reads the length stored in the packed data,
        // which must match the original size.
        ASSERT_EQ(zv::g_companions.snp_uncompressed_length(packed.data(), packed_len, &announced), 0);
        EXPECT_EQ(announced, size);

        // A guard byte past the output, as in the zlib round trip.
        Bytes output(size + 1, 0xEE);
        uint32_t out_len = static_cast<uint32_t>(size);
        ASSERT_EQ(zv::snappy_uncompress(packed.data(), packed_len, output.data(), &out_len), 0);
        EXPECT_EQ(out_len, size);
        EXPECT_TRUE(std::equal(input.begin(), input.end(), output.begin()));
        EXPECT_EQ(output[size], 0xEE);
    }
}

TEST_F(CompanionTest, SnappyRefusesGarbageAndShortBuffers) {
    const Bytes input = compressible_bytes(4000, 11);
    uint32_t bound = 0;
    ASSERT_EQ(zv::snappy_compressed_length(static_cast<uint32_t>(input.size()), &bound), 0);
    Bytes packed(bound);
    uint32_t packed_len = bound;
    ASSERT_EQ(zv::snappy_compress(input.data(), static_cast<uint32_t>(input.size()), packed.data(), &packed_len), 0);
    packed.resize(packed_len);

    struct Case {
        const char* name;
        Bytes data;
        uint32_t out_size;
    };
    Bytes huge_length = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00};
    Bytes copy_before_start = {0x08, 0x05, 0x10};  // 8 bytes announced, a copy with no literal yet
    // All six inputs must be refused. The "above the output" case offers 3999 bytes of room
    // against the 4000 announced.
    const Case cases[] = {
        {"truncated block", Bytes(packed.begin(), packed.begin() + packed.size() / 2), 4000},
        {"all ones", Bytes(64, 0xFF), 1 << 20},
        {"announced length above the output", packed, 3999},
        {"announced length of 4 GiB", huge_length, 1 << 20},
        {"copy before any literal", copy_before_start, 64},
        {"empty input", Bytes{}, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes output(c.out_size);
        uint32_t out_len = c.out_size;
        // Snappy wrappers report failure as a positive code, while success is 0.
        EXPECT_GT(zv::snappy_uncompress(c.data.data(), static_cast<uint32_t>(c.data.size()), output.data(), &out_len),
                  0);
    }

    // Packing into less than the bound is refused.
    Bytes small(bound - 1);
    // The capacity is judged against the reported bound, so one byte below it must be refused.
    uint32_t small_len = bound - 1;
    EXPECT_GT(zv::snappy_compress(input.data(), static_cast<uint32_t>(input.size()), small.data(), &small_len), 0);
}

// ---- PNG ------------------------------------------------------------------------------------

struct PngSource {
    // Field order matches the brace initialisers in png_cases: width, height, colour type, bit
    // depth, interlace, rows, palette, tRNS.
    int width;
    int height;
    // A libpng PNG_COLOR_TYPE_* constant, passed straight to png_set_IHDR.
    int color_type;
    int bit_depth;
    bool interlaced;
    Bytes rows;  // packed rows as PNG stores them (16-bit samples most significant byte first)
    // Written as a PLTE chunk only when non-empty; trns likewise becomes a tRNS chunk only when
    // non-empty.
    std::vector<png_color> palette;
    Bytes trns;
};

// libpng write callback. The io pointer is the Bytes* handed to png_set_write_fn, and every block
// is appended to it.
void append_to_vector(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Output goes straight into the vector, so there is nothing to flush.
void flush_nothing(png_structp) {}

// Writes with libpng; no C++ object lives in this frame across the setjmp.
bool write_png_guarded(png_structp png, png_infop info, const PngSource* source, Bytes* out, png_bytepp rows) {
    // libpng longjmps back here on any write error; setjmp then returns non-zero and the function
    // reports false.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, append_to_vector, flush_nothing);
    png_set_IHDR(png, info, source->width, source->height, source->bit_depth, source->color_type,
                 source->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!source->palette.empty())
        png_set_PLTE(png, info, source->palette.data(), static_cast<int>(source->palette.size()));
    if (!source->trns.empty())
        png_set_tRNS(png, info, source->trns.data(), static_cast<int>(source->trns.size()), nullptr);
    png_write_info(png, info);
    // rows must hold one pointer per image row, height in all.
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

Bytes write_png(const PngSource& source) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Row size comes from the row bytes divided by height, so rows must hold exactly height equal
    // rows. For example, rgba8 has 24 bytes over 2 rows, giving 12 bytes per row, and grey1 has 2
    // bytes for its single row.
    size_t row_bytes = source.rows.size() / source.height;
    std::vector<png_bytep> rows(source.height);
    // The const_cast only adapts the type for libpng, which reads these rows while writing.
    for (int y = 0; y < source.height; ++y) rows[y] = const_cast<png_bytep>(source.rows.data()) + y * row_bytes;
    bool ok = write_png_guarded(png, info, &source, &out, rows.data());
    // Runs on both outcomes, because the guarded function returns instead of jumping past this
    // frame.
    png_destroy_write_struct(&png, &info);
    // EXPECT rather than ASSERT, since the function must return a value.
    EXPECT_TRUE(ok);
    return out;
}

// Signature and a lone IHDR chunk with a correct CRC.
Bytes png_header_only(uint32_t width, uint32_t height) {
    // The signature, then the IHDR length of 13 and its type.
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    auto be32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
    };
    be32(width);
    be32(height);
    // Bit depth 8 and colour type 6 (RGBA), then zero compression, filter and interlace methods.
    out.insert(out.end(), {8, 6, 0, 0, 0});
    // The CRC covers type and data, starting at offset 12: 4 + 13 = 17 bytes.
    uint32_t crc = static_cast<uint32_t>(crc32(0, out.data() + 12, 17));
    be32(crc);
    return out;
}

struct ChunkSpan {
    size_t offset;  // of the length field
    size_t length;  // of the data
    std::string type;
};

// Walks the chunks after the 8-byte signature. Each chunk takes 12 + length bytes (length, type,
// data, CRC).
std::vector<ChunkSpan> list_chunks(const Bytes& png) {
    std::vector<ChunkSpan> chunks;
    size_t pos = 8;
    while (pos + 12 <= png.size()) {
        size_t length =
            (size_t(png[pos]) << 24) | (size_t(png[pos + 1]) << 16) | (size_t(png[pos + 2]) << 8) | png[pos + 3];
        // A chunk running past the end stops the walk, so a cut-off final chunk is not listed.
        if (pos + 12 + length > png.size()) break;
        chunks.push_back({pos, length, std::string(png.begin() + pos + 4, png.begin() + pos + 8)});
        pos += 12 + length;
    }
    return chunks;
}

// Gives every complete chunk a correct CRC again, so that damage reaches the decoder.
void fix_crcs(Bytes& png) {
    for (const ChunkSpan& chunk : list_chunks(png)) {
        // Recomputes each listed chunk's CRC over its type and data and writes it big-endian after
        // the data. A cut-off tail chunk is left unchanged.
        uint32_t crc =
            static_cast<uint32_t>(crc32(0, png.data() + chunk.offset + 4, static_cast<uInt>(chunk.length + 4)));
        size_t at = chunk.offset + 8 + chunk.length;
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
}

struct Decoded {
    // -1 means the step never ran. The load stays -1 whenever the preload fails.
    int preload = -1;
    int load = -1;
    int width = 0;
    int height = 0;
    // 0xAA is a sentinel that shows whether the preload wrote the flag.
    uint8_t opaque = 0xAA;
    Bytes pixels;  // width * height * 4
    bool spare_intact = true;
};

// Decodes like the engine's picture decoder: preload, allocate width * 4 * (height + 1) + 4
// bytes, load with a pitch of width * 4, end.
Decoded decode_png(const Bytes& file) {
    Decoded d;
    // An exact-size copy, so any read past the end is caught by the sanitizers.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[file.size() + 1]);
    // memcpy is skipped for an empty file, whose data() may be null.
    if (!file.empty()) std::memcpy(bytes.get(), file.data(), file.size());
    // The length-taking preload wrapper, given the copy's address and the file size.
    d.preload = zv::png_preload("test.png", bytes.get(), file.size(), &d.width, &d.height, &d.opaque);
    if (d.preload != 0) return d;
    // The picture is width * 4 * height bytes; the total adds a spare row and 4 bytes. For
    // example, 3 x 2 gives 24 and 40 bytes, which is 10 words.
    size_t picture = size_t(d.width) * 4 * d.height;
    size_t total = size_t(d.width) * 4 * (d.height + 1) + 4;
    // Filling with 0xCD makes any write beyond the picture show up in spare_intact.
    std::vector<uint32_t> buffer((total + 3) / 4, 0xCDCDCDCDu);
    d.load = zv::png_load(buffer.data(), d.height, d.width * 4);
    // Ends the decode before the next preload on this thread.
    zv::png_end();
    const auto* raw = reinterpret_cast<const uint8_t*>(buffer.data());
    d.pixels.assign(raw, raw + picture);
    // Every byte from the end of the picture to the end of the allocation must still be 0xCD.
    for (size_t i = picture; i < total; ++i) d.spare_intact = d.spare_intact && raw[i] == 0xCD;
    return d;
}

struct PngCase {
    const char* name;
    PngSource source;
    Bytes expected_bgra;
    // The flag the preload is expected to report: 1 for the grey and RGB cases, 0 for those with
    // alpha or tRNS.
    uint8_t opaque;
};

// Cases in a fixed order; other tests pick index 0 (rgba8, 3 x 2) and index 5 (rgb8 interlaced, 9
// x 9).
std::vector<PngCase> png_cases() {
    std::vector<PngCase> cases;

    // 8-bit RGBA with every kind of alpha.
    {
        const uint8_t rgba[][4] = {{255, 0, 0, 255}, {0, 255, 0, 128},  {0, 0, 255, 0},
                                   {10, 20, 30, 40}, {200, 100, 50, 1}, {1, 2, 3, 254}};
        PngCase c{"rgba8", {3, 2, PNG_COLOR_TYPE_RGBA, 8, false, {}, {}, {}}, {}, 0};
        for (const auto& p : rgba) {
            c.source.rows.insert(c.source.rows.end(), p, p + 4);
            // Expected output is BGRA: red and blue swap places and alpha is kept.
            c.expected_bgra.insert(c.expected_bgra.end(), {p[2], p[1], p[0], p[3]});
        }
        cases.push_back(c);
    }
    // 4-bit palette with a transparency chunk covering the first two entries.
    {
        // tRNS gives entry 0 an alpha of 0 and entry 1 an alpha of 128. Entry 2 has no tRNS value
        // and stays at 255, hence the alpha table below.
        PngCase c{"palette4 with tRNS",
                  {5, 2, PNG_COLOR_TYPE_PALETTE, 4, false, {}, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}, {0, 128}},
                  {},
                  0};
        const int index[2][5] = {{0, 1, 2, 1, 0}, {2, 2, 0, 1, 1}};
        const uint8_t alpha[3] = {0, 128, 255};
        for (int y = 0; y < 2; ++y) {
            // Packs two indices per byte with the high nibble first, so 5 pixels take 3 bytes. Row
            // 0 {0,1,2,1,0} becomes 0x01, 0x21, 0x00, the last low nibble being padding.
            for (int x = 0; x < 5; x += 2) {
                int high = index[y][x];
                int low = x + 1 < 5 ? index[y][x + 1] : 0;
                c.source.rows.push_back(static_cast<uint8_t>(high << 4 | low));
            }
            for (int x = 0; x < 5; ++x) {
                const png_color& e = c.source.palette[index[y][x]];
                c.expected_bgra.insert(c.expected_bgra.end(), {e.blue, e.green, e.red, alpha[index[y][x]]});
            }
        }
        cases.push_back(c);
    }
    // 16-bit grey, scaled to 8 bits with rounding, made opaque.
    {
        // 0x00FF and 0x01FF tell rounding from dropping the low byte.
        const uint16_t grey[] = {0x0000, 0xFFFF, 0x1234, 0x00FF, 0x01FF, 0x80FF};
        PngCase c{"grey16", {3, 2, PNG_COLOR_TYPE_GRAY, 16, false, {}, {}, {}}, {}, 1};
        for (uint16_t v : grey) {
            // Big-endian, as PNG stores 16-bit samples.
            c.source.rows.insert(c.source.rows.end(), {uint8_t(v >> 8), uint8_t(v & 0xFF)});
            // v / 257 rounded. 0x00FF = 255 gives 0.992, which rounds to 1 where dropping the low
            // byte would give 0. 0x01FF = 511 gives 1.988, which rounds to 2 where dropping would
            // give 1.
            auto g = static_cast<uint8_t>(std::lround(v / 257.0));
            c.expected_bgra.insert(c.expected_bgra.end(), {g, g, g, 255});
        }
        cases.push_back(c);
    }
    // 1-bit grey.
    {
        // Ten 1-bit pixels need 2 bytes, read most significant bit first: all of the first byte,
        // then the top two bits of the second.
        PngCase c{"grey1", {10, 1, PNG_COLOR_TYPE_GRAY, 1, false, {0b10110010, 0b01000000}, {}, {}}, {}, 1};
        const int bits[10] = {1, 0, 1, 1, 0, 0, 1, 0, 0, 1};
        for (int b : bits) {
            uint8_t g = b ? 255 : 0;
            c.expected_bgra.insert(c.expected_bgra.end(), {g, g, g, 255});
        }
        cases.push_back(c);
    }
    // 8-bit grey with alpha.
    {
        // Grey is copied into B, G and R and alpha is kept, so the opaque flag is 0.
        PngCase c{"grey alpha8",
                  {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {77, 200, 5, 0}, {}, {}},
                  {77, 77, 77, 200, 5, 5, 5, 0},
                  0};
        cases.push_back(c);
    }
    // Interlaced 8-bit RGB.
    {
        // Adam7-interlaced 9 x 9; the rows are given in plain order.
        PngCase c{"rgb8 interlaced", {9, 9, PNG_COLOR_TYPE_RGB, 8, true, {}, {}, {}}, {}, 1};
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x) {
                // The largest values are 160, 200 and 80, so none wraps in uint8_t.
                uint8_t r = uint8_t(x * 20), g = uint8_t(y * 25), b = uint8_t(x * 7 + y * 3);
                c.source.rows.insert(c.source.rows.end(), {r, g, b});
                c.expected_bgra.insert(c.expected_bgra.end(), {b, g, r, 255});
            }
        cases.push_back(c);
    }
    return cases;
}

TEST_F(CompanionTest, PngDecodesEveryColourTypeToBgra) {
    for (const PngCase& c : png_cases()) {
        SCOPED_TRACE(c.name);
        // Encoded by the test's own libpng, then decoded through the companion the same way the
        // engine does it.
        Decoded d = decode_png(write_png(c.source));
        ASSERT_EQ(d.preload, 0);
        EXPECT_EQ(d.load, 0);
        EXPECT_EQ(d.width, c.source.width);
        EXPECT_EQ(d.height, c.source.height);
        EXPECT_EQ(d.opaque, c.opaque);
        EXPECT_EQ(d.pixels, c.expected_bgra);
        EXPECT_TRUE(d.spare_intact);
    }
}

// The table's preload entry that takes no length must find the end of the file by itself. The
// rgba8 case is used.
TEST_F(CompanionTest, PngPreloadWithoutLengthFindsTheEndOfTheFile) {
    const PngCase c = png_cases()[0];
    Bytes file = write_png(c.source);
    int w = 0;
    int h = 0;
    uint8_t opaque = 0xAA;
    ASSERT_EQ(zv::g_companions.png_preload("test.png", file.data(), &w, &h, &opaque), 0);
    // A spare row plus one extra pixel, like the allocation in decode_png.
    std::vector<uint32_t> pixels(w * (h + 1) + 1);
    EXPECT_EQ(zv::png_load(pixels.data(), h, w * 4), 0);
    zv::png_end();
    // Only the picture's bytes are compared; the spare row is not checked here.
    EXPECT_EQ(0, std::memcmp(pixels.data(), c.expected_bgra.data(), c.expected_bgra.size()));

    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The length-less entry also refuses a file that is not a PNG, returning 101.
    EXPECT_EQ(zv::g_companions.png_preload("test.gif", gif.data(), &w, &h, &opaque), 101);
}

TEST_F(CompanionTest, PngSizeLimitAndBadHeaders) {
    struct Case {
        const char* name;
        Bytes file;
        int expected;
    };
    // 8192 is the widest row expected to load, as the 8193 cases above it show; this row is 8192
    // grey bytes.
    PngSource widest{8192, 1, PNG_COLOR_TYPE_GRAY, 8, false, Bytes(8192, 0x40), {}, {}};
    const Case cases[] = {
        {"8193 wide", png_header_only(8193, 1), 102},
        {"8193 high", png_header_only(1, 8193), 102},
        {"both above", png_header_only(100000, 100000), 102},
        {"8192 wide loads", write_png(widest), 0},
        {"zero width", png_header_only(0, 1), 101},
        {"header without image data", png_header_only(16, 16), 101},
        {"not a png", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, 101},
        {"empty", Bytes{}, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = decode_png(c.file);
        EXPECT_EQ(d.preload, c.expected);
        // Only the 8192-wide file is expected to load.
        if (c.expected == 0) {
            EXPECT_EQ(d.load, 0);
            EXPECT_EQ(d.width, 8192);
            EXPECT_TRUE(d.spare_intact);
        }
    }
}

TEST_F(CompanionTest, PngCutShortFailsWithoutCrashing) {
    // Noise does not compress, so the image data spans several IDAT chunks.
    PngSource noise{64, 64, PNG_COLOR_TYPE_RGBA, 8, false, random_bytes(64 * 64 * 4, 5), {}, {}};
    // The uncut file must decode fully, as the reference for the cut cases.
    const Bytes file = write_png(noise);
    const Decoded whole = decode_png(file);
    ASSERT_EQ(whole.preload, 0);
    ASSERT_EQ(whole.load, 0);

    std::vector<ChunkSpan> idats;
    for (const ChunkSpan& chunk : list_chunks(file))
        if (chunk.type == "IDAT") idats.push_back(chunk);
    ASSERT_GE(idats.size(), 2u);
    // The end of a chunk is its offset plus 12 plus its data length.
    const size_t first_end = idats.front().offset + 12 + idats.front().length;
    const size_t last_end = idats.back().offset + 12 + idats.back().length;

    struct Case {
        const char* name;
        size_t length;
        bool preload_fails;  // else the preload passes and the load tells
        bool load_fails;
    };
    // IHDR ends at 8 + 25 = 33. Going by these cases, a cut inside a chunk fails the preload,
    // while a cut exactly after the first IDAT passes the preload and fails the load. Dropping
    // IEND, or cutting inside it, still gives the whole picture.
    const Case cases[] = {
        {"signature only", 8, true, true},
        {"inside IHDR", 20, true, true},
        {"after IHDR", 33, true, true},
        {"inside the first IDAT header", idats.front().offset + 6, true, true},
        {"inside the first IDAT", idats.front().offset + 100, true, true},
        {"between IDAT chunks", first_end, false, true},
        {"inside the last IDAT", idats.back().offset + 12 + idats.back().length / 2, true, true},
        {"without IEND", last_end, false, false},
        {"inside IEND", file.size() - 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = decode_png(Bytes(file.begin(), file.begin() + c.length));
        // Once the preload fails there is no load result to check.
        if (c.preload_fails) {
            EXPECT_EQ(d.preload, 101);
            continue;
        }
        ASSERT_EQ(d.preload, 0);
        EXPECT_TRUE(d.spare_intact);
        if (c.load_fails) {
            // Any non-zero load code counts as failure here.
            EXPECT_NE(d.load, 0);
        } else {
            EXPECT_EQ(d.load, 0);
            EXPECT_EQ(d.pixels, whole.pixels);
        }
    }
}

// Damage every byte in turn (with checksums made right again, so the damage reaches the
// decoder): each result is one of the library's codes and nothing is written past the picture.
TEST_F(CompanionTest, PngDamagedAnywhereGivesACode) {
    for (const PngCase& c : png_cases()) {
        const Bytes file = write_png(c.source);
        // Starts after the 8-byte signature and applies three masks to every byte, one decode
        // each. The SCOPED_TRACE after the decode still covers the assertions that follow it.
        for (size_t i = 8; i < file.size(); ++i) {
            for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
                Bytes damaged = file;
                damaged[i] ^= flip;
                fix_crcs(damaged);
                Decoded d = decode_png(damaged);
                SCOPED_TRACE(std::string(c.name) + " byte " + std::to_string(i));
                // ASSERT, so the first unexpected preload code stops the test instead of flooding
                // the output.
                ASSERT_TRUE(d.preload == 0 || d.preload == 101 || d.preload == 102) << d.preload;
                if (d.preload == 0) {
                    EXPECT_TRUE(d.load == 0 || d.load == 101) << d.load;
                    EXPECT_TRUE(d.spare_intact);
                }
            }
        }
    }
}

TEST_F(CompanionTest, PngLoadNeedsAPreloadOnTheSameThread) {
    const std::vector<PngCase> cases = png_cases();
    const Bytes first = write_png(cases[0].source);   // 3 x 2
    const Bytes second = write_png(cases[5].source);  // 9 x 9

    int w = 0;
    int h = 0;
    uint8_t opaque = 0;
    // The preload on the main thread stays open while the worker runs.
    ASSERT_EQ(zv::png_preload("first.png", first.data(), first.size(), &w, &h, &opaque), 0);
    ASSERT_EQ(w, 3);

    // Another thread neither sees this preload nor disturbs it with its own.
    int other_load_without_preload = 0;
    Decoded other;
    std::thread worker([&] {
        std::vector<uint32_t> scratch(64);
        // The worker's load, made without a preload of its own, is refused with 104; it then
        // decodes the 9 x 9 file from start to end.
        other_load_without_preload = zv::png_load(scratch.data(), 2, 12);
        other = decode_png(second);
    });
    // Joining first makes the worker's results safe to read.
    worker.join();
    EXPECT_EQ(other_load_without_preload, 104);
    EXPECT_EQ(other.load, 0);
    EXPECT_EQ(other.pixels, cases[5].expected_bgra);

    std::vector<uint32_t> pixels(w * (h + 1) + 1);
    // The main thread's 3 x 2 preload is still intact after the worker's own preload and end.
    EXPECT_EQ(zv::png_load(pixels.data(), h, w * 4), 0);
    zv::png_end();
    EXPECT_EQ(0, std::memcmp(pixels.data(), cases[0].expected_bgra.data(), cases[0].expected_bgra.size()));

    // After the end, and with a pitch below the row width, the load refuses.
    EXPECT_EQ(zv::png_load(pixels.data(), h, w * 4), 104);
    ASSERT_EQ(zv::png_preload("first.png", first.data(), first.size(), &w, &h, &opaque), 0);
    EXPECT_EQ(zv::png_load(pixels.data(), h, w * 4 - 1), 104);
    zv::png_end();
}

// ---- WebP -----------------------------------------------------------------------------------

Bytes encode_webp(const Bytes& bgra, int width, int height, int quality) {
    // The buffer size comes from zv_wbp_output_capacity for these dimensions.
    Bytes out(zv_wbp_output_capacity(width, height));
    int written = zv::webp_encode(bgra.data(), out.data(), width, height, 6, quality);
    EXPECT_GT(written, 0);
    // On failure the result is resized to empty, which is what callers' ASSERT_FALSE(file.empty())
    // checks catch.
    out.resize(written > 0 ? written : 0);
    return out;
}

TEST_F(CompanionTest, WebpLosslessRoundTripIsExact) {
    const int width = 37;
    const int height = 23;
    Bytes bgra = random_bytes(size_t(width) * height * 4, 21);
    // Every fifth pixel gets alpha 0 with random colour, so the exact comparison also shows colour
    // kept under full transparency.
    for (size_t i = 3; i < bgra.size(); i += 4 * 5) bgra[i] = 0;  // transparent, colour kept
    // Both qualities lie outside 0–100, and both are expected to round-trip exactly, so they
    // select the lossless path.
    for (int quality : {-1, 101}) {
        SCOPED_TRACE(quality);
        Bytes file = encode_webp(bgra, width, height, quality);
        ASSERT_FALSE(file.empty());
        int w = 0;
        int h = 0;
        ASSERT_EQ(zv::webp_info(file.data(), static_cast<uint32_t>(file.size()), &w, &h), 0);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        // Four 0xCD guard bytes follow the pixels; the first one must survive the decode.
        Bytes decoded(bgra.size() + 4, 0xCD);
        ASSERT_EQ(zv::webp_decode(file.data(), decoded.data(), static_cast<uint32_t>(file.size()), width, height), 0);
        EXPECT_TRUE(std::equal(bgra.begin(), bgra.end(), decoded.begin()));
        EXPECT_EQ(decoded[bgra.size()], 0xCD);
    }
}

TEST_F(CompanionTest, WebpLossyKeepsSizeAndAlpha) {
    const int width = 64;
    const int height = 48;
    Bytes bgra;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bgra.insert(bgra.end(), {uint8_t(x * 4), uint8_t(y * 5), uint8_t(128), uint8_t(255)});
    Bytes file = encode_webp(bgra, width, height, 90);
    ASSERT_FALSE(file.empty());
    Bytes decoded(bgra.size());
    ASSERT_EQ(zv::webp_decode(file.data(), decoded.data(), static_cast<uint32_t>(file.size()), width, height), 0);
    int worst = 0;
    for (size_t i = 0; i < bgra.size(); ++i) {
        // Alpha must come back exactly 255. Colour channels may differ by at most 24 at quality
        // 90.
        if (i % 4 == 3) {
            ASSERT_EQ(decoded[i], 255) << i;
            continue;
        }
        worst = std::max(worst, std::abs(int(decoded[i]) - int(bgra[i])));
    }
    EXPECT_LE(worst, 24);
}

TEST_F(CompanionTest, WebpRefusesDamagedFilesAndWrongSizes) {
    const int width = 16;
    const int height = 8;
    const Bytes file = encode_webp(random_bytes(width * height * 4, 8), width, height, -1);
    ASSERT_FALSE(file.empty());

    struct Case {
        const char* name;
        Bytes data;
        int width;
        int height;
    };
    // Dimensions one off in either direction must be refused, like damaged or empty data, each
    // with -1.
    const Case cases[] = {
        {"truncated", Bytes(file.begin(), file.begin() + file.size() / 2), width, height},
        {"header only", Bytes(file.begin(), file.begin() + 12), width, height},
        {"random bytes", random_bytes(file.size(), 9), width, height},
        {"narrower buffer", file, width - 1, height},
        {"wider buffer", file, width + 1, height},
        {"shorter buffer", file, width, height - 1},
        {"empty", Bytes{}, width, height},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes pixels(size_t(c.width) * c.height * 4 + 4, 0xCD);
        EXPECT_EQ(
            zv::webp_decode(c.data.data(), pixels.data(), static_cast<uint32_t>(c.data.size()), c.width, c.height), -1);
        // The last guard byte shows that a refused decode wrote nothing past the pixels.
        EXPECT_EQ(pixels.back(), 0xCD);
    }

    // Starting at 1 shows that a failed webp_info resets both sizes to 0.
    int w = 1;
    int h = 1;
    Bytes garbage = random_bytes(64, 10);
    EXPECT_EQ(zv::webp_info(garbage.data(), static_cast<uint32_t>(garbage.size()), &w, &h), -1);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);

    Bytes out(ZVWBP_MIN_OUTPUT);
    // With width 0 the encoder returns 0 bytes written, not a negative code.
    EXPECT_EQ(zv::webp_encode(garbage.data(), out.data(), 0, 4, 6, 90), 0);
}

}  // namespace
