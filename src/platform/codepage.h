// Conversion between the engine's cp932 (Shift-JIS) texts and UTF-8 at the edge of the
// engine (window titles, message boxes, file names on disk, clipboard, fonts), and the walk over
// the separators of a cp932 path. The tools link this service on its own (zv_codepage).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform {

// Invalid or unmappable sequences become '?' (one per bad character); conversion never fails.
std::string cp932_to_utf8(std::string_view cp932);
std::string utf8_to_cp932(std::string_view utf8);

// The same conversions for texts that must come through unchanged (the tools write them into
// game files): false at the first invalid or unmappable sequence, whose offset in the input goes
// to *bad_at when given; *out is then left as it was.
bool cp932_to_utf8_exact(std::string_view cp932, std::string* out, size_t* bad_at = nullptr);
bool utf8_to_cp932_exact(std::string_view utf8, std::string* out, size_t* bad_at = nullptr);

// True for a cp932 lead byte (0x81-0x9F, 0xE0-0xFC), which starts a two-byte character.
inline bool is_lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// True for a byte that can follow a lead byte (0x40-0x7E, 0x80-0xFC).
inline bool is_trail_byte(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// ---- cp932 paths ----
// '/' and '\\' both separate the folders of a path. A lead byte and a trail byte after it are one
// character, so the second byte of a character (which may be 0x5C) is never a separator; a lead
// byte before anything else (a slash, say) stands alone, and the slash separates.

// The path with every separator written as `separator` ('/' or '\\'). A separator right after a
// lone lead byte is left as it is: a backslash there would join the lead byte into a character.
std::string with_separators(std::string_view path_cp932, char separator);

// Whether the path's last character is a separator.
bool ends_with_separator(std::string_view path_cp932);

// The texts between the separators, in order: "a\\b/" gives "a", "b", ""; "" gives one "".
std::vector<std::string_view> path_components(std::string_view path_cp932);

}  // namespace zv::platform
