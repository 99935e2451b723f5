// Fuzz target for the frame animation reader: the input is the file. open_anim checks the
// header, the tables and every stream's place before unscrambling; an accepted file then has the
// colour and alpha streams of its first four frames decoded as JPEG files (kind 3), as the engine
// shows them. A damaged file must come back as a result, never end the process.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/anim_file.h"
#include "fuzz_common.h"
#include "storage/picture.h"

using namespace zv;

namespace {

// Frames decoded per input: enough to reach shared and neighbouring streams, few enough to keep
// each run short.
constexpr int MAX_FRAMES = 4;

void decode_stream(const char* name, std::span<const uint8_t> stream) {
    if (stream.empty()) return;
    Picture pic;
    if (decode_picture(name, stream.data(), stream.size(), 3, &pic) == DECODE_OK) neutralise_transparent(&pic);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_once();
    fuzz::reset_run();
    anim::AnimFile file;
    if (anim::open_anim(std::vector<uint8_t>(data, data + size), &file) != anim::OpenResult::ok) return 0;
    const int frames = std::min(file.frames, MAX_FRAMES);
    for (int k = 0; k < frames; ++k) {
        decode_stream("fuzz.anim colour", file.colour(k));
        decode_stream("fuzz.anim alpha", file.alpha_stream(k));
    }
    return 0;
}
