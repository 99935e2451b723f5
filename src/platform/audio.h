// The audio device and the WAV file the mix can be written to.
//
// The device pulls: whenever it needs more sound it calls the engine's callback for a number of
// interleaved frames in the format that open_audio reported. With SDL the callback runs on SDL's
// audio thread. The null device has no thread at all: the engine calls NullAudio::pull by its own
// clock (headless runs and tests), so a run takes the same samples whatever the machine does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace zv::platform {

enum class SampleFormat : uint8_t { f32, s16 };

struct AudioSpec {
    uint32_t rate = 44100;                   // 44100 or 48000
    uint16_t channels = 2;                   // interleaved
    SampleFormat format = SampleFormat::f32;
    uint32_t frames_per_callback = 1024;     // the device's period (a request, not a promise)
};

inline size_t bytes_per_frame(const AudioSpec& s) {
    return size_t(s.channels) * (s.format == SampleFormat::f32 ? 4 : 2);
}

// Fills `frames` frames at `out` (float or int16_t as the AudioSpec says); the whole area must be written.
using AudioCallback = std::function<void(void* out, size_t frames)>;

// Opens the system's default output device. *spec holds the wish on entry (rate, channels 1 or 2,
// format, period) and what the device took on return; a rate other than 44100 or 48000 is asked
// for as 44100. Playback starts at once. Returns "" on success, else a message for the caller
// to report once (the engine then runs silent). A device that is already open is closed first.
std::string open_audio(AudioSpec* spec, AudioCallback callback);
// Stops the callbacks (none runs after this returns) and closes the device; harmless when closed.
void close_audio();
// Holds or resumes the callbacks of the open device.
void pause_audio(bool paused);
bool audio_open();

// The device without hardware: pull(frames) calls the callback for that many frames into a
// buffer it keeps, and returns it (valid until the next pull).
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

}  // namespace zv::platform
