// The sound engine through its commands. Sounds are WAV files made here in a temporary game
// folder, played with SOUND on the null device under a fixed clock, and judged by the mix the
// engine writes to its output file (16-bit stereo, 44100 Hz) and by SOUNDINFO. A 16-bit sound at
// the device's rate and full level is copied into the mix sample for sample, so most checks
// compare the mix with the fixture's own samples; the rest use levels worked out by hand. One
// test opens a real SDL device (the dummy driver) and one a device that cannot be opened.
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/locks.h"
#include "core/run_state.h"
#include "formats/commands.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "script/machine.h"
#include "script/tables.h"
#include "sound/sound_engine.h"
#include "storage/file_access.h"
#include "test_support.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
namespace S = argid::SOUND;
namespace SI = argid::SOUNDINFO;
using test::Arg;
using test::EnvGuard;
using test::number_arg;
using test::text_arg;
using Samples = std::vector<int16_t>;

constexpr uint32_t RATE = 44100;
constexpr size_t CYCLE = 1024;  // output frames between two cycles of the null device
constexpr uint16_t INT_RESULT = 1000, REAL_RESULT = 1001, TEXT_RESULT = 1002;

// Frames of the mix (and samples of a 44100 Hz sound) in `ms` milliseconds.
constexpr size_t frames(uint32_t ms) { return size_t(ms) * RATE / 1000; }

// ---- signals and files ---------------------------------------------------------------------------

// A sine of `period` samples, a quarter sample off zero so that no sample of a loud one is 0.
Samples sine(size_t n, double period, double amplitude) {
    Samples s(n);
    for (size_t k = 0; k < n; ++k)
        s[k] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * (double(k) + 0.25) / period)));
    return s;
}

// Samples that name their position: never 0 and never repeated within 30000 samples.
Samples pattern(size_t n) {
    Samples s(n);
    for (size_t k = 0; k < n; ++k) s[k] = int16_t(1000 + (k * 7919) % 30000);
    return s;
}

void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

void put_id(std::vector<uint8_t>& b, const char* id) { b.insert(b.end(), id, id + 4); }

// A 16-bit mono PCM WAV at 44100 Hz.
std::vector<uint8_t> pcm_wav(const Samples& s) {
    std::vector<uint8_t> b;
    const uint32_t data = uint32_t(s.size() * 2);
    put_id(b, "RIFF");
    put32(b, 36 + data);
    put_id(b, "WAVE");
    put_id(b, "fmt ");
    put32(b, 16);
    put16(b, 1);  // PCM
    put16(b, 1);  // mono
    put32(b, RATE);
    put32(b, RATE * 2);
    put16(b, 2);  // block
    put16(b, 16);
    put_id(b, "data");
    put32(b, data);
    for (int16_t x : s) put16(b, uint16_t(x));
    return b;
}

// The samples encoded by libsndfile as a mono WAV (mu-law, IMA or MS ADPCM); false on failure.
bool write_encoded_wav(const fs::path& path, int encoding, const Samples& s) {
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = int(RATE);
    info.format = SF_FORMAT_WAV | encoding;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const bool written = sf_writef_short(f, s.data(), sf_count_t(s.size())) == sf_count_t(s.size());
    return sf_close(f) == 0 && written;
}

uint32_t le(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
    return v;
}

// The engine's mix, one channel at a time.
struct Mix {
    Samples left, right;
};

// Reads the mix file: its data chunk as 16-bit stereo at 44100 Hz (anything else fails the test).
Mix read_mix(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Mix m;
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const size_t size = std::min<size_t>(le(b, at + 4, 4), b.size() - at - 8);
        if (id == "fmt ") {
            EXPECT_EQ(le(b, at + 10, 2), 2u) << "channels";
            EXPECT_EQ(le(b, at + 12, 4), RATE) << "rate";
            EXPECT_EQ(le(b, at + 22, 2), 16u) << "bits";
        } else if (id == "data") {
            for (size_t f = 0; f + 4 <= size; f += 4) {
                m.left.push_back(int16_t(le(b, at + 8 + f, 2)));
                m.right.push_back(int16_t(le(b, at + 10 + f, 2)));
            }
        }
        at += 8 + size + (size & 1);
    }
    return m;
}

// Whether frames [from, to) of a channel hold expected(k), each within `tolerance`.
template <class Expected>
testing::AssertionResult matches(const Samples& actual, size_t from, size_t to, Expected expected, int tolerance = 0) {
    if (actual.size() < to)
        return testing::AssertionFailure() << "the mix has " << actual.size() << " frames, not " << to;
    for (size_t k = from; k < to; ++k) {
        const int want = expected(k);
        if (std::abs(actual[k] - want) > tolerance)
            return testing::AssertionFailure() << "frame " << k << " is " << actual[k] << ", expected " << want;
    }
    return testing::AssertionSuccess();
}
int silence(size_t) { return 0; }

int sign_changes(const Samples& s, size_t from, size_t to) {
    int n = 0;
    for (size_t k = from + 1; k < to && k < s.size(); ++k)
        if ((s[k - 1] < 0) != (s[k] < 0)) ++n;
    return n;
}

// One past the last frame that is not silent (0 for a silent channel).
size_t sound_end(const Samples& s) {
    size_t end = s.size();
    while (end > 0 && s[end - 1] == 0) --end;
    return end;
}

