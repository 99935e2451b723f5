// The body shared by the sound source fuzz targets (WAV and Ogg Vorbis): a source that prepared
// is played around: seeks before, into and past it, loop turns and half-buffer fills, with the
// output level read after each; a fill that failed must stay failed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sound/sound_source.h"

namespace zv::fuzz {

// A few halves after each seek; a second of a huge format is large, so fewer of those.
inline void play_around(sound::SoundSource& s) {
    const int64_t length = s.length_ms();
    s.set_loop(length / 3, length * 2 / 3);
    s.set_loops_left(3);
    std::vector<uint8_t> out(s.buffer_bytes() / 2);
    const int halves = s.buffer_bytes() > 400000 ? 1 : 3;
    bool failed = false;
    for (int64_t t : {int64_t(-30), int64_t(0), length / 2, length + 5}) {
        s.seek_ms(t);
        for (int i = 0; i < halves; ++i) {
            const int r = s.fill_half(out.data());
            if (failed && r >= 0) std::abort();  // a failed source came back to life
            failed = r < 0;
        }
        int left = 0, right = 0;
        sound::SoundSource::frame_level(s.format(), out.data(), out.size(), &left, &right);
    }
}

// Ogg streams are played both ways: decoded while playing, and decoded whole at load. A damaged
// file that prepares plays like any other; a refused one leaves nothing prepared.
inline int fuzz_sound_source(const uint8_t* data, size_t size) {
    for (uint64_t whole : {uint64_t(0), uint64_t(8) << 20}) {
        sound::SoundSource::set_whole_decode_max(whole);
        sound::SoundSource s;
        const int r = s.prepare(std::vector<uint8_t>(data, data + size));
        if (r == sound::SOURCE_OK) {
            play_around(s);
        } else if (s.damaged() || s.buffer_bytes() != 0) {
            std::abort();  // a refusal kept something of the file
        }
    }
    return 0;
}

}  // namespace zv::fuzz
