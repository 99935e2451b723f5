// VARUTIL (slot 102): operations on whole variables that expressions cannot express:
// substrings and deletions counted in cp932 characters, case and width conversion, number/text
// conversion, resizing and shifting one-dimensional arrays, and resetting global variables to
// their declared initial values.
#pragma once
#include <string>
#include <string_view>
#include "script/command_handlers.h"

namespace zv {

// The text conversions of the command, on cp932 texts. Results never exceed 4095 bytes (a
// conversion that would grow past that stops before the character that does not fit).
std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);
std::string mb_upper(std::string_view text);  // also the full-width Latin letters
std::string mb_lower(std::string_view text);
std::string to_full_width(std::string_view text);
std::string to_half_width(std::string_view text);

}  // namespace zv
