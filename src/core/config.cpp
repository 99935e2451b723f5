/*
 * Parses the project configuration bytes into a ProjectConfig. Fixed fields are read from offset
 * 16 and a length-prefixed caption from offset 76, then the size, thread flag and caption length
 * are range-checked. A failure reports an error and returns -1, leaving *out untouched; success
 * copies the whole local struct, with derived texture sides, into *out.
 */
#include "core/config.h"

#include "core/error_numbers.h"
#include "core/errors.h"
#include "formats/bytes.h"
#include "formats/formats.h"

namespace zv {

ProjectConfig g_config;

namespace {

// Rounds up to the first of 256, 512, 1024, 2048 or 4096 that is not smaller, capping at 4096: 800
// gives 1024 and 0 gives 256.
int texture_side(int v) {
    for (int s : {256, 512, 1024, 2048, 4096})
        if (s >= v) return s;
    return 4096;
}

}  // namespace

int parse_project_config(const std::vector<uint8_t>& bytes, ProjectConfig* out) {
    ProjectConfig c;
    ByteReader r(bytes);
    r.seek(16);
    c.width = r.s32();
    c.height = r.s32();
    c.show_window = uint8_t(r.u32());
    const uint8_t* pictures = r.bytes(8);
    const uint8_t* sounds = r.bytes(4);
    int32_t engine_thread = r.s32();
    c.debug_mode = uint8_t(r.s32());
    c.sound_check = uint8_t(r.s32());
    c.window_option1 = uint8_t(r.s32());
    c.window_option2 = uint8_t(r.s32());
    r.s32();  // stored, not used
    c.loose_first_dev = uint8_t(r.s32());
    c.loose_first_packed = uint8_t(r.s32());
    r.seek(76);
    uint16_t k = r.u16();
    const uint8_t* caption = r.bytes(k);
    // The pointers from r.bytes are copied only after this check, so a file too short for any
    // field or for the caption is refused before they are used.
    if (!r.ok()) {
        error_formatted(ERR_FILE_UNREADABLE, 1, {TABLE_CONFIG});
        return -1;
    }
    std::copy(pictures, pictures + 8, c.probe_pictures);
    std::copy(sounds, sounds + 4, c.probe_sounds);
    bool desktop = c.width == 0 && c.height == 0;
    // 0 x 0 asks for the desktop size; otherwise the width must be 128 to 8192 and the height 16
    // to 8192, so 640 x 0 is refused.
    bool size_ok = desktop || (c.width >= 128 && c.width <= 8192 && c.height >= 16 && c.height <= 8192);
    if (!size_ok || (engine_thread != 0 && engine_thread != 1)) {
        error_plain(ERR_SETTING_OUT_OF_RANGE, 1);
        return -1;
    }
    c.engine_thread = uint8_t(engine_thread);
    // The caption limit counts characters: a lead byte and its trail byte are one.
    size_t chars = 0;
    // Bytes 0x81-0x9F and 0xE0-0xFC are cp932 lead bytes and take the next byte with them: {0x82,
    // 0xA0, 0x41} counts 2. A lead byte in the last position still counts one.
    for (size_t i = 0; i < k; ++i, ++chars)
        if ((caption[i] >= 0x81 && caption[i] <= 0x9F) || (caption[i] >= 0xE0 && caption[i] <= 0xFC)) ++i;
    if (chars > 128) {
        error_plain(ERR_CAPTION_TOO_LONG, 1);
        return -1;
    }
    c.caption.assign(reinterpret_cast<const char*>(caption), k);
    if (c.caption.empty()) c.caption = " ";
    // With the screen sides above, 800 x 600 gets 1024 x 1024 textures and the desktop's 0 x 0
    // gets 256 x 256.
    if (c.texture_w == 0 && c.texture_h == 0) {
        c.texture_w = texture_side(c.width);
        c.texture_h = texture_side(c.height);
    }
    c.loaded = true;
    *out = c;
    return 0;
}

}  // namespace zv
