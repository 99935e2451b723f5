// The frame animation file: a run of frames, each a JPEG picture with an optional
// greyscale JPEG of its alpha channel, read by the engine and written by zvanim.
//
// Layout (integers little-endian, offsets from the start of the file):
//   0   8 bytes   magic "ZVANIM1\0" (written, never checked)
//   8   s32       N, number of frames
//   12  s32       alpha flag: 1 when the frames carry an alpha stream after their colour stream
//   16  s32       header value A   - our tools: milliseconds per frame
//   20  s32       header value B   - our tools: 1 when the animation loops, else 0
//   24  s32       header value C   - our tools: 0 (left free for the game)
//   28  4 bytes   unused (written as 0)
//   32        N x u32  offset of each frame's colour stream
//   32 + 4N   N x u32  length of each frame's colour stream
//   32 + 8N   N x u32  length of each frame's alpha stream (0: none; ignored when the flag is not 1)
// Frame k's colour stream is a three-component JPEG file; its alpha stream, when there is one,
// is a one-component (greyscale) JPEG file starting right after the colour stream. The engine
// does not interpret A, B and C; it only hands them to scripts.
//
// Every stream is stored scrambled: byte j of a stream (j counted from the stream's own first
// byte) is XORed with SCRAMBLE_MASK[j % 16].
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zv::anim {

inline constexpr char MAGIC[8] = {'Z', 'V', 'A', 'N', 'I', 'M', '1', '\0'};
inline constexpr size_t HEADER_SIZE = 32;
// Bytes of the three per-frame tables for one frame.
inline constexpr size_t TABLE_BYTES_PER_FRAME = 12;

// The stream scramble mask. Fixed forever: every file ever written depends on these values.
inline constexpr uint8_t SCRAMBLE_MASK[16] = {
    0x5A, 0xC3, 0x17, 0x8E, 0x64, 0xB9, 0x2D, 0xF0, 0x3B, 0x96, 0x4F, 0xE1, 0x72, 0x0D, 0xA8, 0x35,
};

// XORs `size` bytes, the first of which is byte 0 of a stream, with the mask. It is its own
// inverse: the same call scrambles and unscrambles.
void scramble(uint8_t* data, size_t size);

// A loaded, checked file whose streams have been unscrambled in place.
struct AnimFile {
    std::vector<uint8_t> bytes;
    int32_t frames = 0;
    int32_t alpha = 0;  // 1 when the alpha lengths are in use, else 0
    int32_t a = 0, b = 0, c = 0;

    // The plain stream bytes of frame k (0 <= k < frames). alpha_stream is empty when the frame
    // has none; both are empty for a k out of range or for a table that no longer fits `bytes`.
    std::span<const uint8_t> colour(int k) const;
    std::span<const uint8_t> alpha_stream(int k) const;
};

enum class OpenResult {
    ok,
    too_short,       // fewer bytes than the 32-byte header
    bad_count,       // N negative, or the tables of N frames pass the end of the file
    stream_outside,  // a stream passes the end, lies in the header or tables, or overlaps another
};

// Takes the bytes of a file, checks everything and unscrambles every stream in place; *out is
// filled only on success. Beyond the bounds checks the streams must lie after the tables, and
// two streams may only share bytes when they are the very same range (same offset, same
// length): such a shared stream is unscrambled once. Any other overlap is stream_outside, since
// no single unscrambling would give both streams their plain bytes.
OpenResult open_anim(std::vector<uint8_t> bytes, AnimFile* out);

// A short name of a result for messages ("ok", "file shorter than the header", ...).
const char* open_result_text(OpenResult r);

// Plain (unscrambled) JPEG files of one frame; alpha is empty when the frame has none.
struct FrameStreams {
    std::vector<uint8_t> colour, alpha;
};

// Builds a file: header, tables, then each frame's colour stream and its alpha stream, scrambled.
// The alpha flag is 1 when there is at least one frame and every frame has an alpha stream;
// otherwise it is 0 and no alpha stream is written (callers give all frames alpha or none).
// Returns an empty vector when the file would not fit the 32-bit offsets.
std::vector<uint8_t> write_anim(const std::vector<FrameStreams>& frames, int32_t a, int32_t b, int32_t c);

}  // namespace zv::anim
