// ASCII-only case folding shared by the engine and the tools (names, commands, extensions).
#pragma once
#include <string_view>

namespace zv {

// Equal ignoring the case of ASCII letters; other bytes (cp932 included) compare as they are.
inline bool iequal_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace zv
