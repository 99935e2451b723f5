// The two audio devices through their one interface: the null device, driven by the engine's
// clock, and the SDL device on SDL's dummy driver, with its own thread.
#include "platform/audio.h"
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "test_support.h"

namespace zv::platform {
namespace {

constexpr uint32_t RATE = 44100;
constexpr uint32_t CYCLE_FRAMES = 1024;  // the null device's step
constexpr int WAIT_CYCLES = 64;          // the null device's longest wait

// The output sample of frame f (both channels): never 0, so silence stands out.
int16_t ramp(uint64_t f) { return int16_t(f % 30000 + 1); }

// A client that notes what the device asks of it. The mix writes the ramp, in 16 or 32 bits as
// the device was opened.
struct Client {
    std::atomic<int> opened{0};
    AudioSpec spec;
    std::atomic<bool> mixed_before_opened{false};
    std::atomic<uint64_t> mixed{0};
    std::atomic<int> cycles{0};
    std::vector<uint64_t> mixed_at_cycle;  // the null device's (one thread)
    std::atomic<bool> closing{false};

    AudioClient hooks() {
        AudioClient c;
        c.opened = [this](const AudioSpec& s) {
            spec = s;
            ++opened;
        };
        c.mix = [this](void* out, size_t frames) {
            if (opened == 0) mixed_before_opened = true;
            const uint64_t first = mixed.fetch_add(frames);
            for (size_t i = 0; i < frames; ++i)
                for (size_t ch = 0; ch < spec.channels; ++ch) {
                    const size_t at = i * spec.channels + ch;
                    if (spec.format == SampleFormat::s16)
                        static_cast<int16_t*>(out)[at] = ramp(first + i);
                    else
                        static_cast<float*>(out)[at] = float(ramp(first + i)) / 32768.0f;
                }
        };
        c.cycle = [this] {
            ++cycles;
            mixed_at_cycle.push_back(mixed);
        };
        c.busy = [] { return false; };
        c.closing = [this] { return closing.load(); };
        return c;
    }
};

std::vector<int16_t> read_samples(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

class NullDevice : public ::testing::Test {
protected:
    void SetUp() override {
        use_fixed_clock(true, 5000);
        out = std::filesystem::temp_directory_path() / ("zv_null_device_" + std::to_string(getpid()) + ".wav");
        ASSERT_TRUE(wav.open(out.string(), RATE, 2));
        device = make_null_audio(&wav);
        AudioSpec spec;
        ASSERT_EQ(device->start(&spec, client.hooks(), nullptr), AudioStart::started);
    }
    void TearDown() override {
        device->stop();
        wav.close();
        std::filesystem::remove(out);
        use_fixed_clock(false);
    }
    // Stops the device and reads what it recorded.
    std::vector<int16_t> recorded() {
        device->stop();
        EXPECT_TRUE(wav.close());
        return read_samples(out);
    }

    std::filesystem::path out;
    WavWriter wav;
    Client client;
    std::unique_ptr<AudioDevice> device;
};

TEST(NullDeviceStart, OpensInSixteenBitsAtTheWishedRate) {
    const struct { uint32_t wish, took; } cases[] = {{0, 44100}, {22050, 22050}, {44100, 44100}, {48000, 48000}};
    use_fixed_clock(true, 700);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wish);
        Client client;
        auto device = make_null_audio(nullptr);
        AudioSpec spec;
        spec.rate = c.wish;
        spec.format = SampleFormat::f32;
        ASSERT_EQ(device->start(&spec, client.hooks(), nullptr), AudioStart::started);
        EXPECT_EQ(spec.rate, c.took);
        EXPECT_EQ(spec.format, SampleFormat::s16);
        EXPECT_EQ(client.opened.load(), 1);
        EXPECT_EQ(client.spec.rate, c.took);
        EXPECT_EQ(client.spec.format, SampleFormat::s16);
        // Nothing is mixed and no time has passed until the engine's clock moves.
        EXPECT_EQ(device->now(), 700u);
        device->tick();
        EXPECT_EQ(client.mixed.load(), 0u);
        EXPECT_EQ(client.cycles.load(), 0);
        device->stop();
    }
    use_fixed_clock(false);
}

// Each tick mixes what the engine's clock has moved on by, in steps of at most 1024 frames with a
// cycle after each; the device's clock is the output mixed so far.
TEST_F(NullDevice, MixesUpToTheEnginesClockWithACycleAfterEachStep) {
    const uint32_t steps_ms[] = {50, 17, 0, 400};
    uint64_t due = 0;
    std::vector<uint64_t> want_cycles;
    uint32_t elapsed = 0;
    for (uint32_t ms : steps_ms) {
        SCOPED_TRACE(ms);
        elapsed += ms;
        advance_fixed_clock(ms);
        device->tick();
        const uint64_t now_due = uint64_t(elapsed) * RATE / 1000;
        for (uint64_t f = due; f < now_due; f = std::min<uint64_t>(f + CYCLE_FRAMES, now_due))
            want_cycles.push_back(std::min<uint64_t>(f + CYCLE_FRAMES, now_due));
        due = now_due;
        EXPECT_EQ(client.mixed.load(), due);
        EXPECT_EQ(client.mixed_at_cycle, want_cycles);
        EXPECT_EQ(device->now(), 5000 + uint32_t(due * 1000 / RATE));
    }
    EXPECT_FALSE(client.mixed_before_opened.load());
    const std::vector<int16_t> samples = recorded();
    ASSERT_EQ(samples.size(), 2 * due);
    for (uint64_t f = 0; f < due; ++f) {
        ASSERT_EQ(samples[2 * f], ramp(f)) << f;
        ASSERT_EQ(samples[2 * f + 1], ramp(f)) << f;
    }
}

// A stretch of more than a second the engine stood still is silence, and the sounds do not move
// on through it: only the last second is mixed. The clock still covers the whole stretch.
TEST_F(NullDevice, AStretchTheEngineStoodStillIsSilence) {
    advance_fixed_clock(3000);
    device->tick();
    const uint64_t due = uint64_t(3) * RATE, gap = due - RATE;
    EXPECT_EQ(client.mixed.load(), RATE);
    EXPECT_EQ(client.cycles.load(), int((RATE + CYCLE_FRAMES - 1) / CYCLE_FRAMES));
    EXPECT_EQ(device->now(), 8000u);
    const std::vector<int16_t> samples = recorded();
    ASSERT_EQ(samples.size(), 2 * due);
    for (uint64_t f = 0; f < due; ++f) ASSERT_EQ(samples[2 * f], f < gap ? 0 : ramp(f - gap)) << f;
}

// Each step of a wait runs one cycle, up to the limit; a stopped device runs nothing.
TEST_F(NullDevice, EachStepOfAWaitIsACycle) {
    for (int step = 0; step < WAIT_CYCLES; ++step) ASSERT_TRUE(device->wait_step(step)) << step;
    EXPECT_EQ(client.cycles.load(), WAIT_CYCLES);
    EXPECT_FALSE(device->wait_step(WAIT_CYCLES));
    EXPECT_EQ(client.cycles.load(), WAIT_CYCLES);
    EXPECT_EQ(client.mixed.load(), 0u);  // waits mix nothing: the engine's clock has not moved
    device->stop();
    advance_fixed_clock(100);
    device->tick();
    EXPECT_FALSE(device->wait_step(0));
    EXPECT_EQ(client.cycles.load(), WAIT_CYCLES);
    EXPECT_EQ(client.mixed.load(), 0u);
}

// The SDL device on SDL's dummy driver (no sound card needed): it opens on its own thread, tells
// the client the format before the first mix, then mixes and cycles by itself until stopped.
TEST(SdlDevice, MixesAndCyclesOnItsOwnThreadUntilStopped) {
    const test::EnvGuard driver("SDL_AUDIODRIVER", "dummy");
    const struct {
        uint32_t wish;
        uint16_t channels;
        SampleFormat format;
    } cases[] = {{22050, 2, SampleFormat::f32}, {48000, 1, SampleFormat::s16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wish);
        Client client;
        auto device = make_sdl_audio();
        AudioSpec spec;
        spec.rate = c.wish;
        spec.channels = c.channels;
        spec.format = c.format;
        spec.frames_per_callback = 512;
        std::string error;
        ASSERT_EQ(device->start(&spec, client.hooks(), &error), AudioStart::started) << error;
        EXPECT_TRUE(spec.rate == 44100 || spec.rate == 48000) << spec.rate;
        EXPECT_EQ(spec.channels, c.channels);
        EXPECT_EQ(client.opened.load(), 1);
        EXPECT_EQ(client.spec.rate, spec.rate);
        EXPECT_EQ(client.spec.format, spec.format);
        EXPECT_EQ(device->now(), time_get_time());  // the engine's own clock
        device->tick();                             // the thread, not the tick, runs the cycles
        const uint32_t begun = real_time_get_time();
        while ((client.cycles < 3 || client.mixed == 0) && real_time_get_time() - begun < 5000) real_sleep_ms(5);
        EXPECT_GE(client.cycles.load(), 3);
        EXPECT_GT(client.mixed.load(), 0u);
        EXPECT_FALSE(client.mixed_before_opened.load());
        EXPECT_TRUE(device->wait_step(0));
        device->stop();
        EXPECT_FALSE(device->wait_step(0));
        const int cycles = client.cycles;
        const uint64_t mixed = client.mixed;
        real_sleep_ms(50);
        EXPECT_EQ(client.cycles.load(), cycles);
        EXPECT_EQ(client.mixed.load(), mixed);
    }
}

TEST(SdlDevice, ADeviceTheSystemRefusesSaysWhy) {
    const test::EnvGuard driver("SDL_AUDIODRIVER", "nonexistent");
    Client client;
    auto device = make_sdl_audio();
    AudioSpec spec;
    std::string error;
    EXPECT_EQ(device->start(&spec, client.hooks(), &error), AudioStart::refused);
    EXPECT_EQ(error.rfind("audio: ", 0), 0u) << error;
    EXPECT_EQ(client.opened.load(), 0);
    EXPECT_FALSE(device->wait_step(0));
    device->stop();
    EXPECT_EQ(client.mixed.load(), 0u);
    EXPECT_EQ(client.cycles.load(), 0);
}

}  // namespace
}  // namespace zv::platform
