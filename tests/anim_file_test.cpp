// Frame animation files: what the writer lays out, what the reader gives back, and the damaged
// files the reader must turn away without reading outside the bytes. Expected bytes are worked
// out here from the layout (header at 0, three u32 tables from 32, streams XORed with the mask).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/anim_file.h"

namespace zv::anim {
namespace {

using Bytes = std::vector<uint8_t>;

// Deterministic bytes standing in for a JPEG file.
Bytes noise(size_t n, uint32_t seed) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out[i] = uint8_t(seed >> 24);
    }
    return out;
}

uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The stored form of a plain stream, straight from the rule: byte j XOR mask[j % 16].
Bytes scrambled(const Bytes& plain) {
    Bytes out = plain;
    for (size_t j = 0; j < out.size(); ++j) out[j] = uint8_t(plain[j] ^ SCRAMBLE_MASK[j % 16]);
    return out;
}

Bytes slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + long(at), b.begin() + long(at + n)); }
Bytes to_bytes(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

// Table offsets of frame k in a file of n frames.
size_t offset_at(size_t k) { return 32 + 4 * k; }
size_t colour_len_at(size_t n, size_t k) { return 32 + 4 * n + 4 * k; }
size_t alpha_len_at(size_t n, size_t k) { return 32 + 8 * n + 4 * k; }

TEST(AnimFile, MaskIsSixteenVariedNonZeroBytes) {
    for (uint8_t m : SCRAMBLE_MASK) EXPECT_NE(m, 0);
    for (int i = 0; i < 16; ++i)
        for (int j = i + 1; j < 16; ++j) EXPECT_NE(SCRAMBLE_MASK[i], SCRAMBLE_MASK[j]);
    Bytes plain = noise(40, 7), b = plain;
    scramble(b.data(), b.size());
    EXPECT_EQ(b, scrambled(plain));
    scramble(b.data(), b.size());
    EXPECT_EQ(b, plain);
}

TEST(AnimFile, WriteLaysOutHeaderTablesAndScrambledStreams) {
    // Stream lengths below, at and well past the 16-byte mask period.
    std::vector<FrameStreams> frames = {
        {noise(37, 1), noise(16, 2)},
        {noise(1, 3), noise(100, 4)},
        {noise(64, 5), noise(3, 6)},
    };
    const Bytes file = write_anim(frames, 120, 1, -7);
    const size_t n = frames.size();

    ASSERT_GE(file.size(), 32 + 12 * n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), 8), std::string("ZVANIM1\0", 8));
    EXPECT_EQ(le32(file, 8), n);
    EXPECT_EQ(le32(file, 12), 1u);
    EXPECT_EQ(le32(file, 16), 120u);
    EXPECT_EQ(le32(file, 20), 1u);
    EXPECT_EQ(int32_t(le32(file, 24)), -7);
    EXPECT_EQ(le32(file, 28), 0u);

    size_t expected_total = 32 + 12 * n;
    for (size_t k = 0; k < n; ++k) {
        const size_t off = le32(file, offset_at(k));
        const size_t cl = le32(file, colour_len_at(n, k));
        const size_t al = le32(file, alpha_len_at(n, k));
        ASSERT_EQ(cl, frames[k].colour.size());
        ASSERT_EQ(al, frames[k].alpha.size());
        ASSERT_LE(off + cl + al, file.size());
        // The scramble restarts at each stream's first byte.
        EXPECT_EQ(slice(file, off, cl), scrambled(frames[k].colour)) << "frame " << k;
        EXPECT_EQ(slice(file, off + cl, al), scrambled(frames[k].alpha)) << "frame " << k;
        expected_total += cl + al;
    }
    EXPECT_EQ(file.size(), expected_total);

    AnimFile anim;
    ASSERT_EQ(open_anim(file, &anim), OpenResult::ok);
    EXPECT_EQ(anim.frames, 3);
    EXPECT_EQ(anim.alpha, 1);
    EXPECT_EQ(anim.a, 120);
    EXPECT_EQ(anim.b, 1);
    EXPECT_EQ(anim.c, -7);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(to_bytes(anim.colour(k)), frames[size_t(k)].colour) << "frame " << k;
        EXPECT_EQ(to_bytes(anim.alpha_stream(k)), frames[size_t(k)].alpha) << "frame " << k;
    }
    EXPECT_TRUE(anim.colour(-1).empty());
    EXPECT_TRUE(anim.colour(3).empty());
    EXPECT_TRUE(anim.alpha_stream(3).empty());
}

TEST(AnimFile, FramesWithoutAlphaOrWithOnlySomeWriteFlagZero) {
    for (bool some : {false, true}) {
        std::vector<FrameStreams> frames = {{noise(20, 11), {}}, {noise(33, 12), some ? noise(9, 13) : Bytes{}}};
        const Bytes file = write_anim(frames, 100, 0, 0);
        EXPECT_EQ(le32(file, 12), 0u);
        EXPECT_EQ(file.size(), 32 + 12 * 2 + 20 + 33u);
        AnimFile anim;
        ASSERT_EQ(open_anim(file, &anim), OpenResult::ok);
        EXPECT_EQ(anim.alpha, 0);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(to_bytes(anim.colour(k)), frames[size_t(k)].colour);
            EXPECT_TRUE(anim.alpha_stream(k).empty());
        }
    }
}

