#include "sound/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zv::sound {

namespace {

constexpr uint64_t ONE = uint64_t(1) << 32;  // one frame in 32.32 fixed point
constexpr uint32_t MAX_RATE = 384000;
// Highest playback rate: far above anything the frequency setting gives, and low enough that the
// 32.32 step cannot overflow.
constexpr uint32_t MAX_FREQUENCY = 4'000'000;
constexpr size_t S16_CHUNK = 512;  // frames mixed as float per lock hold in mix_s16

// Raw sample values (8-bit centred on 0, 16-bit as is); the voice's gains carry the scale.
template <int Bits>
inline float sample_at(const uint8_t* p) {
    if constexpr (Bits == 8) {
        return float(int(*p) - 128);
    } else {
        int16_t s;
        std::memcpy(&s, p, 2);  // little-endian rings on a little-endian host
        return float(s);
    }
}

template <int Bits, int Channels>
inline void frame_at(const uint8_t* ring, uint64_t index, float* l, float* r) {
    constexpr int BLOCK = Bits / 8 * Channels;
    const uint8_t* p = ring + index * BLOCK;
    *l = sample_at<Bits>(p);
    *r = Channels == 2 ? sample_at<Bits>(p + Bits / 8) : *l;
}

}  // namespace

int32_t volume_to_hundredths_db(int64_t volume) {
    if (volume <= 0) return Mixer::SILENCE;
    const double db = std::trunc(std::log10(double(volume) / 256.0) * 40.0 * 100.0);
    return int32_t(std::clamp(db, double(Mixer::SILENCE), 0.0));
}

int32_t pan_to_hundredths_db(int64_t pan) {
    if (pan < 0 || pan > 512) return 0;
    // The side away from the pan is attenuated as a volume of c would be; left is negative.
    const int64_t c = pan <= 256 ? pan : 512 - pan;
    const int32_t b = volume_to_hundredths_db(c);
    return std::clamp(pan <= 256 ? b : -b, -10000, 10000);
}

uint32_t frequency_to_hz(int64_t setting, uint32_t rate) {
    if (setting < 0 || setting > 512) setting = 256;
    const int64_t hz = int64_t(rate) + (setting - 256) * int64_t(rate / 2) / 256;
    return uint32_t(std::max<int64_t>(hz, 0));
}

float gain_of_hundredths_db(int32_t hundredths_db) {
    if (hundredths_db <= Mixer::SILENCE) return 0.0f;
    if (hundredths_db >= 0) return 1.0f;
    return float(std::pow(10.0, double(hundredths_db) / 2000.0));
}

Mixer::Mixer(uint32_t out_rate) : out_rate_(out_rate ? out_rate : 44100), voices_(MAX_VOICES) {}

Mixer::Voice* Mixer::find(int id) {
    if (id < 0 || id >= MAX_VOICES || !voices_[size_t(id)].used) return nullptr;
    return &voices_[size_t(id)];
}

const Mixer::Voice* Mixer::find(int id) const {
    if (id < 0 || id >= MAX_VOICES || !voices_[size_t(id)].used) return nullptr;
    return &voices_[size_t(id)];
}

int Mixer::add_voice(const VoiceFormat& f) {
    if ((f.channels != 1 && f.channels != 2) || (f.bits != 8 && f.bits != 16) || f.rate == 0 || f.rate > MAX_RATE)
        return -1;
    // The ring is allocated outside the lock: a second of 16-bit stereo is worth not stalling
    // the device's callback for.
    const uint32_t block = uint32_t(f.channels) * f.bits / 8;
    std::vector<uint8_t> ring(size_t(f.rate) * block, f.bits == 8 ? 128 : 0);
    std::lock_guard<std::mutex> hold(lock_);
    for (int id = 0; id < MAX_VOICES; ++id) {
        Voice& v = voices_[size_t(id)];
        if (v.used) continue;
        v = Voice{};
        v.used = true;
        v.format = f;
        v.block = block;
        v.frames = f.rate;
        v.ring = std::move(ring);
        v.step = (uint64_t(f.rate) << 32) / out_rate_;
        update_gains(v);
        return id;
    }
    return -1;
}

void Mixer::remove_voice(int id) {
    std::vector<uint8_t> ring;  // freed after the lock is released
    std::lock_guard<std::mutex> hold(lock_);
    if (Voice* v = find(id)) {
        ring.swap(v->ring);
        *v = Voice{};
    }
}

uint8_t* Mixer::buffer(int id) {
    std::lock_guard<std::mutex> hold(lock_);
    Voice* v = find(id);
    return v ? v->ring.data() : nullptr;
}

uint32_t Mixer::buffer_bytes(int id) const {
    std::lock_guard<std::mutex> hold(lock_);
    const Voice* v = find(id);
    return v ? uint32_t(v->ring.size()) : 0;
}

void Mixer::play(int id, bool looping_buffer) {
    std::lock_guard<std::mutex> hold(lock_);
    if (Voice* v = find(id)) {
        v->playing = true;
        v->looping = looping_buffer;
    }
}

void Mixer::stop(int id) {
    std::lock_guard<std::mutex> hold(lock_);
    if (Voice* v = find(id)) v->playing = false;
}

bool Mixer::playing(int id) const {
    std::lock_guard<std::mutex> hold(lock_);
    const Voice* v = find(id);
    return v && v->playing;
}

bool Mixer::set_position(int id, uint32_t byte_offset) {
    std::lock_guard<std::mutex> hold(lock_);
    Voice* v = find(id);
    if (!v || byte_offset >= v->ring.size()) return false;
    v->pos = uint64_t(byte_offset / v->block) << 32;
    return true;
}