double correlation(const Samples& a, const Samples& b, size_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t k = 0; k < n; ++k) {
        ab += double(a[k]) * b[k];
        aa += double(a[k]) * a[k];
        bb += double(b[k]) * b[k];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// What the shell would report about the main window.
bool g_window_active = true;
bool window_active() { return g_window_active; }

// ---- the fixture ---------------------------------------------------------------------------------

class Sound : public ::testing::Test {
protected:
    void SetUp() override {
        test::fresh_command_engine();
        test::declare(INT_RESULT, VT_INT);
        test::declare(REAL_RESULT, VT_REAL);
        test::declare(TEXT_RESULT, VT_TEXT);
        std::string tmpl = (fs::path(::testing::TempDir()) / "zv-sound-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        game = root / "game";
        fs::create_directories(game);
        platform::set_game_root(game.string() + "/");
        platform::invalidate_file_cache();
        g_config = ProjectConfig{};
        g_file_hooks = FileSourceHooks{};
        set_memory_files({});
        g_run.paused = 0;
        g_run.run_while_inactive = 0;
        sound::g_sound_hooks = sound::SoundHooks{};
        sound::g_current_sound_path = "S0";
        platform::use_fixed_clock(true, 0);
    }
    void TearDown() override {
        sound::stop_sound();
        sound::SoundSource::set_whole_decode_max(uint64_t(8) << 20);
        set_message_table({});
        sound::g_sound_hooks = sound::SoundHooks{};
        if (locks) destroy_engine_locks();
        platform::use_fixed_clock(false);
        g_file_hooks = FileSourceHooks{};
        reset_machine();
        reset_script_tables();
        std::error_code ec;
        fs::remove_all(root, ec);
        g_run.quit = 0;
    }

    // Starts sound on the null device, mixing into a fresh output file from frame 0.
    void start() {
        out = root / ("mix" + std::to_string(++starts) + ".wav");
        ASSERT_EQ(sound::start_sound({sound::SOUND_WANTED, true, out.string(), RATE}), 0);
        ASSERT_EQ(sound::sound_mode(), sound::SOUND_WANTED);
    }
    // Stops sound (which closes the output file) and reads the mix.
    Mix finish() {
        sound::stop_sound();
        return read_mix(out);
    }
    // Lets `ms` milliseconds of engine time pass in frame ticks of at most 50 ms.
    void run_ms(uint32_t ms) {
        while (ms > 0) {
            const uint32_t step = std::min<uint32_t>(ms, 50);
            platform::advance_fixed_clock(step);
            sound::sound_tick();
            ms -= step;
        }
    }

    void put(const std::string& name, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(test::write_file(game / name, bytes));
        platform::invalidate_file_cache();
    }
    void put_wav(const std::string& name, const Samples& s) { put(name, pcm_wav(s)); }

    int run(int slot, const std::vector<Arg>& args) {
        return test::CommandRunner().run(slot, g_machine.handlers[size_t(slot)], args);
    }
    int sound(const std::vector<Arg>& args) { return run(SLOT_SOUND, args); }
    // SOUND path file=name play=1 with further arguments.
    int play(const std::string& path, const std::string& file, std::vector<Arg> more = {}) {
        more.push_back(text_arg(S::path, path));
        more.push_back(text_arg(S::file, file));
        more.push_back(number_arg(S::play, 1));
        return sound(more);
    }
    // SOUNDINFO path with the given selectors into the variable `var`.
    int query(const std::string& path, std::vector<int> selectors, uint16_t var) {
        std::vector<Arg> args = {text_arg(SI::path, path), Arg{SI::result, 1, test::Tokens().var(var, '`')}};
        for (int id : selectors) args.push_back(number_arg(uint8_t(id), 1));
        return run(SLOT_SOUNDINFO, args);
    }
    int64_t info(const std::string& path, int selector) {
        g_vars[INT_RESULT].ints[0] = -12345;
        EXPECT_EQ(query(path, {selector}, INT_RESULT), 0);
        return g_vars[INT_RESULT].ints[0];
    }
    std::string info_text(const std::string& path, int selector) {
        g_vars[TEXT_RESULT].texts[0] = "old";
        EXPECT_EQ(query(path, {selector}, TEXT_RESULT), 0);
        return g_vars[TEXT_RESULT].texts[0];
    }

    fs::path root, game, out;
    int starts = 0;
    bool locks = false;  // a test created the engine locks
};

// ---- what must show in the mix -------------------------------------------------------------------

TEST_F(Sound, LoopsTurnSampleForSampleAtTheirLoopPoints) {
    // 300 ms of a 300 Hz sine are 90 whole periods: looped whole, the mix must go on with the
    // sine through every turn (no gap, no repeated or lost sample). A ramp names each sample,
    // so a 100..200 ms loop must play 0..8819 once and then 4410..8819 again and again.
    const Samples wave = sine(frames(300), 147, 20000);
    Samples ramp(frames(300));
    for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = int16_t(k);
    struct Case {
        const char* name;
        const Samples* signal;
        int64_t loop_start, loop_end;  // -1: not given
        size_t first, end;             // the looped samples [first, end)
        int64_t plays_done;            // turns within 1010 ms
    };
    const Case cases[] = {
        {"whole sound", &wave, -1, -1, 0, frames(300), 3},
        {"100..200 ms", &ramp, 100, 200, frames(100), frames(200), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        put_wav("loop.wav", *c.signal);
        std::vector<Arg> loop;
        if (c.loop_start >= 0) loop = {number_arg(S::loopstart, c.loop_start), number_arg(S::loopend, c.loop_end)};
        ASSERT_EQ(play("loop", "loop.wav", loop), 0);
        run_ms(1010);
        EXPECT_EQ(info("loop", SI::playing), 1);
        EXPECT_EQ(info("loop", SI::done), c.plays_done);
        if (c.loop_start >= 0) {
            EXPECT_EQ(info("loop", SI::loopstart), c.loop_start);
            EXPECT_EQ(info("loop", SI::loopend), c.loop_end);
        }
        const Mix m = finish();
        auto expected = [&](size_t k) {
            return (*c.signal)[k < c.end ? k : c.first + (k - c.end) % (c.end - c.first)];
        };
        EXPECT_TRUE(matches(m.left, 0, frames(1010), expected));
        EXPECT_TRUE(matches(m.right, 0, frames(1010), expected));
    }
}

TEST_F(Sound, FadesReachTheirTargetOnTimeAndAFadeOutStopsTheSound) {
    // A constant sample shows the level alone: 32000 at full volume, 32000 x (v / 256)^2 at
    // volume v (the attenuation is 40 x log10(v / 256) dB).
    start();
    put_wav("dc.wav", Samples(frames(2000), 32000));
    ASSERT_EQ(play("f", "dc.wav", {number_arg(S::fade, 500)}), 0);
    run_ms(1000);
    EXPECT_EQ(info("f", SI::volume), 256);
    ASSERT_EQ(sound({text_arg(S::path, "f"), number_arg(S::play, 0), number_arg(S::fade, 300)}), 0);
    const size_t fade_out = frames(1000);  // handled by the next cycle
    run_ms(1000);
    EXPECT_EQ(info("f", SI::playing), 0);
    EXPECT_EQ(info("f", SI::volume), 256);  // an ended fade-out leaves the volume for the next play
    const Mix m = finish();
    ASSERT_GE(m.left.size(), frames(2000));

    // Fade-in: rising, a quarter of the level half-way (volume 115..128 within a cycle of
    // 250 ms), full from 500 ms on, at most one cycle late.
    for (size_t k = 1; k < fade_out; ++k) ASSERT_GE(m.left[k], m.left[k - 1]) << "frame " << k;
    EXPECT_GE(m.left[frames(250)], 6400);
    EXPECT_LE(m.left[frames(250)], 8000);
    const size_t full = size_t(std::find(m.left.begin(), m.left.end(), 32000) - m.left.begin());
    EXPECT_GE(full, frames(500));
    EXPECT_LE(full, frames(501) + CYCLE);
    EXPECT_TRUE(matches(m.left, full, fade_out, [](size_t) { return 32000; }));

    // Fade-out: falling from full, silent from 300 ms later on (the last volumes round to 0
    // already, the request waits for a cycle, the end is seen a cycle late).
    for (size_t k = fade_out + 1; k < m.left.size(); ++k) ASSERT_LE(m.left[k], m.left[k - 1]) << "frame " << k;
    const size_t end = sound_end(m.left);
    EXPECT_GE(end, fade_out + frames(300) - CYCLE);
    EXPECT_LE(end, fade_out + frames(301) + 2 * CYCLE);
    EXPECT_TRUE(matches(m.right, 0, m.right.size(), [&](size_t k) { return m.left[k]; }));
}

TEST_F(Sound, PanSidesAndGroupLevelsActOnTheMix) {
    // "grp/a" at volume 128 through its group, panned fully left; "b" outside the group panned
    // fully right. Neither may reach the other side, and only "grp/a" follows the group.
    start();
    const Samples a = sine(frames(300), 147, 20000), b = sine(frames(300), 98, 12000);
    put_wav("a.wav", a);
    put_wav("b.wav", b);
    ASSERT_EQ(sound({text_arg(S::path, "grp/"), number_arg(S::volume, 128)}), 0);
    ASSERT_EQ(play("grp/a", "a.wav", {number_arg(S::pan, 0)}), 0);
    ASSERT_EQ(play("b", "b.wav", {number_arg(S::pan, 512)}), 0);
    EXPECT_EQ(info("grp/a", SI::pan), 0);
    run_ms(300);
    ASSERT_EQ(sound({text_arg(S::path, "grp/"), number_arg(S::on, 0)}), 0);
    run_ms(300);
    EXPECT_EQ(info("grp/", SI::on), 0);
    EXPECT_EQ(info("grp/a", SI::playing), 1);
    ASSERT_EQ(sound({text_arg(S::path, "grp/"), number_arg(S::on, 1)}), 0);
    run_ms(300);
    const Mix m = finish();

    // Volume 128 is -1204 hundredths of a dB.
    const double gain = std::pow(10.0, -1204 / 2000.0);
    auto quiet_a = [&](size_t k) { return int(std::lround(a[k % a.size()] * gain)); };
    EXPECT_TRUE(matches(m.right, 0, frames(900), [&](size_t k) { return b[k % b.size()]; }));
    EXPECT_TRUE(matches(m.left, 0, frames(300), quiet_a, 1));
    // The switches act from the next cycle on.
    EXPECT_TRUE(matches(m.left, frames(300) + CYCLE, frames(600), silence));
    EXPECT_TRUE(matches(m.left, frames(600) + CYCLE, frames(900), quiet_a, 1));
}

TEST_F(Sound, FrequencyScalesThePlayingSpeed) {
    // 600 ms of a 300 Hz sine played once: it crosses zero 120 times in 200 ms at normal speed
    // and ends after 600 ms, proportionally faster or slower at the other settings.
    const Samples s = sine(frames(600), 147, 20000);
    struct Case {
        int64_t freq;
        double factor;
    };
    for (const Case& c : {Case{256, 1.0}, Case{512, 1.5}, Case{0, 0.5}}) {
        SCOPED_TRACE(c.freq);
        start();
        put_wav("s.wav", s);
        ASSERT_EQ(play("s", "s.wav", {number_arg(S::count, 1), number_arg(S::freq, c.freq)}), 0);
        EXPECT_EQ(info("s", SI::freq), c.freq);
        run_ms(1400);
        EXPECT_EQ(info("s", SI::playing), 0);
        const Mix m = finish();
        EXPECT_NEAR(sign_changes(m.left, 0, frames(200)), 120 * c.factor, 2);
        EXPECT_NEAR(double(sound_end(m.left)), double(frames(600)) / c.factor, 4);
    }
}

TEST_F(Sound, ANegativeStartPlaysThatMuchSilenceFirst) {
    start();
    const Samples s = pattern(frames(300));
    put_wav("s.wav", s);
    ASSERT_EQ(play("s", "s.wav", {number_arg(S::count, 1), number_arg(S::start, -500)}), 0);
    EXPECT_EQ(info("s", SI::start), -500);
    run_ms(1000);
    const Mix m = finish();
    EXPECT_TRUE(matches(m.left, 0, frames(500), silence));
    EXPECT_TRUE(matches(m.left, frames(500), frames(800), [&](size_t k) { return s[k - frames(500)]; }));
    EXPECT_TRUE(matches(m.left, frames(800), frames(1000), silence));
}

TEST_F(Sound, FocusLossHoldsTheSoundsAndResumesAtTheSameSample) {
    start();
    const Samples s = pattern(frames(1500));
    put_wav("p.wav", s);
    g_window_active = true;
    sound::g_sound_hooks.window_active = window_active;
    ASSERT_EQ(play("p", "p.wav"), 0);
    run_ms(301);
    g_window_active = false;
    run_ms(200);
    const int64_t held = info("p", SI::pos);
    run_ms(200);
    EXPECT_EQ(info("p", SI::pos), held);
    EXPECT_EQ(info("p", SI::playing), 1);
    g_window_active = true;
    run_ms(500);
    const Mix m = finish();

    // The mix: the sound, silence from the next cycle while the window is inactive, then the
    // sound again; without the silence it is the sound played straight through.
    const auto gap = std::find(m.left.begin(), m.left.end(), 0);
    const auto resumed = std::find_if(gap, m.left.end(), [](int16_t v) { return v != 0; });
    const size_t paused_at = size_t(gap - m.left.begin()), paused_for = size_t(resumed - gap);
    EXPECT_GE(paused_at, frames(301));
    EXPECT_LE(paused_at, frames(301) + CYCLE);
    EXPECT_NEAR(double(paused_for), double(frames(400)), double(CYCLE));
    Samples joined(m.left.begin(), gap);
    joined.insert(joined.end(), resumed, m.left.end());
    EXPECT_EQ(joined.size(), frames(1201) - paused_for);
    EXPECT_TRUE(matches(joined, 0, joined.size(), [&](size_t k) { return s[k]; }));
}

TEST_F(Sound, SoundPauseHoldsOneSoundAndResumesFromItsMillisecond) {
    start();
    const Samples s = pattern(frames(1500));
    put_wav("p.wav", s);
    ASSERT_EQ(play("p", "p.wav"), 0);
    run_ms(301);
    ASSERT_EQ(sound({text_arg(S::path, "p"), number_arg(S::pause, 1)}), 0);
    EXPECT_EQ(info("p", SI::paused), 1);
    EXPECT_EQ(info("p", SI::playing), 1);
    run_ms(200);
    ASSERT_EQ(sound({text_arg(S::path, "p"), number_arg(S::pause, 0)}), 0);
    EXPECT_EQ(info("p", SI::paused), 0);
    run_ms(300);
    const Mix m = finish();

    // Both requests are handled at once; the resume starts at the whole millisecond reached.
    const size_t paused_at = frames(301), resumed_at = frames(501);
    const size_t resume_sample = (paused_at * 1000 / RATE) * RATE / 1000;
    EXPECT_TRUE(matches(m.left, 0, paused_at, [&](size_t k) { return s[k]; }));
    EXPECT_TRUE(matches(m.left, paused_at, resumed_at, silence));
    EXPECT_TRUE(matches(m.left, resumed_at, frames(801), [&](size_t k) { return s[resume_sample + k - resumed_at]; }));
}

TEST_F(Sound, CompressedWavsPlayLikeTheirPcmOriginal) {
    // The PCM original fully left, the encoded copy fully right, both started at frame 0.
    const Samples s = sine(frames(500), 147, 16000);
    struct Case {
        const char* name;
        int encoding;
        double min_correlation;
        double max_rms;         // of the difference, in 16-bit steps
        int64_t max_length_ms;  // difference of the lengths: the ADPCM writer pads with whole blocks
    };
    const Case cases[] = {
        {"mu-law", SF_FORMAT_ULAW, 0.9999, 150, 0},
        {"IMA ADPCM", SF_FORMAT_IMA_ADPCM, 0.999, 400, 60},
        {"MS ADPCM", SF_FORMAT_MS_ADPCM, 0.999, 400, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        put_wav("pcm.wav", s);
        ASSERT_TRUE(write_encoded_wav(game / "enc.wav", c.encoding, s));
        platform::invalidate_file_cache();
        ASSERT_EQ(play("pcm", "pcm.wav", {number_arg(S::count, 1), number_arg(S::pan, 0)}), 0);
        ASSERT_EQ(play("enc", "enc.wav", {number_arg(S::count, 1), number_arg(S::pan, 512)}), 0);
        EXPECT_EQ(info("pcm", SI::decoder), 0);
        EXPECT_EQ(info("enc", SI::decoder), 2);
        EXPECT_EQ(info("enc", SI::bits), 16);
        EXPECT_EQ(info("enc", SI::rate), RATE);
        EXPECT_EQ(info("pcm", SI::length), 500);
        const int64_t length = info("enc", SI::length);
        EXPECT_GE(length, 500);
        EXPECT_LE(length, 500 + c.max_length_ms);
        run_ms(700);
        const Mix m = finish();
        ASSERT_TRUE(matches(m.left, 0, s.size(), [&](size_t k) { return s[k]; }));
        ASSERT_GE(m.right.size(), s.size());
        double squares = 0;
        for (size_t k = 0; k < s.size(); ++k) {
            const double d = double(m.right[k]) - m.left[k];
            squares += d * d;
            // A mu-law step is about a sixteenth of the value it codes.
            if (c.encoding == SF_FORMAT_ULAW) {
                ASSERT_LE(std::abs(d), std::abs(m.left[k]) / 16.0 + 8) << "frame " << k;
            }
        }
        EXPECT_LE(std::sqrt(squares / double(s.size())), c.max_rms);
        EXPECT_GE(correlation(m.left, m.right, s.size()), c.min_correlation);
        EXPECT_TRUE(matches(m.right, frames(uint32_t(length) + 1), frames(700), silence));
    }
}

// ---- edge cases ----------------------------------------------------------------------------------

TEST_F(Sound, CountedPlaysStopByThemselves) {
    const Samples s = sine(frames(300), 147, 20000);
    for (int64_t count : {1, 2}) {
        SCOPED_TRACE(count);
        start();
        put_wav("c.wav", s);
        ASSERT_EQ(play("c", "c.wav", {number_arg(S::count, count)}), 0);
        EXPECT_EQ(info("c", SI::count), count);
        run_ms(150);
        for (int64_t p = 0; p < count; ++p) {
            EXPECT_EQ(info("c", SI::playing), 1);
            EXPECT_EQ(info("c", SI::done), p);
            EXPECT_NEAR(double(info("c", SI::pos)), 150, 1);  // counted from the loop point
            run_ms(300);
        }
        run_ms(100);
        // Stopped with its counters cleared; the file stays loaded.
        EXPECT_EQ(info("c", SI::playing), 0);
        EXPECT_EQ(info("c", SI::done), 0);
        EXPECT_EQ(info("c", SI::pos), 0);
        EXPECT_EQ(info("c", SI::loaded), 1);
        const Mix m = finish();
        const size_t played = size_t(count) * s.size();
        EXPECT_TRUE(matches(m.left, 0, played, [&](size_t k) { return s[k % s.size()]; }));
        EXPECT_TRUE(matches(m.left, played, m.left.size(), silence));
    }
}

TEST_F(Sound, AMissingFileEndsTheCommandQuietly) {
    start();
    // No error, but a line for the game maker with every name looked for.
    testing::internal::CaptureStderr();
    EXPECT_EQ(play("ghost", "none.wav", {number_arg(S::volume, 100)}), 0);
    EXPECT_EQ(play("typo", "sound/bgm_stret"), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("SOUND: no sound file [none.wav] (looked for none.wav)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("SOUND: no sound file [sound/bgm_stret] (looked for sound\\bgm_stret.ogg, "
                       "sound\\bgm_stret.wav)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(error_state().reports, 0);
    EXPECT_EQ(info("ghost", SI::loaded), 0);
    EXPECT_EQ(info("ghost", SI::playing), 0);
    EXPECT_EQ(info_text("ghost", SI::file), "");
    run_ms(100);
    const Mix m = finish();
    EXPECT_TRUE(matches(m.left, 0, frames(100), silence));
}

TEST_F(Sound, AFileForAPlayingSoundStopsItAndLoadsTheNewOne) {
    start();
    put_wav("a.wav", Samples(frames(1000), 8000));
    put_wav("b.wav", Samples(frames(500), -8000));
    ASSERT_EQ(play("x", "a.wav"), 0);
    run_ms(200);
    ASSERT_EQ(sound({text_arg(S::path, "x"), text_arg(S::file, "b.wav")}), 0);
    EXPECT_EQ(info("x", SI::playing), 0);
    EXPECT_EQ(info("x", SI::loaded), 1);
    EXPECT_EQ(info_text("x", SI::file), "b.wav");
    EXPECT_EQ(info("x", SI::length), 500);
    run_ms(200);
    ASSERT_EQ(sound({text_arg(S::path, "x"), number_arg(S::play, 1)}), 0);
    run_ms(200);
    const Mix m = finish();
    EXPECT_TRUE(matches(m.left, 0, frames(200), [](size_t) { return 8000; }));
    EXPECT_TRUE(matches(m.left, frames(200), frames(400), silence));
    EXPECT_TRUE(matches(m.left, frames(400), frames(600), [](size_t) { return -8000; }));
}

TEST_F(Sound, SoundInfoOnAMissingObjectWritesNothing) {
    start();
    g_vars[INT_RESULT].ints[0] = 77;
    g_vars[REAL_RESULT].reals[0] = 7.5;
    g_vars[TEXT_RESULT].texts[0] = "old";
    for (uint16_t var : {INT_RESULT, REAL_RESULT, TEXT_RESULT}) EXPECT_EQ(query("nothing", {SI::length}, var), 0);
    EXPECT_EQ(query("nogroup/", {SI::file}, TEXT_RESULT), 0);
    EXPECT_EQ(g_vars[INT_RESULT].ints[0], 0);
    EXPECT_EQ(g_vars[REAL_RESULT].reals[0], 0.0);
    EXPECT_EQ(g_vars[TEXT_RESULT].texts[0], "");
    EXPECT_EQ(error_state().reports, 0);
}

TEST_F(Sound, SoundInfoStoresTheLastSelectorGivenAfterTheSwitches) {
    start();
    put_wav("s.wav", Samples(frames(300), 1));
    ASSERT_EQ(sound({text_arg(S::path, "s"), text_arg(S::file, "s.wav"), number_arg(S::volume, 99)}), 0);
    run_ms(10);  // the volume request waits for the next cycle
    struct Case {
        std::vector<int> selectors;
        int64_t value;
    };
    const Case cases[] = {
        {{SI::format, SI::length}, 300},
        {{SI::length, SI::format}, 300},  // the order of the selectors decides, not of the arguments
        {{SI::format}, 2},
        {{SI::length, SI::channels, SI::volume}, 99},  // a switch or level given wins alone
        {{SI::rate, SI::bits}, 44100},
    };
    for (const Case& c : cases) {
        g_vars[INT_RESULT].ints[0] = -1;
        EXPECT_EQ(query("s", c.selectors, INT_RESULT), 0);
        EXPECT_EQ(g_vars[INT_RESULT].ints[0], c.value) << c.selectors.front();
    }
}

TEST_F(Sound, DeletingAGroupRemovesEverythingBelowIt) {
    start();
    const Samples a = sine(frames(300), 147, 20000);
    put_wav("a.wav", a);
    ASSERT_EQ(sound({text_arg(S::path, "grp/")}), 0);
    ASSERT_EQ(sound({text_arg(S::path, "grp/sub/")}), 0);
    ASSERT_EQ(play("grp/a", "a.wav", {number_arg(S::pan, 0)}), 0);
    ASSERT_EQ(play("grp/sub/b", "a.wav", {number_arg(S::pan, 0), number_arg(S::volume, 128)}), 0);
    ASSERT_EQ(play("keep", "a.wav", {number_arg(S::pan, 512)}), 0);
    run_ms(100);
    ASSERT_EQ(run(SLOT_SOUNDDELETE, {text_arg(argid::SOUNDDELETE::path, "grp/")}), 0);
    for (const char* path : {"grp/a", "grp/sub/b"}) {
        EXPECT_EQ(info(path, SI::loaded), 0) << path;
        EXPECT_EQ(info_text(path, SI::file), "") << path;
    }
    EXPECT_EQ(sound::find_sound_node("S0/grp", NODE_CONTAINER), nullptr);
    EXPECT_EQ(info("keep", SI::playing), 1);
    run_ms(100);
    const Mix m = finish();
    EXPECT_TRUE(matches(m.left, frames(100), frames(200), silence));
    EXPECT_TRUE(matches(m.right, 0, frames(200), [&](size_t k) { return a[k % a.size()]; }));
}

// A pack that holds a PNG under the name x.wav.
int pack_with_png(FileRequest* req, const char* name) {
    if (std::string(name) != "x.wav") return 0;
    req->kind = FK_PNG;
    return 1;
}

TEST_F(Sound, GroupsAndFilesThatCannotBePlayedRaiseTheirErrors) {
    start();
    put_wav("a.wav", Samples(100, 1));
    g_file_hooks.find_in_packs = pack_with_png;
    struct Case {
        const char* path;
        const char* file;
        uint32_t error;
    };
    const Case cases[] = {
        {"nogroup/", "a.wav", 101292},  // a missing group cannot take a file
        {"x", "x.wav", 100030},         // found, but not of a sound kind
    };
    for (const Case& c : cases) {
        reset_error_state();
        g_run.quit = 0;
        EXPECT_EQ(sound({text_arg(S::path, c.path), text_arg(S::file, c.file)}), -1) << c.path;
        EXPECT_EQ(error_state().last_number, c.error) << c.path;
        EXPECT_EQ(info(c.path, SI::loaded), 0) << c.path;
    }
    // A picture under a WAV name is taken for a WAV that cannot be played: named, not fatal.
    reset_error_state();
    g_run.quit = 0;
    put("p.wav", test::bmp24(2, 2, 0x102030));
    EXPECT_EQ(play("p", "p.wav"), -1);
    EXPECT_EQ(error_state().last_number, 100030u);
    EXPECT_EQ(g_run.quit.load(), 0);
    EXPECT_EQ(info("p", SI::playing), 0);
    EXPECT_EQ(info("p", SI::length), 0);
    // A sound handed over in memory carries no kind of its own: its name makes it a WAV.
    reset_error_state();
    set_memory_files({{"m.wav", pcm_wav(Samples(4410, 0))}});
    EXPECT_EQ(play("m", "m"), 0);
    EXPECT_EQ(error_state().reports, 0);
    EXPECT_EQ(info("m", SI::playing), 1);
    EXPECT_EQ(info("m", SI::length), 100);
    run_ms(100);
    const Mix m = finish();
    EXPECT_TRUE(matches(m.left, 0, frames(100), silence));
}

// ---- damaged files -------------------------------------------------------------------------------

// Noise: sounds that take many bytes, so their Ogg files have many pages.
Samples noise(size_t n, int amplitude) {
    Samples s(n);
    uint32_t x = 12345;
    for (int16_t& v : s) v = int16_t(int((x = x * 1103515245u + 12345u) >> 16 & 0xFFFF) % (2 * amplitude) - amplitude);
    return s;
}

// Samples encoded as Ogg Vorbis at the highest quality by libsndfile (through a file of the
// test's own).
std::vector<uint8_t> vorbis_ogg(const fs::path& path, const Samples& s) {
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = int(RATE);
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return {};
    double quality = 1.0;
    sf_command(f, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    sf_writef_short(f, s.data(), sf_count_t(s.size()));
    sf_close(f);
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sets the checksum of the page at `at` to fit its bytes.
void fix_checksum(std::vector<uint8_t>& b, size_t at) {
    ogg_page page{};
    page.header = &b[at];
    page.header_len = 27 + b[at + 26];
    page.body = &b[at + size_t(page.header_len)];
    for (size_t i = 0; i < b[at + 26]; ++i) page.body_len += b[at + 27 + i];
    ogg_page_checksum_set(&page);
}

// Offset of the first page that completes a sound sample: where the headers end.
size_t first_sound_page(const std::vector<uint8_t>& ogg) {
    for (const test::OggPage& p : test::ogg_pages(ogg))
        if (p.granule > 0) return p.at;
    return ogg.size();
}

// A file that cannot be played, or plays only in part, is named once as error 100030 by the SOUND
// that loads it; the error is not fatal, SOUNDINFO shows whether anything loaded, and a sound that
// is cut short plays what it has. Sound files that are whole are not named.
TEST_F(Sound, DamagedSoundsAreNamedOnceAndTheGameGoesOn) {
    set_message_table({{100030, "bad sound [%s]"}});
    start();
    const Samples s = pattern(frames(200));
    std::vector<uint8_t> cut_data = pcm_wav(s);  // its data chunk claims 200 ms, 100 ms are there
    cut_data.resize(44 + frames(100) * 2);
    std::vector<uint8_t> random(3000);
    uint32_t x = 7;
    for (uint8_t& b : random) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    const std::vector<uint8_t> ogg = vorbis_ogg(root / "noise.ogg", noise(frames(300), 12000));
    const auto pages = test::ogg_pages(ogg);
    ASSERT_GE(pages.size(), 4u);  // the headers' and at least two of sound
    ASSERT_GT(first_sound_page(ogg), 0u);
    ASSERT_LT(first_sound_page(ogg), pages.back().at);
    std::vector<uint8_t> not_vorbis = ogg;
    std::memcpy(&not_vorbis[28], "\x01vorbiz", 7);  // the first packet is no Vorbis header
    fix_checksum(not_vorbis, 0);
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        bool named;
        int64_t loaded;
        int64_t length;
    };
    const Case cases[] = {
        {"whole.wav", pcm_wav(s), false, 1, 200},
        {"whole.ogg", ogg, false, 1, 300},
        {"noise.wav", random, true, 0, 0},
        {"header.wav", std::vector<uint8_t>(cut_data.begin(), cut_data.begin() + 30), true, 0, 0},
        {"cut.wav", cut_data, true, 1, 100},
        {"picture.wav", test::bmp24(4, 4, 0x102030), true, 0, 0},
        // Other sound formats and other files, named .wav.
        {"aiff.wav",
         {'F', 'O', 'R', 'M', 0, 0, 0, 40, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0, 0, 18},
         true,
         0,
         0},
        {"au.wav",
         {'.', 's', 'n', 'd', 0, 0, 0, 24, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 3, 0, 0, 0x56, 0x22, 0, 0, 0, 1},
         true,
         0,
         0},
        {"notes.wav", {'s', 'o', 'u', 'n', 'd', ' ', 'n', 'o', 't', 'e', 's', '\n'}, true, 0, 0},
        {"empty.ogg", {}, true, 0, 0},
        {"noise.ogg", random, true, 0, 0},
        {"headers.ogg", std::vector<uint8_t>(ogg.begin(), ogg.begin() + ptrdiff_t(first_sound_page(ogg))), true, 0, 0},
        {"other.ogg", not_vorbis, true, 0, 0},
        {"cut.ogg", std::vector<uint8_t>(ogg.begin(), ogg.begin() + ptrdiff_t(pages.back().at + 10)), true, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        put(c.file, c.bytes);
        reset_error_state();
        const std::string path = std::string("s_") + c.file;
        EXPECT_EQ(play(path, c.file), c.loaded ? 0 : -1);
        EXPECT_EQ(error_state().reports, c.named ? 1 : 0);
        if (c.named) {
            EXPECT_EQ(error_state().last_number, 100030u);
            EXPECT_NE(error_state().last_text.find(std::string("bad sound [") + c.file + "]"), std::string::npos)
                << error_state().last_text;
        }
        EXPECT_EQ(g_run.quit.load(), 0);
        EXPECT_EQ(info(path, SI::loaded), c.loaded);
        EXPECT_EQ(info(path, SI::playing), c.loaded);
        EXPECT_EQ(info_text(path, SI::file), c.loaded ? c.file : "");
        if (c.length >= 0) {
            EXPECT_EQ(info(path, SI::length), c.length);
        } else {
            EXPECT_LT(info(path, SI::length), 300);  // cut short: what is left
            EXPECT_GT(info(path, SI::length), 0);
        }
        // Loaded and played again: named once in a run.
        EXPECT_EQ(play(path, c.file), c.loaded ? 0 : -1);
        EXPECT_EQ(error_state().reports, c.named ? 1 : 0);
        ASSERT_EQ(run(SLOT_SOUNDDELETE, {text_arg(argid::SOUNDDELETE::path, path)}), 0);
    }
    // What is left of the cut WAV plays, then silence.
    ASSERT_EQ(play("again", "cut.wav", {number_arg(S::count, 1)}), 0);
    run_ms(300);
    const Mix m = finish();
    EXPECT_TRUE(matches(m.left, 0, frames(100), [&](size_t k) { return s[k]; }));
    EXPECT_TRUE(matches(m.left, frames(100), frames(300), silence));
}

// Damage that only decoding meets (a page missing from a long Ogg stream decoded while it plays)
// silences the rest of the sound and is named once by the frame tick, without a script position.
TEST_F(Sound, DamageMetWhilePlayingIsNamedOnceByTheFrameTick) {
    set_message_table({{100030, "bad sound [%s]"}});
    sound::SoundSource::set_whole_decode_max(0);  // the stream is decoded while it plays
    start();
    const Samples sound = noise(frames(2000), 12000);
    std::vector<uint8_t> ogg = vorbis_ogg(root / "noise.ogg", sound);
    const auto pages = test::ogg_pages(ogg);
    ASSERT_GE(pages.size(), 8u);
    // A page late in the stream: more than the first second lies before it, which the play
    // decodes before its first wait is over.
    const size_t late = pages.size() * 3 / 4;
    int64_t before = 0;  // the samples that the page before it completes
    std::memcpy(&before, &ogg[pages[late - 1].at + 6], 8);
    ASSERT_GT(before, int64_t(frames(1200)));
    const size_t at = pages[late].at, size = pages[late].size;
    ogg.erase(ogg.begin() + ptrdiff_t(at), ogg.begin() + ptrdiff_t(at + size));
    put("gap.ogg", ogg);
    ASSERT_EQ(play("gap", "gap.ogg", {number_arg(S::count, 1)}), 0);
    EXPECT_EQ(error_state().reports, 0);  // nothing to see at load
    EXPECT_EQ(info("gap", SI::length), 2000);
    run_ms(2500);
    EXPECT_EQ(error_state().reports, 1);
    EXPECT_EQ(error_state().last_number, 100030u);
    EXPECT_NE(error_state().last_text.find("bad sound [gap.ogg]"), std::string::npos) << error_state().last_text;
    EXPECT_EQ(error_state().remembered_file, "");
    EXPECT_EQ(g_run.quit.load(), 0);
    const Mix m = finish();
    // The sound up to the gap, silence from there on.
    const size_t end = sound_end(m.left);
    EXPECT_GT(end, size_t(before) - frames(100));
    EXPECT_LT(end, frames(1950));
    EXPECT_GT(correlation(Samples(m.left.begin(), m.left.begin() + frames(300)), sound, frames(300)), 0.9);
}

TEST_F(Sound, AFullQueueRaises110200AndKeepsWhatItHolds) {
    start();
    put_wav("q.wav", Samples(100, 1));
    ASSERT_EQ(sound({text_arg(S::path, "q"), text_arg(S::file, "q.wav")}), 0);  // its wait empties the queue
    Node* n = sound::find_sound_node("S0/q", NODE_LEAF);
    ASSERT_NE(n, nullptr);
    // The ring holds 1023 requests; the last of them sets the volume.
    const int64_t first = sound::push_request(n, sound::REQ_NOTHING, 0);
    for (int i = 1; i < 1022; ++i) sound::push_request(n, sound::REQ_NOTHING, 0);
    const int64_t last = sound::push_request(n, sound::REQ_VOLUME, 77);
    ASSERT_GE(first, 0);
    EXPECT_EQ(last, first + 1022);
    EXPECT_EQ(error_state().reports, 0);
    EXPECT_EQ(sound::push_request(n, sound::REQ_VOLUME, 200), -1);
    EXPECT_EQ(error_state().last_number, 110200u);
    EXPECT_EQ(g_run.quit.load(), 0);
    sound::wait_request(last);
    EXPECT_EQ(info("q", SI::volume), 77);
    sound::wait_request(sound::push_request(n, sound::REQ_VOLUME, 50));
    EXPECT_EQ(info("q", SI::volume), 50);
}

TEST_F(Sound, ADeviceThatCannotBeOpenedTurnsSoundOff) {
    const EnvGuard driver("SDL_AUDIODRIVER", "nonexistent");
    struct Case {
        int mode;
        int result;
        const char* text;
    };
    const Case cases[] = {
        {sound::SOUND_WANTED, 0,
         "サウンド機能が無効になっています。アプリケーション終了までサウンドは出力されません。"},
        {sound::SOUND_REQUIRED, -1,
         "利用可能なサウンドドライバが存在しませんでした。起動にはサウンド機能が正常に動作している必要があります。"},
    };
    put_wav("a.wav", Samples(100, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        platform::clear_message_log();
        testing::internal::CaptureStderr();
        EXPECT_EQ(sound::start_sound({c.mode, false, "", RATE}), c.result);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sound::sound_mode(), sound::SOUND_OFF);
        EXPECT_EQ(sound::sound_mixer(), nullptr);
        ASSERT_EQ(platform::message_log().size(), 1u);
        EXPECT_EQ(platform::message_log()[0], c.text);
        EXPECT_NE(said.find("サウンド初期化エラー"), std::string::npos) << said;
        // Sound commands run and do nothing.
        EXPECT_EQ(play("a", "a.wav"), 0);
        EXPECT_EQ(info("a", SI::playing), 0);
        EXPECT_EQ(info("a", SI::loaded), 0);
        EXPECT_EQ(platform::message_log().size(), 1u);
        sound::stop_sound();
    }
}

TEST_F(Sound, ARealDeviceMixesOnItsOwnThread) {
    const EnvGuard driver("SDL_AUDIODRIVER", "dummy");
    platform::use_fixed_clock(false);
    create_engine_locks();
    locks = true;
    put_wav("r.wav", sine(frames(3000), 147, 20000));
    ASSERT_EQ(sound::start_sound({sound::SOUND_WANTED, false, "", RATE}), 0);
    ASSERT_EQ(sound::sound_mode(), sound::SOUND_WANTED);
    ASSERT_EQ(play("r", "r.wav"), 0);
    EXPECT_EQ(info("r", SI::playing), 1);
    EXPECT_EQ(info("r", SI::length), 3000);
    // The device pulls the mix in real time: the position moves on by itself.
    const uint32_t begun = platform::real_time_get_time();
    int64_t pos = info("r", SI::pos);
    while (pos < 200 && platform::real_time_get_time() - begun < 2500) {
        platform::real_sleep_ms(20);
        pos = info("r", SI::pos);
    }
    EXPECT_GE(pos, 200);
    EXPECT_LT(pos, 3000);
    sound::stop_sound();
    EXPECT_EQ(sound::sound_mode(), sound::SOUND_OFF);
}

// A command's wait for the sound thread ends at once when the engine closes (a stop signal, say),
// even while the thread cannot answer: here the test holds the sound lock the thread needs.
TEST_F(Sound, AWaitForTheSoundThreadEndsWhenTheEngineCloses) {
    const EnvGuard driver("SDL_AUDIODRIVER", "dummy");
    platform::use_fixed_clock(false);
    create_engine_locks();
    locks = true;
    put_wav("r.wav", sine(frames(300), 147, 20000));
    ASSERT_EQ(sound::start_sound({sound::SOUND_WANTED, false, "", RATE}), 0);
    ASSERT_EQ(play("r", "r.wav"), 0);
    Node* n = sound::find_sound_node("S0/r", NODE_LEAF);
    ASSERT_NE(n, nullptr);
    using namespace std::chrono_literals;
    std::future<void> waiting;
    {
        ScopedLock hold(Lock::Sound);
        const int64_t ticket = sound::push_request(n, sound::REQ_VOLUME, 10);
        ASSERT_GE(ticket, 0);
        waiting = std::async(std::launch::async, [ticket] { sound::wait_request(ticket); });
        EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);  // nothing can answer it
        g_run.quit = 1;
        EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
    }  // (the lock goes: a wait that did not end ends now)
    waiting.wait();
    g_run.quit = 0;
    sound::stop_sound();
}

}  // namespace
}  // namespace zv
