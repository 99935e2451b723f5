// The installed fonts, as the system's font service lists and matches them. The engine's font list
// and its choices (graphics/fonts.h) are built from these answers. Names and paths are UTF-8.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform {

// One installed face.
struct InstalledFace {
    std::vector<std::string> families;  // the names of its family, as the font service gives them
    std::string file;                   // its font file
    int index = 0;                      // the face within that file
    bool upright = true;                // roman, neither italic nor oblique
    // How far its weight and width are from the regular ones, on the font service's own scales
    // (0 for a regular face; only comparisons between faces mean anything).
    int weight_from_regular = 0;
    int width_from_regular = 0;
    bool japanese = false;     // its character set covers Japanese
    bool proportional = true;  // not monospaced (mono, character-cell and dual-width faces are not)
};

// Every installed face, in the font service's order; empty when the service cannot start. The
// first call starts it, which takes a while on a machine with many fonts.
std::vector<InstalledFace> installed_faces();

// The family names of the face the font service picks for a generic family ("sans-serif",
// "serif") and Japanese text, its own choice first; empty when it picks none.
std::vector<std::string> matching_families(std::string_view generic_family);

}  // namespace zv::platform
