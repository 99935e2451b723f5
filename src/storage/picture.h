// Decoded pictures and the picture decoders (BMP, GIF, JPEG by the engine; PNG and WebP through
// the companion libraries; the engine's own .zcg format; E-mote data as a placeholder; PSD
// refused).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zv {

inline constexpr int PICTURE_MAX_SIDE = 8192;

// A decoded picture: 32-bit pixels, bytes blue, green, red, alpha, rows top-down, stride
// width * 4; the buffer holds one spare row and four spare bytes (width * (height + 1) + 1
// words). The layer records of the layer tree hold their pixels in this form.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    uint8_t has_alpha = 0;
    std::vector<uint32_t> pixels;
};

// Sizes the pixel buffer of a picture for width x height (resizing an existing buffer in place).
// Width above 8192: the message box and error 100010; no memory: 104030 with the name (or
// 100010 without one). Returns 0 or -1.
int allocate_pixels(Picture* p, int width, int height, const char* name);

// Decoder results: 0 success, 101 damaged (error 100200 is raised by the caller), 102 too large
// (error 100091 raised by the caller), other non-zero: the decoder reported its own error.
enum DecodeResult { DECODE_OK = 0, DECODE_DAMAGED = 101, DECODE_TOO_LARGE = 102, DECODE_FAILED = 1 };

// Runs the decoder for the file kind on the file bytes. `name` is the script-visible name used
// in messages. Kind 0 (a name whose extension names no picture format) is told from the bytes;
// bytes of no format the engine reads raise error 100221 naming the file. The caller (the decode thread) makes fully
// transparent pixels neutral afterwards with neutralise_transparent() and raises 100200 / 100091 for results 101 / 102.
int decode_picture(const char* name, const uint8_t* data, size_t size, uint8_t kind, Picture* out);
// The picture kind the first bytes show (BMP, PNG, JPEG, GIF, WebP), or 0.
uint8_t picture_kind_of_bytes(const uint8_t* data, size_t size);

// Gives every pixel whose alpha is 0 the neutral value (grey under alpha 0).
void neutralise_transparent(Picture* p);

}  // namespace zv
