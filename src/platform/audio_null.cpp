// The null device: no hardware and no thread; the engine's frame tick and waits drive it.
#include "platform/audio.h"

#include "platform/clock.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace zv::platform {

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

constexpr uint32_t kCycleFrames = 1024;  // output frames between two cycles
constexpr int kWaitCycles = 64;          // a wait runs at most this many cycles

class NullDevice final : public AudioDevice {
public:
    explicit NullDevice(WavWriter* record) : record_(record) {}

    AudioStart start(AudioSpec* spec, AudioClient client, std::string*) override {
        if (spec->rate == 0) spec->rate = 44100;
        spec->format = SampleFormat::s16;
        client_ = std::move(client);
        client_.opened(*spec);
        rate_ = spec->rate;
        pull_.emplace(*spec, client_.mix);
        clock_start_ = time_get_time();
        frames_out_ = 0;
        return AudioStart::started;
    }

    void stop() override {
        pull_.reset();
        client_ = AudioClient{};
    }

    // The time of the output mixed so far, so fades follow the samples whatever the frame times were.
    uint32_t now() const override { return clock_start_ + uint32_t(frames_out_ * 1000 / rate_); }

    // The output up to the engine's clock.
    void tick() override {
        if (!pull_) return;
        const uint64_t due_total = uint64_t(uint32_t(time_get_time() - clock_start_)) * rate_ / 1000;
        uint64_t due = due_total > frames_out_ ? due_total - frames_out_ : 0;
        // More than a second behind (the engine stood still): the gap is silence, the sounds wait.
        if (due > rate_) {
            uint64_t gap = due - rate_;
            while (gap > 0) {
                const size_t n = size_t(std::min<uint64_t>(gap, kCycleFrames));
                put(nullptr, n);
                gap -= n;
            }
            due = rate_;
        }
        while (due > 0) {
            const size_t n = size_t(std::min<uint64_t>(due, kCycleFrames));
            put(static_cast<const int16_t*>(pull_->pull(n)), n);
            due -= n;
            client_.cycle();
        }
    }

    void wake() override {}

    bool wait_step(int step) override {
        if (!pull_ || step >= kWaitCycles) return false;
        client_.cycle();
        return true;
    }

private:
    // Counts `frames` frames of output (pcm, or silence for nullptr) and records them.
    void put(const int16_t* pcm, size_t frames) {
        static const std::vector<int16_t> zeros(kCycleFrames * 2, 0);
        if (record_ && record_->is_open()) record_->write(pcm ? pcm : zeros.data(), frames);
        frames_out_ += frames;
    }

    WavWriter* record_;
    AudioClient client_;
    std::optional<NullAudio> pull_;
    uint32_t rate_ = 44100;
    uint32_t clock_start_ = 0;
    uint64_t frames_out_ = 0;
};

}  // namespace

std::unique_ptr<AudioDevice> make_null_audio(WavWriter* record) { return std::make_unique<NullDevice>(record); }

}  // namespace zv::platform
