// Fuzz target for the picture command and text styles: the input is a program of LAYEROP and
// TEXTSTYLE commands on a few small pictures and a canvas. Each command picks a selector,
// sources and destinations among names that exist, do not exist or name the canvas, values A and
// B from the input (with the boundary values mixed in), rectangle, hundredth and target size
// arguments that reach outside the pictures, and texts of raw bytes (broken cp932 lead bytes
// included). Sizes stay small enough that every operation runs quickly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "formats/commands.h"
#include "fuzz_common.h"
#include "graphics/blend_kernels.h"
#include "graphics/blend_tables.h"
#include "graphics/layer.h"
#include "graphics/layerop.h"
#include "graphics/roots.h"
#include "graphics/text_commands.h"
#include "script/tables.h"
#include "shell/command_table.h"

using namespace zv;
using test::Arg;
using test::number_arg;
using test::text_arg;

namespace {

struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    int16_t word() { return int16_t(byte() | (byte() << 8)); }
    // A value: the boundaries the operations test, or a small signed number.
    int64_t value() {
        static const int64_t SPECIAL[] = {-1,       0,         1,          2,    10,   11,     12,  15,
                                          16,       90,        180,        255,  256,  257,    360, -90,
                                          0xFFFFFF, 0x1000000, 0xFEFFFFFF, 8192, 8193, -100000};
        const uint8_t k = byte();
        if (k < 2 * sizeof SPECIAL / sizeof SPECIAL[0]) return SPECIAL[k / 2];
        return word();
    }
    // A coordinate or margin: small, negative or past the pictures.
    int64_t coordinate() { return int64_t(int8_t(byte())) / 2; }
    std::string text() {
        std::string s;
        const int len = byte() % 8;
        for (int i = 0; i < len; ++i) s.push_back(char(byte()));
        return s;
    }
};

const char* const NAMES[] = {"S", "T", "D", "G/", "missing", ":/W0/G/P", ""};

void set_up_once() {
    static bool done = [] {
        fuzz::init_once();
        init_blend_tables();
        install_pixel_kernels(true);
        reset_machine();
        reset_script_tables();
        test::load_catalogue_commands();
        install_command_table();
        create_variable_slots(1100);
        // The font list is read once, on the first text drawn; fontconfig keeps what it reads
        // for the process, so read it here rather than inside an input.
        draw_text(PixelSpan{nullptr, 0, 0}, 0, 0, "", 0);
        return true;
    }();
    (void)done;
}

void picture(const std::string& path, int w, int h, Input& in) {
    Node* n = create_layer_node(&g_layer_root, path, NODE_LEAF, 1);
    if (!n) return;
    LayerRecord* r = attach_new_record(n);
    if (!r || allocate_layer_pixels(r, w, h, 0) != 0) return;
    r->width = r->base_width = w;
    r->height = r->base_height = h;
    r->alpha = in.byte() & 1;
    const uint32_t seed = uint32_t(in.byte()) * 0x01010101u;
    for (int i = 0; i < w * h; ++i) r->base[size_t(i)] = seed ^ (uint32_t(i) * 2654435761u);
}

void layerop(Input& in) {
    std::vector<Arg> args;
    const uint8_t layers = in.byte();
    args.push_back(text_arg(argid::LAYEROP::src, NAMES[layers % 7]));
    if (layers & 0x08) args.push_back(text_arg(argid::LAYEROP::dst, NAMES[(layers >> 4) % 7]));
    if (layers & 0x80) args.push_back(text_arg(argid::LAYEROP::dst2, NAMES[in.byte() % 7]));
    args.push_back(number_arg(argid::LAYEROP::a, in.value()));
    args.push_back(number_arg(argid::LAYEROP::b, in.value()));
    const uint8_t extras = in.byte();
    for (int id = argid::LAYEROP::left; id <= argid::LAYEROP::bottom; ++id)
        if (extras & (1 << (id - argid::LAYEROP::left))) args.push_back(number_arg(uint8_t(id), in.coordinate()));
    if (extras & 0x10) {
        static const int64_t SIZES[] = {0, 1, 2, 7, 33, 8193};
        args.push_back(number_arg(argid::LAYEROP::width, SIZES[in.byte() % 6]));
        args.push_back(number_arg(argid::LAYEROP::height, SIZES[in.byte() % 6]));
    }
    if (extras & 0x20)
        for (int id = argid::LAYEROP::fleft; id <= argid::LAYEROP::fheight; ++id)
            if (in.byte() & 1) args.push_back(number_arg(uint8_t(id), in.word()));
    if (extras & 0x40) args.push_back(text_arg(argid::LAYEROP::text, in.text()));
    // One or two selectors; a text style slot or text drawing goes on to the next one.
    const int selectors = 1 + (extras >> 7);
    for (int i = 0; i < selectors; ++i)
        args.push_back(number_arg(uint8_t(argid::LAYEROP::nearest + in.byte() % 47), in.byte() % 3));
    test::CommandRunner().run(SLOT_LAYEROP, cmd_LAYEROP, args);
}

void textstyle(Input& in) {
    static const int64_t SIZES[] = {0, 1, 3, 8, 16, 24, 64, 256};
    std::vector<Arg> args;
    const uint8_t which = in.byte();
    if (which & 0x01) args.push_back(number_arg(0, in.byte() % 9));
    if (which & 0x02) args.push_back(number_arg(1, in.value()));
    if (which & 0x04) args.push_back(number_arg(3, in.byte() & 1));
    if (which & 0x08) args.push_back(number_arg(6, in.byte() % 10));
    if (which & 0x10) args.push_back(number_arg(7, in.byte() % 5));
    if (which & 0x20) args.push_back(number_arg(8, in.byte() & 1));
    if (which & 0x40) args.push_back(number_arg(9, SIZES[in.byte() % 8]));
    if (which & 0x80) args.push_back(number_arg(10, SIZES[in.byte() % 8]));
    test::CommandRunner().run(SLOT_TEXTSTYLE, cmd_TEXTSTYLE, args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_up_once();
    fuzz::reset_run();
    reset_text_styles();
    if (create_layer_tree(64, 48) != 0) return 0;
    Input in{data, size};
    picture("W0/S", 1 + in.byte() % 24, 1 + in.byte() % 24, in);
    picture("W0/T", 1 + in.byte() % 24, 1 + in.byte() % 24, in);
    if (create_canvas(&g_layer_root, "W0/G", 1 + in.byte() % 16, 1 + in.byte() % 16, 1))
        picture("W0/G/P", 1 + in.byte() % 16, 1 + in.byte() % 16, in);
    for (int step = 0; step < 8 && in.n; ++step) {
        g_run.quit = 0;
        reset_error_state();
        if (in.byte() % 5 == 0)
            textstyle(in);
        else
            layerop(in);
    }
    destroy_layer_tree();
    return 0;
}
