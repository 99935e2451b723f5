// The project configuration read from zvbin\zvcfg.zbn.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zv {

struct ProjectConfig {
    int32_t width = 0;  // design screen size; 0 x 0 means the desktop size
    int32_t height = 0;
    uint8_t show_window = 1;  // show the main window on the first frame tick
    uint8_t probe_pictures[8] = {1, 2, 3, 4, 6, 0, 0, 0};
    uint8_t probe_sounds[4] = {1, 2, 0, 0};
    uint8_t engine_thread = 0;
    uint8_t debug_mode = 0;
    uint8_t sound_check = 0;
    uint8_t window_option1 = 0;
    uint8_t window_option2 = 0;
    uint8_t loose_first_dev = 1;
    uint8_t loose_first_packed = 0;
    std::string caption = " ";  // cp932
    int texture_w = 0;          // texture size derived for the hardware presenter
    int texture_h = 0;
    bool loaded = false;
};
extern ProjectConfig g_config;

// Parses zvcfg.zbn; returns 0, or -1 after reporting 901020 / 901000 (or a damaged table).
int parse_project_config(const std::vector<uint8_t>& bytes, ProjectConfig* out);

}  // namespace zv