uint32_t Mixer::play_cursor(int id) const {
    std::lock_guard<std::mutex> hold(lock_);
    const Voice* v = find(id);
    return v ? uint32_t(v->pos >> 32) * v->block : 0;
}

void Mixer::set_volume(int id, int32_t hundredths_db) {
    std::lock_guard<std::mutex> hold(lock_);
    if (Voice* v = find(id)) {
        v->volume = std::clamp(hundredths_db, SILENCE, 0);
        update_gains(*v);
    }
}

void Mixer::set_pan(int id, int32_t hundredths_db) {
    std::lock_guard<std::mutex> hold(lock_);
    if (Voice* v = find(id)) {
        v->pan = std::clamp(hundredths_db, -10000, 10000);
        update_gains(*v);
    }
}

void Mixer::set_frequency(int id, uint32_t hz) {
    std::lock_guard<std::mutex> hold(lock_);
    if (Voice* v = find(id)) {
        if (hz == 0) hz = v->format.rate;
        v->step = (uint64_t(std::min(hz, MAX_FREQUENCY)) << 32) / out_rate_;
    }
}

void Mixer::pause_all(bool paused) {
    std::lock_guard<std::mutex> hold(lock_);
    paused_ = paused;
}

uint64_t Mixer::frames_mixed() const {
    std::lock_guard<std::mutex> hold(lock_);
    return frames_mixed_;
}

void Mixer::update_gains(Voice& v) {
    const float scale = v.format.bits == 8 ? 1.0f / 128.0f : 1.0f / 32768.0f;
    const float level = gain_of_hundredths_db(v.volume) * scale;
    v.gain_l = v.pan > 0 ? level * gain_of_hundredths_db(-v.pan) : level;
    v.gain_r = v.pan < 0 ? level * gain_of_hundredths_db(v.pan) : level;
}

namespace {

// Adds one voice's next `frames` output frames to out. Templated on the format so the inner
// loops hold no branches on it.
template <int Bits, int Channels>
void mix_voice(const uint8_t* ring, uint64_t ring_frames, bool looping, uint64_t step, float gl, float gr,
               uint64_t* pos_io, bool* playing_io, float* out, size_t frames) {
    uint64_t pos = *pos_io;
    float l, r;
    if (step == ONE && (pos & (ONE - 1)) == 0) {
        // The device's own rate on a whole frame: a straight copy, run by run up to the ring's end.
        uint64_t index = pos >> 32;
        size_t done = 0;
        while (done < frames) {
            const size_t run = size_t(std::min<uint64_t>(frames - done, ring_frames - index));
            float* o = out + 2 * done;
            for (size_t i = 0; i < run; ++i) {
                frame_at<Bits, Channels>(ring, index + i, &l, &r);
                o[2 * i] += l * gl;
                o[2 * i + 1] += r * gr;
            }
            done += run;
            index += run;
            if (index == ring_frames) {
                index = 0;
                if (!looping) {
                    *playing_io = false;
                    break;
                }
            }
        }
        *pos_io = index << 32;
        return;
    }
    const uint64_t end = ring_frames << 32;
    float l2, r2;
    for (size_t i = 0; i < frames; ++i) {
        const uint64_t index = pos >> 32;
        // The frame after the last is the ring's first when it loops; a one-shot holds its last.
        const uint64_t next = index + 1 < ring_frames ? index + 1 : (looping ? 0 : index);
        const float t = float(uint32_t(pos)) * (1.0f / 4294967296.0f);
        frame_at<Bits, Channels>(ring, index, &l, &r);
        frame_at<Bits, Channels>(ring, next, &l2, &r2);
        out[2 * i] += (l + (l2 - l) * t) * gl;
        out[2 * i + 1] += (r + (r2 - r) * t) * gr;
        pos += step;
        if (pos >= end) {
            if (!looping) {
                *playing_io = false;
                pos = 0;
                break;
            }
            pos %= end;
        }
    }
    *pos_io = pos;
}

}  // namespace

void Mixer::mix_locked(float* out, size_t frames) {
    std::fill(out, out + 2 * frames, 0.0f);
    frames_mixed_ += frames;
    if (paused_) return;
    for (Voice& v : voices_) {
        if (!v.playing) continue;
        // A silent voice still moves on: its owner follows the cursor to refill the ring.
        const float gl = v.gain_l, gr = v.gain_r;
        auto* mixer = v.format.bits == 8 ? (v.format.channels == 1 ? &mix_voice<8, 1> : &mix_voice<8, 2>)
                                         : (v.format.channels == 1 ? &mix_voice<16, 1> : &mix_voice<16, 2>);
        mixer(v.ring.data(), v.frames, v.looping, v.step, gl, gr, &v.pos, &v.playing, out, frames);
    }
    for (size_t i = 0; i < 2 * frames; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

void Mixer::mix(float* out, size_t frames) {
    if (!out) return;
    std::lock_guard<std::mutex> hold(lock_);
    mix_locked(out, frames);
}

void Mixer::mix_s16(int16_t* out, size_t frames) {
    if (!out) return;
    float chunk[2 * S16_CHUNK];
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(S16_CHUNK, frames - done);
        {
            std::lock_guard<std::mutex> hold(lock_);
            mix_locked(chunk, n);
        }
        // The float mix is already in [-1, 1]; +1.0 alone would reach 32768, which clamps.
        for (size_t i = 0; i < 2 * n; ++i)
            out[2 * done + i] = int16_t(std::clamp(std::lrint(chunk[i] * 32768.0f), -32768L, 32767L));
        done += n;
    }
}

}  // namespace zv::sound
