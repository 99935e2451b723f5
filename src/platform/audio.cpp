#include "platform/audio.h"

#include <SDL.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace zv::platform {

namespace {

SDL_AudioDeviceID g_device = 0;
AudioCallback g_callback;  // set before the device opens, cleared after it closes
size_t g_frame_bytes = 0;

void sdl_callback(void*, Uint8* stream, int len) {
    const size_t frames = g_frame_bytes ? size_t(len) / g_frame_bytes : 0;
    if (frames) g_callback(stream, frames);
    // A period that is not whole frames (never seen, but SDL does not promise it) ends in silence.
    const size_t filled = frames * g_frame_bytes;
    if (filled < size_t(len)) std::memset(stream + filled, 0, size_t(len) - filled);
}

SDL_AudioSpec sdl_spec_of(const AudioSpec& s) {
    SDL_AudioSpec want{};
    want.freq = int(s.rate);
    want.format = s.format == SampleFormat::f32 ? AUDIO_F32SYS : AUDIO_S16SYS;
    want.channels = Uint8(s.channels);
    want.samples = Uint16(std::clamp<uint32_t>(std::bit_ceil(std::max<uint32_t>(s.frames_per_callback, 64)), 64, 8192));
    want.callback = sdl_callback;
    return want;
}

// The device may take its own rate and format when they are among ours (sparing SDL a
// conversion); anything else SDL converts to exactly what was asked.
bool usable(const SDL_AudioSpec& have, const SDL_AudioSpec& want) {
    return (have.freq == 44100 || have.freq == 48000) && (have.format == AUDIO_F32SYS || have.format == AUDIO_S16SYS) &&
           have.channels == want.channels;
}

}  // namespace

std::string open_audio(AudioSpec* spec, AudioCallback callback) {
    close_audio();
    if (!spec || !callback) return "audio: no format or no callback given";
    if (spec->rate != 44100 && spec->rate != 48000) spec->rate = 44100;
    if (spec->channels != 1 && spec->channels != 2) return "audio: only mono or stereo output is supported";
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::string("audio: ") + SDL_GetError();
    const SDL_AudioSpec want = sdl_spec_of(*spec);
    SDL_AudioSpec have{};
    g_callback = std::move(callback);
    g_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                   SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_FORMAT_CHANGE);
    if (g_device != 0 && !usable(have, want)) {
        SDL_CloseAudioDevice(g_device);
        g_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (g_device == 0) {
        std::string error = std::string("audio: the device cannot be opened: ") + SDL_GetError();
        g_callback = nullptr;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return error;
    }
    spec->rate = uint32_t(have.freq);
    spec->format = have.format == AUDIO_F32SYS ? SampleFormat::f32 : SampleFormat::s16;
    spec->frames_per_callback = have.samples;
    g_frame_bytes = bytes_per_frame(*spec);
    SDL_PauseAudioDevice(g_device, 0);
    return {};
}

void close_audio() {
    if (g_device == 0) return;
    SDL_CloseAudioDevice(g_device);  // waits for a running callback
    g_device = 0;
    g_callback = nullptr;
    g_frame_bytes = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void pause_audio(bool paused) {
    if (g_device != 0) SDL_PauseAudioDevice(g_device, paused ? 1 : 0);
}

bool audio_open() { return g_device != 0; }

NullAudio::NullAudio(const AudioSpec& spec, AudioCallback callback) : spec_(spec), callback_(std::move(callback)) {}

const void* NullAudio::pull(size_t frames) {
    const size_t bytes = frames * bytes_per_frame(spec_);
    if (buffer_.size() < bytes) buffer_.resize(bytes);
    if (callback_ && frames)
        callback_(buffer_.data(), frames);
    else
        std::memset(buffer_.data(), 0, bytes);
    pulled_ += frames;
    return buffer_.data();
}

namespace {

void put_u16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

constexpr size_t WAV_HEADER = 44;
constexpr uint64_t MAX_DATA = 0xFFFFFFFFull - (WAV_HEADER - 8);

}  // namespace

WavWriter::~WavWriter() { close(); }

bool WavWriter::open(const std::string& path, uint32_t rate, uint16_t channels) {
    close();
    error_.clear();
    if (rate == 0 || channels == 0 || channels > 8) {
        error_ = "wav: unsupported format";
        return false;
    }
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error_ = "wav: cannot create " + path;
        return false;
    }
    channels_ = channels;
    data_bytes_ = 0;
    // The sizes stay 0 until close() knows them.
    uint8_t h[WAV_HEADER] = {};
    std::memcpy(h, "RIFF", 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);  // PCM
    put_u16(h + 22, channels);
    put_u32(h + 24, rate);
    put_u32(h + 28, rate * 2u * channels);
    put_u16(h + 32, uint16_t(2 * channels));
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    if (std::fwrite(h, 1, WAV_HEADER, file_) != WAV_HEADER) {
        error_ = "wav: cannot write " + path;
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    return true;
}

bool WavWriter::write(const int16_t* samples, size_t frames) {
    if (!file_ || (!samples && frames)) return false;
    const uint64_t bytes = uint64_t(frames) * 2u * channels_;
    if (data_bytes_ + bytes > MAX_DATA) {
        error_ = "wav: the file would pass 4 GB";
        return false;
    }
    static_assert(std::endian::native == std::endian::little, "WAV samples are written as they lie in memory");
    if (std::fwrite(samples, 1, size_t(bytes), file_) != bytes) {
        error_ = "wav: write failed";
        return false;
    }
    data_bytes_ += bytes;
    return true;
}

bool WavWriter::close() {
    if (!file_) return true;
    uint8_t size[4];
    bool ok = true;
    put_u32(size, uint32_t(WAV_HEADER - 8 + data_bytes_));
    ok = ok && std::fseek(file_, 4, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file_) == 4;
    put_u32(size, uint32_t(data_bytes_));
    ok = ok && std::fseek(file_, 40, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file_) == 4;
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    if (!ok) error_ = "wav: the sizes could not be written";
    return ok;
}

}  // namespace zv::platform
