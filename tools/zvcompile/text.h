// Text helpers of the script compiler: the source is UTF-8, every text the engine reads is cp932.
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include "formats/ascii.h"
#include "platform/codepage.h"

namespace zvc {

// Converts UTF-8 to cp932. On failure returns false and puts a description of the first
// character that cannot be converted (or of the bad UTF-8 byte) into *problem.
bool utf8_to_cp932(std::string_view utf8, std::string* out, std::string* problem);

// Number of characters of a cp932 text (a lead byte and its trail byte count as one).
size_t cp932_length(std::string_view text);

// Converts cp932 back to UTF-8 (for messages to the user); characters that do not convert are
// shown as "?".
using zv::platform::cp932_to_utf8;

// Replaces the escapes \\ \n \t of a cp932 text by the characters they stand for (used for
// texts the engine takes as they are: messages, the caption, literal message text). Other
// backslashes stay; a double-byte character is copied as a pair, so its trail byte is never
// taken for a backslash.
std::string unescape_cp932(std::string_view text);

// ASCII case-insensitive comparison.
using zv::iequal_ascii;

// " (did you mean NAME?)" for the candidate closest to a misspelt word (ASCII case ignored), when
// one is close enough to be a likely typing mistake; "" otherwise.
std::string did_you_mean(std::string_view word, const std::vector<std::string>& candidates);

// Base name of a path ("dir/main.zvs" -> "main.zvs").
std::string base_name(std::string_view path);

}  // namespace zvc
