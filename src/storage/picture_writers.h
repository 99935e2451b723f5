// Picture writers: a picture in the engine's pixel layout (32-bit words, bytes blue, green, red,
// alpha, rows top-down, stride = width) saved to a file on disk as BMP, PNG, JPEG or WebP.
//
// Paths are on-disk paths (UTF-8). Each writer returns true when the file was written; the
// failures it names (a file that cannot be created, no memory for the WebP output) are shown in
// a message box without caption, as the engine shows every such message (headless: logged). A
// codec error fails a save without a message.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

enum class PictureFormat : uint8_t { bmp, png, jpeg, webp };

struct PictureToSave {
    const uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    bool has_alpha = false;  // PNG: RGBA rather than RGB
};

// The file name extension of a format, with its dot (".bmp", ".png", ".jpg", ".webp").
std::string_view picture_extension(PictureFormat format);

// The setting of a save: the PNG compression level (0..9, default 5), the JPEG quality (1..100,
// default 90) or the WebP quality (0..101, default 90; 101 is lossless); a value outside is
// clamped, BMP takes none.
int picture_setting(PictureFormat format, std::optional<int64_t> given);

// A 24-bit Windows bitmap: the 54-byte header ("BM", file size, 0, 54, 40, width, height, 1
// plane, 24 bits, six zero words), then the rows bottom-up as blue, green, red, each padded with
// zero bytes to a multiple of 4. "File Create Error." when the file cannot be created.
bool save_bmp(const std::string& path, const PictureToSave& pic);

// A PNG file at zlib level 0..9, 8 bits per channel, RGBA when the picture has alpha, else RGB.
// "[SavePNG] File Create Error.\r\n\r\n<path>" when the file cannot be created. The save also
// fails when the engine's quit flag is set once the file is written.
bool save_png(const std::string& path, const PictureToSave& pic, int level);

// A baseline JPEG file (three components, RGB input, the library's defaults) at quality 1..100.
// "File Create Error." when the file cannot be created; after a libjpeg error the partly written
// file stays.
bool save_jpeg(const std::string& path, const PictureToSave& pic, int quality);

// A WebP file through the WebP companion library at quality 0..100, or lossless for 101. The
// output buffer is the companion's capacity for the picture; without memory for it
// "エンコードエラー." is shown, nothing is written, and the save still counts as done.
// "[SaveWEBP] File Create Error.\r\n\r\n<path>" when the file cannot be created. When the library
// is missing or the encoder fails, the file is created empty.
bool save_webp(const std::string& path, const PictureToSave& pic, int quality);

// The writer of a format with its setting (see picture_setting).
bool save_picture(PictureFormat format, const std::string& path, const PictureToSave& pic, int setting);

}  // namespace zv
