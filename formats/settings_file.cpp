/*
 * Loads and stores a settings file as a fixed count of little-endian 32-bit words. Reads accept
 * short files by zero-filling the missing words. Writes go to path plus ".tmp", which is renamed
 * onto path only after every byte was written and the file closed without error.
 */
#include "formats/settings_file.h"

#include <cstdio>

namespace zv {

bool read_settings_words(const std::string& path, std::vector<int32_t>* words) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[SETTINGS_WORDS * 4] = {};
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    words->assign(SETTINGS_WORDS, 0);
    // A 10-byte file fills words 0 and 1 and drops its last two bytes.
    for (size_t i = 0; i + 4 <= n; i += 4)
        (*words)[i / 4] = int32_t(uint32_t(buf[i]) | uint32_t(buf[i + 1]) << 8 | uint32_t(buf[i + 2]) << 16 |
                                  uint32_t(buf[i + 3]) << 24);
    return true;
}

bool write_settings_words(const std::string& path, const std::vector<int32_t>& words) {
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    uint8_t buf[SETTINGS_WORDS * 4] = {};
    for (size_t i = 0; i < size_t(SETTINGS_WORDS) && i < words.size(); ++i)
        for (int k = 0; k < 4; ++k) buf[i * 4 + size_t(k)] = uint8_t(uint32_t(words[i]) >> (8 * k));
    bool ok = std::fwrite(buf, 1, sizeof buf, f) == sizeof buf;
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace zv
