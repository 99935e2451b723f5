// The software mixer: every playing sound owns a one-second ring of PCM in its own format, which
// its owner refills half by half; the mixer reads all rings at their own rates and sums them into
// the device's stereo stream.
//
// Voice: a ring of exactly `rate` frames (rate * block bytes), 8-bit unsigned or 16-bit signed
// little-endian, mono or interleaved stereo. Its play cursor is a 32.32 fixed-point frame position
// that advances by frequency / out_rate frames per output frame; between two frames the sample is
// interpolated linearly, and a voice whose frequency equals the device rate is copied sample for
// sample. A voice played with a looping buffer wraps from the ring's end to its start; otherwise
// it stops at the end (cursor back at 0).
//
// Levels: attenuation in hundredths of a decibel (-10000..0) scales both sides by
// 10^(hundredths / 2000), with -10000 exactly silent. Pan (-10000 full left .. 10000 full right)
// attenuates one side only: a negative pan the right side by |pan|, a positive pan the left side.
//
// Output: interleaved stereo float, clamped to [-1, 1]; mix_s16 gives the same mix as 16-bit,
// sample * 32768 clamped to -32768..32767 (a 16-bit voice at full level comes out unchanged).
//
// Threads: one internal mutex guards every voice's settings and cursor. The owner writes into a
// ring through buffer() without the lock, as it must only write the half the cursor is not in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zv::sound {

struct VoiceFormat {
    uint16_t channels;  // 1 or 2
    uint32_t rate;      // frames a second, 1..384000
    uint16_t bits;      // 8 (unsigned) or 16 (signed)
};

class Mixer {
public:
    static constexpr int MAX_VOICES = 256;
    static constexpr int32_t SILENCE = -10000;  // hundredths of a dB

    // out_rate: the device rate in frames a second (0 counts as 44100).
    explicit Mixer(uint32_t out_rate);
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // A new stopped voice with a silent ring, cursor 0, full level, centre pan, its own rate.
    // -1 when the format is not one of the above or all MAX_VOICES voices are in use.
    int add_voice(const VoiceFormat& f);
    void remove_voice(int id);  // unknown ids are ignored

    // The voice's ring (buffer_bytes(id) bytes, stable until the voice is removed); nullptr and 0
    // for an unknown id.
    uint8_t* buffer(int id);
    uint32_t buffer_bytes(int id) const;

    void play(int id, bool looping_buffer);  // starts (or goes on) at the current play cursor
    void stop(int id);                       // holds the cursor
    bool playing(int id) const;

    // Moves the play cursor to byte_offset rounded down to a whole frame. False (and nothing
    // changes) for an unknown id or an offset at or beyond the ring's end.
    bool set_position(int id, uint32_t byte_offset);
    uint32_t play_cursor(int id) const;  // bytes of whole frames; 0 for an unknown id

    // Levels as above; values outside the ranges are clamped.
    void set_volume(int id, int32_t hundredths_db);
    void set_pan(int id, int32_t hundredths_db);
    // Playback rate in Hz: the ring is resampled to the device rate. 0 restores the voice's own rate.
    void set_frequency(int id, uint32_t hz);

    // While paused every voice holds its cursor and the output is silent.
    void pause_all(bool paused);

    // Mixes `frames` stereo output frames (2 * frames values), advancing every playing voice.
    void mix(float* out, size_t frames);
    void mix_s16(int16_t* out, size_t frames);
    uint64_t frames_mixed() const;  // output frames handed out since construction

private:
    struct Voice {
        bool used = false;
        bool playing = false;
        bool looping = false;
        VoiceFormat format{};
        uint32_t block = 0;   // bytes per frame
        uint32_t frames = 0;  // frames in the ring (= rate)
        std::vector<uint8_t> ring;
        uint64_t pos = 0;   // 32.32 frame position in the ring
        uint64_t step = 0;  // 32.32 frames advanced per output frame
        int32_t volume = 0;
        int32_t pan = 0;
        float gain_l = 0, gain_r = 0;  // includes the sample scale (1/128 or 1/32768)
    };

    Voice* find(int id);
    const Voice* find(int id) const;
    void update_gains(Voice& v);
    void mix_locked(float* out, size_t frames);

    mutable std::mutex lock_;
    uint32_t out_rate_;
    bool paused_ = false;
    uint64_t frames_mixed_ = 0;
    std::vector<Voice> voices_;
};

// The engine's level conversions (pure).
// Volume 0..256 -> attenuation: -10000 for 0, else trunc(4000 * log10(v / 256)), kept in -10000..0
// (values above 256 give 0).
int32_t volume_to_hundredths_db(int64_t volume);
// Pan 0 (left) .. 256 (centre) .. 512 (right) -> -10000..10000; values outside 0..512 give 0.
int32_t pan_to_hundredths_db(int64_t pan);
// Frequency setting 0 (half speed) .. 256 (normal) .. 512 (one and a half times) -> Hz for a
// sound of rate r: r + (f - 256) * (r / 2) / 256 in integers; settings outside 0..512 count as 256.
uint32_t frequency_to_hz(int64_t setting, uint32_t rate);
// The linear gain of an attenuation: 10^(hundredths / 2000), exactly 0 at -10000 or below.
float gain_of_hundredths_db(int32_t hundredths_db);

}  // namespace zv::sound
