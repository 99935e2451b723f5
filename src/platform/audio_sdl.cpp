// The SDL device: the system's default output, pulled by SDL's audio thread, and a thread of the
// device's own that opens it and runs the engine's cycles.
#include "platform/audio.h"

#include "platform/clock.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace zv::platform {

namespace {

constexpr uint32_t kAnswerMs = 30000;                  // a system that takes longer to open the device has hung
constexpr auto kRest = std::chrono::milliseconds(20);  // between two cycles
constexpr auto kBusy = std::chrono::milliseconds(3);   // between two cycles while work waits

// What the device's thread shares with the device. The thread keeps it alive: a device that gave
// up on a hung thread may be gone before the thread ends.
struct Shared {
    AudioClient client;
    AudioSpec spec;  // the wish, then what the device took
    SDL_AudioDeviceID device = 0;
    size_t frame_bytes = 0;

    std::mutex lock;
    std::condition_variable changed;
    bool answered = false;  // the system answered the open
    std::string error;      // its refusal
    bool quit = false;
    bool woken = false;
    std::atomic<bool> running{false};  // open, and cycling until told to quit
};

void sdl_callback(void* data, Uint8* stream, int len) {
    Shared& s = *static_cast<Shared*>(data);
    const size_t frames = s.frame_bytes ? size_t(len) / s.frame_bytes : 0;
    if (frames) s.client.mix(stream, frames);
    // A period that is not whole frames (never seen, but SDL does not promise it) ends in silence.
    const size_t filled = frames * s.frame_bytes;
    if (filled < size_t(len)) std::memset(stream + filled, 0, size_t(len) - filled);
}

SDL_AudioSpec sdl_spec_of(const AudioSpec& s, Shared* shared) {
    SDL_AudioSpec want{};
    want.freq = int(s.rate);
    want.format = s.format == SampleFormat::f32 ? AUDIO_F32SYS : AUDIO_S16SYS;
    want.channels = Uint8(s.channels);
    want.samples = Uint16(std::clamp<uint32_t>(std::bit_ceil(std::max<uint32_t>(s.frames_per_callback, 64)), 64, 8192));
    want.callback = sdl_callback;
    want.userdata = shared;
    return want;
}

// The device may take its own rate and format when they are among ours (sparing SDL a
// conversion); anything else SDL converts to exactly what was asked.
bool usable(const SDL_AudioSpec& have, const SDL_AudioSpec& want) {
    return (have.freq == 44100 || have.freq == 48000) && (have.format == AUDIO_F32SYS || have.format == AUDIO_S16SYS) &&
           have.channels == want.channels;
}

// Opens the device, paused, in s.spec's format (what it took goes back there). "" or why not.
std::string open_device(Shared& s) {
    AudioSpec& spec = s.spec;
    if (spec.rate != 44100 && spec.rate != 48000) spec.rate = 44100;
    if (spec.channels != 1 && spec.channels != 2) return "audio: only mono or stereo output is supported";
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::string("audio: ") + SDL_GetError();
    const SDL_AudioSpec want = sdl_spec_of(spec, &s);
    SDL_AudioSpec have{};
    s.device =
        SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_FORMAT_CHANGE);
    if (s.device != 0 && !usable(have, want)) {
        SDL_CloseAudioDevice(s.device);
        s.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (s.device == 0) {
        std::string error = std::string("audio: the device cannot be opened: ") + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return error;
    }
    spec.rate = uint32_t(have.freq);
    spec.format = have.format == AUDIO_F32SYS ? SampleFormat::f32 : SampleFormat::s16;
    spec.frames_per_callback = have.samples;
    s.frame_bytes = bytes_per_frame(spec);
    return {};
}

void close_device(Shared& s) {
    SDL_CloseAudioDevice(s.device);  // waits for a running callback
    s.device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// The device's thread: opens the device, tells the engine, starts the output, and cycles until
// told to quit.
void run(std::shared_ptr<Shared> shared) {
    Shared& s = *shared;
    const std::string error = open_device(s);
    std::unique_lock<std::mutex> lock(s.lock);
    if (error.empty() && !s.quit) {
        // The mix starts once the engine knows the format it mixes in.
        s.client.opened(s.spec);
        SDL_PauseAudioDevice(s.device, 0);
        s.running = true;
    }
    s.error = error;
    s.answered = true;
    s.changed.notify_all();
    while (s.running && !s.quit) {
        lock.unlock();
        const bool busy = s.client.busy();
        lock.lock();
        // Work queued while the thread rests wakes it: a play starts within a few ms.
        s.changed.wait_for(lock, busy ? kBusy : kRest, [&s] { return s.woken || s.quit; });
        s.woken = false;
        if (s.quit) break;
        lock.unlock();
        s.client.cycle();
        lock.lock();
    }
    lock.unlock();
    if (s.device != 0) close_device(s);
    s.running = false;
}

class SdlDevice final : public AudioDevice {
public:
    ~SdlDevice() override { stop(); }

    AudioStart start(AudioSpec* spec, AudioClient client, std::string* error) override {
        shared_->client = std::move(client);
        shared_->spec = *spec;
        try {
            thread_ = std::thread(run, shared_);
        } catch (...) {
            return AudioStart::no_thread;
        }
        Shared& s = *shared_;
        const uint32_t begun = real_time_get_time();
        std::unique_lock<std::mutex> lock(s.lock);
        while (!s.answered) {
            if (s.client.closing()) return AudioStart::abandoned;
            if (real_time_get_time() - begun >= kAnswerMs) {
                s.quit = true;
                thread_.detach();
                return AudioStart::hung;
            }
            s.changed.wait_for(lock, std::chrono::milliseconds(1));
        }
        if (!s.error.empty()) {
            if (error) *error = s.error;
            lock.unlock();
            thread_.join();
            return AudioStart::refused;
        }
        *spec = s.spec;
        return AudioStart::started;
    }

    void stop() override {
        {
            std::lock_guard<std::mutex> lock(shared_->lock);
            shared_->quit = true;
            shared_->changed.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

    uint32_t now() const override { return time_get_time(); }

    void tick() override {}

    void wake() override {
        std::lock_guard<std::mutex> lock(shared_->lock);
        shared_->woken = true;
        shared_->changed.notify_all();
    }

    bool wait_step(int) override {
        if (!shared_->running) return false;
        real_sleep_ms(1);
        return true;
    }

private:
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::thread thread_;
};

}  // namespace

std::unique_ptr<AudioDevice> make_sdl_audio() { return std::make_unique<SdlDevice>(); }

}  // namespace zv::platform
