// The audio devices and the WAV file the mix can be written to.
//
// A device plays the engine's mix and runs the engine's cycles (the work between two mixes:
// requests, fades, refills) by its own clock. The SDL device (audio_sdl.cpp) plays through the
// system's default output: SDL's audio thread pulls the mix and a thread of the device runs the
// cycles. The null device (audio_null.cpp) has no hardware and no thread: the engine's frame tick
// and waits drive it, and its clock is the output it has mixed, so a run takes the same samples
// whatever the machine does (headless runs, --audio-out and tests). Which device a run has is
// decided once, where the engine makes it; the engine then asks it only through AudioDevice.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv::platform {

enum class SampleFormat : uint8_t { f32, s16 };

struct AudioSpec {
    uint32_t rate = 44100;  // the SDL device's: 44100 or 48000
    uint16_t channels = 2;  // interleaved
    SampleFormat format = SampleFormat::f32;
    uint32_t frames_per_callback = 1024;  // the device's period (a request, not a promise)
};

inline size_t bytes_per_frame(const AudioSpec& s) {
    return size_t(s.channels) * (s.format == SampleFormat::f32 ? 4 : 2);
}

// Fills `frames` frames at `out` (float or int16_t as the AudioSpec says); the whole area must be written.
using AudioCallback = std::function<void(void* out, size_t frames)>;

// What a device asks of the engine it plays for.
struct AudioClient {
    // The device is open in the format it took: called once, before any mix or cycle.
    std::function<void(const AudioSpec&)> opened;
    // Fills the output in the format `opened` was told.
    AudioCallback mix;
    // One cycle of the engine's work.
    std::function<void()> cycle;
    // True while work waits for a cycle (a device with a thread of its own then cycles sooner).
    std::function<bool()> busy;
    // True once the engine is closing: a start still waiting for the system gives up.
    std::function<bool()> closing;
};

enum class AudioStart {
    started,    // playing, and the cycles run
    refused,    // the system refused the device (the reason in *error)
    no_thread,  // the device's thread could not be made
    hung,       // the system did not answer in 30 s; the device's thread is left to itself
    abandoned,  // the engine closed while the system had not answered; stop() ends the thread
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // Opens the output and starts the mix and the cycles. *spec holds the wish on entry (rate,
    // channels 1 or 2, format, period) and what the device took on return. Starts once.
    virtual AudioStart start(AudioSpec* spec, AudioClient client, std::string* error) = 0;
    // Ends the cycles and the output: nothing of the client runs after this returns. Harmless
    // when not started.
    virtual void stop() = 0;
    // The clock the engine's sound follows, in ms.
    virtual uint32_t now() const = 0;
    // The engine's frame tick.
    virtual void tick() = 0;
    // Work was queued for the cycles.
    virtual void wake() = 0;
    // One step of a wait for the cycles' work, `step` counting the steps of this wait from 0;
    // false when going on waiting cannot help.
    virtual bool wait_step(int step) = 0;
};

// The null device's pull: pull(frames) calls the callback for that many frames into a buffer it
// keeps, and returns it (valid until the next pull).
class NullAudio {
public:
    NullAudio(const AudioSpec& spec, AudioCallback callback);
    const void* pull(size_t frames);
    const AudioSpec& spec() const { return spec_; }
    uint64_t frames_pulled() const { return pulled_; }

private:
    AudioSpec spec_;
    AudioCallback callback_;
    std::vector<uint8_t> buffer_;
    uint64_t pulled_ = 0;
};

// A 16-bit PCM WAV file written as the mix goes; close() writes the final RIFF and data sizes.
class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates (or truncates) path. False when the file cannot be made or the format is not one
    // of rate 1.. and channels 1..8; error() then says why.
    bool open(const std::string& path, uint32_t rate, uint16_t channels);
    // Appends frames * channels samples. False when not open, on a write error, or when the file
    // would pass the 4 GB a RIFF size can describe (nothing of that call is written).
    bool write(const int16_t* samples, size_t frames);
    // Fixes the sizes and closes; false when that failed. Harmless when not open.
    bool close();
    bool is_open() const { return file_ != nullptr; }
    uint64_t frames_written() const { return channels_ ? data_bytes_ / (2u * channels_) : 0; }
    const std::string& error() const { return error_; }

private:
    std::FILE* file_ = nullptr;
    uint16_t channels_ = 0;
    uint64_t data_bytes_ = 0;
    std::string error_;
};

// The system's default output through SDL. The rate is 44100 or 48000 (any other wish is asked
// for as 44100); the format is the wished one, or the other when the system prefers it. Its
// cycles run every 20 ms, every 3 ms while work waits, and at once after wake().
std::unique_ptr<AudioDevice> make_sdl_audio();
// The device without hardware: 16-bit samples at the wished rate (0: 44100). Its frame tick mixes
// up to the engine's clock in steps of at most 1024 frames with a cycle after each (a stretch of
// more than a second the engine stood still is silence, and no sound moves on through it); each
// step of a wait is a cycle, at most 64 of them. What it mixes is written to `record` while that
// is open (nullptr: nowhere).
std::unique_ptr<AudioDevice> make_null_audio(WavWriter* record);

}  // namespace zv::platform