TEST(AnimFile, NoFramesIsAValidFile) {
    const Bytes file = write_anim({}, 50, 1, 3);
    ASSERT_EQ(file.size(), 32u);
    AnimFile anim;
    ASSERT_EQ(open_anim(file, &anim), OpenResult::ok);
    EXPECT_EQ(anim.frames, 0);
    EXPECT_EQ(anim.alpha, 0);
    EXPECT_EQ(anim.a, 50);
    EXPECT_TRUE(anim.colour(0).empty());
}

// A hand-made file: header with the given count and flag, the three tables for as many frames
// as `offsets` holds, and `size` bytes in all (the rest filled with noise).
struct Raw {
    int32_t count;
    int32_t flag;
    std::vector<uint32_t> offsets, colours, alphas;
    size_t size;
};

Bytes build(const Raw& r) {
    Bytes b = noise(r.size, 99);
    if (r.size >= 32) {
        put32(b, 8, uint32_t(r.count));
        put32(b, 12, uint32_t(r.flag));
        put32(b, 28, 0);
    }
    const size_t n = r.offsets.size();
    for (size_t k = 0; k < n; ++k) {
        put32(b, offset_at(k), r.offsets[k]);
        put32(b, colour_len_at(n, k), r.colours[k]);
        put32(b, alpha_len_at(n, k), r.alphas[k]);
    }
    return b;
}

struct DamageCase {
    const char* name;
    Raw raw;
    OpenResult expected;
};

// Two frames: the tables end at 32 + 24 = 56.
const DamageCase kDamage[] = {
    {"empty file", {0, 0, {}, {}, {}, 0}, OpenResult::too_short},
    {"one byte short of a header", {0, 0, {}, {}, {}, 31}, OpenResult::too_short},
    {"count -1", {-1, 0, {}, {}, {}, 64}, OpenResult::bad_count},
    {"count INT32_MIN", {INT32_MIN, 0, {}, {}, {}, 64}, OpenResult::bad_count},
    {"count INT32_MAX", {INT32_MAX, 1, {}, {}, {}, 4096}, OpenResult::bad_count},
    // 32 + 12 * 357913939 wraps to 4 in 32 bits.
    {"count whose tables wrap 32 bits", {357913939, 0, {}, {}, {}, 64}, OpenResult::bad_count},
    {"tables one byte past the end", {2, 0, {}, {}, {}, 55}, OpenResult::bad_count},
    {"tables exactly fill the file, empty streams", {2, 0, {56, 56}, {0, 0}, {0, 0}, 56}, OpenResult::ok},
    {"offset past the end", {2, 0, {56, 201}, {10, 0}, {0, 0}, 200}, OpenResult::stream_outside},
    {"colour stream one byte past the end", {2, 0, {56, 100}, {10, 101}, {0, 0}, 200}, OpenResult::stream_outside},
    {"offset + length wraps 32 bits", {2, 0, {56, 0xFFFFFFF0u}, {10, 0x20}, {0, 0}, 200}, OpenResult::stream_outside},
    {"length 0xFFFFFFFF", {2, 0, {56, 60}, {10, 0xFFFFFFFFu}, {0, 0}, 200}, OpenResult::stream_outside},
    {"alpha stream one byte past the end", {2, 1, {56, 100}, {10, 50}, {5, 51}, 200}, OpenResult::stream_outside},
    {"alpha length wraps 32 bits", {2, 1, {56, 100}, {10, 50}, {5, 0xFFFFFFD0u}, 200}, OpenResult::stream_outside},
    {"alpha stream ends at the end", {2, 1, {56, 100}, {10, 50}, {5, 50}, 200}, OpenResult::ok},
    {"flag 1 with a frame without alpha", {2, 1, {56, 100}, {10, 50}, {0, 50}, 200}, OpenResult::ok},
    {"flag 0 ignores garbage alpha lengths",
     {2, 0, {56, 100}, {10, 50}, {0xFFFFFFFFu, 0x80000000u}, 200},
     OpenResult::ok},
    {"flag 2 ignores alpha lengths too", {2, 2, {56, 100}, {10, 50}, {0xFFFFFFFFu, 7}, 200}, OpenResult::ok},
    {"stream inside the tables", {2, 0, {40, 100}, {10, 50}, {0, 0}, 200}, OpenResult::stream_outside},
    {"stream over the header", {2, 0, {0, 100}, {10, 50}, {0, 0}, 200}, OpenResult::stream_outside},
    {"empty stream pointing into the header", {2, 0, {0, 100}, {0, 50}, {0, 0}, 200}, OpenResult::ok},
    {"colour streams overlapping", {2, 0, {56, 60}, {10, 10}, {0, 0}, 200}, OpenResult::stream_outside},
    {"same offset, different lengths", {2, 0, {56, 56}, {10, 11}, {0, 0}, 200}, OpenResult::stream_outside},
    {"alpha overlapping the next colour", {2, 1, {56, 70}, {10, 20}, {5, 5}, 200}, OpenResult::stream_outside},
    {"identical ranges shared", {2, 1, {56, 56}, {10, 10}, {5, 5}, 200}, OpenResult::ok},
    {"alpha of one frame is the other's colour", {2, 1, {56, 66}, {10, 10}, {10, 0}, 200}, OpenResult::ok},
    {"streams touching, not overlapping", {2, 1, {56, 71}, {10, 10}, {5, 5}, 200}, OpenResult::ok},
};

