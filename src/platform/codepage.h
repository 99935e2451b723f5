// Conversion between the engine's cp932 (Shift-JIS) texts and UTF-8 at the edge of the
// engine (window titles, message boxes, file names on disk, clipboard, fonts).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zv::platform {

// Invalid or unmappable sequences become '?' (one per bad character); conversion never fails.
std::string cp932_to_utf8(std::string_view cp932);
std::string utf8_to_cp932(std::string_view utf8);

// True for a cp932 lead byte (0x81-0x9F, 0xE0-0xFC), which starts a two-byte character.
inline bool is_lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// True for a byte that can follow a lead byte (0x40-0x7E, 0x80-0xFC).
inline bool is_trail_byte(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

}  // namespace zv::platform
