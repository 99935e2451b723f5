/*
 * Reads the two settings files in the game folder into the global engine and save settings.
 * read_engine_settings resets to defaults, then apply_engine_settings overwrites a field only
 * where its word holds an accepted value, and forces the fixed fields. read_save_settings takes
 * the folder mode from word 21 and builds the folder with save_folder_for.
 */
#include "core/settings.h"

#include <cstdio>

#include "core/engine_texts.h"
#include "core/errors.h"
#include "core/host.h"
#include "formats/formats.h"

namespace zv {

EngineSettings g_engine_settings;
SaveSettings g_save_settings;

void apply_engine_settings(const std::vector<int32_t>& w, EngineSettings* s) {
    // Words past the end read as 0, so a file too short to hold word 4 turns single_worker on.
    auto at = [&](int i) { return i < int(w.size()) ? w[size_t(i)] : 0; };
    auto flag = [&](int i, uint8_t* field) {
        // Any value other than 0 or 1 leaves the field at its current value.
        if (at(i) == 0 || at(i) == 1) *field = uint8_t(at(i));
    };
    flag(0, &s->movie_option);
    flag(1, &s->unused1);
    flag(2, &s->sse);
    flag(3, &s->cpu_feature2);
    if (at(4) == 0) s->single_worker = 1;
    flag(5, &s->unused5);
    flag(6, &s->fullscreen_mode_change);
    // Word 7 maps 0, 1, 2, 3 to 1, 2, 3, 0; for example, 3 stores 0.
    static const uint8_t scaling[] = {1, 2, 3, 0};
    if (at(7) >= 0 && at(7) <= 3) s->fullscreen_scaling = scaling[at(7)];
    // Word 8 = 2 gives texture_coords 1 with bilinear on and hardware drawing off; 3 gives coords
    // 0 with bilinear and hardware drawing off.
    if (at(8) >= 0 && at(8) <= 3) {
        s->texture_coords = uint8_t(3 - at(8));
        s->bilinear = at(8) != 3;
        if (at(8) >= 2) s->hardware_drawing = 0;
    }
    flag(9, &s->caption_double_click);
    flag(10, &s->engine_option);
    flag(12, &s->software_vertex);
    if (at(13) == 0 || at(13) == 1) {
        s->textures16 = uint8_t(at(13));
        s->texture_format = at(13) ? 26 : 21;
    }
    flag(14, &s->dithering);
    if (at(15) >= 0 && at(15) <= 2) s->unused15 = uint8_t(at(15));
    flag(22, &s->composition_off);
    // Fixed after reading.
    s->second_drawing_mode = 0;
    s->tile_w = 512;
    s->tile_h = 256;
    s->presenter_switch1 = 1;
    s->presenter_switch2 = 1;
    if (s->bilinear > 1) s->bilinear = 1;
}

int read_engine_settings() {
    std::vector<int32_t> words;
    if (!read_settings_words(host().game_folder + std::string(ENGINE_SETTINGS_FILE), &words)) {
        // The message names the folder looked in and the tool that writes the file.
        const std::string& folder = host().game_folder;
        startup_message("", format_text_utf8(EngineText::NO_SETTINGS, {folder, folder}));
        return -1;
    }
    // Starting from defaults keeps fields the file leaves alone from holding values of an earlier
    // read.
    g_engine_settings = EngineSettings{};
    apply_engine_settings(words, &g_engine_settings);
    if (g_engine_settings.single_worker) host_setup().worker_max = 1;
    return 0;
}

std::string save_folder_for(int mode, const std::string& app_data, const std::string& documents) {
    char tail[256];
    // The tail starts and ends with a backslash, so joining it to a special folder needs no
    // separator of its own.
    std::snprintf(tail, sizeof tail, "\\%.*s_SaveData\\%.*s\\save\\", int(SAVE_COMPANY_NAME.size()),
                  SAVE_COMPANY_NAME.data(), int(SAVE_GAME_NAME.size()), SAVE_GAME_NAME.data());
    switch (mode) {
        case 1: return app_data + tail;
        case 2: return documents + tail;
        case 3: return documents + "\\My Games" + tail;
        default: return "save\\";
    }
}

void read_save_settings() {
    std::vector<int32_t> words;
    int mode = 0;
    if (read_settings_words(host().game_folder + std::string(SAVE_SETTINGS_FILE), &words)) {
        int v = words[21];
        if (v >= 0 && v <= 3) mode = v;
    }
    g_save_settings.mode = mode;
    // One trailing backslash is dropped so the tail's leading backslash does not double it.
    auto strip = [](std::string s) {
        if (!s.empty() && s.back() == '\\') s.pop_back();
        return s;
    };
    g_save_settings.folder = save_folder_for(mode, strip(host().app_data_cp932), strip(host().documents_cp932));
}

}  // namespace zv
