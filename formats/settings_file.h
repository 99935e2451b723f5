// The engine settings files (zvcfg.dat, zvsfs.dat): SETTINGS_WORDS little-endian 32-bit words.
// Read by the engine at start-up and read and written by zvsettings.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "formats/formats.h"

namespace zv {

// Reads a settings file as SETTINGS_WORDS words; a short file leaves the missing words 0 (a
// partial last word is dropped). False when it cannot be opened.
bool read_settings_words(const std::string& path, std::vector<int32_t>* words);
// Writes SETTINGS_WORDS words (missing ones as 0) through a temporary file renamed into place.
bool write_settings_words(const std::string& path, const std::vector<int32_t>& words);

}  // namespace zv