TEST(AnimFile, DamagedFilesAreTurnedAway) {
    for (const DamageCase& c : kDamage) {
        SCOPED_TRACE(c.name);
        AnimFile anim;
        anim.frames = -5;  // untouched unless the file opens
        EXPECT_EQ(open_anim(build(c.raw), &anim), c.expected);
        if (c.expected != OpenResult::ok) {
            EXPECT_EQ(anim.frames, -5);
        }
    }
}

// Streams that open: each reads back as its stored bytes unscrambled, the alpha stream only when
// the flag is exactly 1.
TEST(AnimFile, AcceptedHandMadeFilesGiveTheirStreams) {
    for (const DamageCase& c : kDamage) {
        if (c.expected != OpenResult::ok) continue;
        SCOPED_TRACE(c.name);
        const Bytes file = build(c.raw);
        AnimFile anim;
        ASSERT_EQ(open_anim(file, &anim), OpenResult::ok);
        ASSERT_EQ(anim.frames, c.raw.count);
        const bool alpha = c.raw.flag == 1;
        EXPECT_EQ(anim.alpha, alpha ? 1 : 0);
        for (size_t k = 0; k < c.raw.offsets.size(); ++k) {
            const size_t off = c.raw.offsets[k], cl = c.raw.colours[k], al = alpha ? c.raw.alphas[k] : 0;
            EXPECT_EQ(to_bytes(anim.colour(int(k))), scrambled(slice(file, off, cl))) << "frame " << k;
            EXPECT_EQ(to_bytes(anim.alpha_stream(int(k))), scrambled(slice(file, off + cl, al))) << "frame " << k;
        }
    }
}

TEST(AnimFile, FramesSharingAStreamBothReadItPlain) {
    // Frame 1 points at frame 0's streams: unscrambled once, both frames see the plain bytes.
    const Bytes file = write_anim({{noise(30, 21), noise(12, 22)}}, 100, 0, 0);
    const Bytes plain_colour = noise(30, 21), plain_alpha = noise(12, 22);
    // Re-lay the tables for two frames in front of the same streams.
    Bytes two(32 + 24, 0);
    std::copy(file.begin(), file.begin() + 32, two.begin());
    put32(two, 8, 2);
    const uint32_t at = uint32_t(two.size());
    for (size_t k = 0; k < 2; ++k) {
        put32(two, offset_at(k), at);
        put32(two, colour_len_at(2, k), 30);
        put32(two, alpha_len_at(2, k), 12);
    }
    two.insert(two.end(), file.begin() + 32 + 12, file.end());
    AnimFile anim;
    ASSERT_EQ(open_anim(two, &anim), OpenResult::ok);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(to_bytes(anim.colour(k)), plain_colour);
        EXPECT_EQ(to_bytes(anim.alpha_stream(k)), plain_alpha);
    }
}

TEST(AnimFile, EveryTruncationOfAValidFileFails) {
    const Bytes file = write_anim({{noise(25, 31), noise(7, 32)}, {noise(18, 33), noise(40, 34)}}, 80, 1, 0);
    for (size_t len = 0; len < file.size(); ++len) {
        SCOPED_TRACE(len);
        AnimFile anim;
        const OpenResult r = open_anim(Bytes(file.begin(), file.begin() + long(len)), &anim);
        EXPECT_NE(r, OpenResult::ok);
        // Which check catches it follows from where the cut falls.
        const OpenResult expected = len < 32        ? OpenResult::too_short
                                    : len < 32 + 24 ? OpenResult::bad_count
                                                    : OpenResult::stream_outside;
        EXPECT_EQ(r, expected);
    }
    AnimFile anim;
    EXPECT_EQ(open_anim(file, &anim), OpenResult::ok);
}

// The accessors re-check the tables against the bytes they hold now, so a file whose bytes were
// cut after opening gives empty streams rather than reads past the end.
TEST(AnimFile, AccessorsStayInsideBytesChangedAfterOpening) {
    AnimFile anim;
    ASSERT_EQ(open_anim(write_anim({{noise(25, 41), noise(9, 42)}}, 100, 0, 0), &anim), OpenResult::ok);
    anim.bytes.resize(32 + 12 + 20);
    EXPECT_TRUE(anim.colour(0).empty());
    EXPECT_TRUE(anim.alpha_stream(0).empty());
    anim.bytes.resize(40);
    EXPECT_TRUE(anim.colour(0).empty());
}

}  // namespace
}  // namespace zv::anim
