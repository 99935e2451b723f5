// The engine settings files beside the game: zvcfg.dat (the player's machine choices) and
// zvsfs.dat (where saved games go).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "formats/settings_file.h"

namespace zv {

struct EngineSettings {
    uint8_t movie_option = 1;            // index 0
    uint8_t unused1 = 1;                 // index 1
    uint8_t sse = 1;                     // index 2
    uint8_t cpu_feature2 = 1;            // index 3 (also allows picture preloading)
    uint8_t single_worker = 0;           // index 4 = 0 limits the compositing workers to one
    uint8_t unused5 = 0;                 // index 5
    uint8_t fullscreen_mode_change = 0;  // index 6
    uint8_t fullscreen_scaling = 1;      // index 7 (stored as 1, 2, 3, 0 for 0..3)
    uint8_t texture_coords = 3;          // index 8: 0 -> 3, 1 -> 2, 2 -> 1, 3 -> 0
    uint8_t bilinear = 1;                // index 8: on for 0..2, off for 3
    uint8_t hardware_drawing = 0;        // switched on only when the hardware drawing libraries load
    uint8_t caption_double_click = 0;    // index 9
    uint8_t engine_option = 0;           // index 10 (system value 121)
    uint8_t software_vertex = 0;         // index 12
    uint8_t textures16 = 0;              // index 13
    uint8_t texture_format = 21;         // 26 for 16-bit textures, 21 for 32-bit
    uint8_t dithering = 1;               // index 14
    uint8_t unused15 = 0;                // index 15
    uint8_t composition_off = 0;         // index 22
    // Fixed after reading.
    uint8_t second_drawing_mode = 0;
    int tile_w = 512, tile_h = 256;
    uint8_t presenter_switch1 = 1, presenter_switch2 = 1;
};

struct SaveSettings {
    int mode = 0;        // 0..3
    std::string folder;  // cp932, ends with a backslash
};

extern EngineSettings g_engine_settings;
extern SaveSettings g_save_settings;

// Applies the 32 words of zvcfg.dat (missing words are 0).
void apply_engine_settings(const std::vector<int32_t>& words, EngineSettings* s);
// Reads zvcfg.dat from the game folder; -1 (after the start-up message) when it cannot be read.
int read_engine_settings();
// Reads zvsfs.dat (optional) and works out the save folder.
void read_save_settings();
// The save folder of a mode (cp932), given the two special folders in cp932 without a
// trailing backslash.
std::string save_folder_for(int mode, const std::string& app_data, const std::string& documents);

}  // namespace zv
