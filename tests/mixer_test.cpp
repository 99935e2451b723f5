// The software mixer and the WAV writer: level conversions against values worked out by hand,
// voices mixed into known output (levels, pan, resampling, pausing, clipping, the ring's wrap)
// and a WAV file read back byte by byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <unistd.h>

#include "platform/audio.h"
#include "sound/mixer.h"

namespace zv::sound {
namespace {

constexpr uint32_t RATE = 44100;
constexpr double PI = 3.14159265358979323846;

// Copies one 16-bit sample into the voice's ring at a sample index, not a frame index: stereo
// frame i has its left sample at 2i and its right at 2i+1. Nothing checks the index, so callers
// keep it below buffer_bytes / 2.
void put_s16(Mixer& m, int id, uint32_t sample_index, int16_t v) {
    std::memcpy(m.buffer(id) + 2 * size_t(sample_index), &v, 2);
}

// 16-bit samples of a sine with `period` samples, a quarter sample off so no sample is exactly 0.
int16_t sine(double i, double period, double amplitude = 20000.0) {
    // The result is rounded to the nearest integer, so the amplitude must stay at or below 32767
    // to fit. For example, period 100 at i = 0 gives about 314 rather than 0.
    return int16_t(std::lround(amplitude * std::sin(2 * PI * (i + 0.25) / period)));
}

// Walks one channel of interleaved stereo, comparing each frame with the one before it; 0 counts
// as non-negative. A sine crosses twice per period, so 441 periods give 882.
int sign_changes(const std::vector<float>& stereo, int channel) {
    int n = 0;
    for (size_t i = 2 + size_t(channel); i < stereo.size(); i += 2)
        if ((stereo[i - 2] < 0) != (stereo[i] < 0)) ++n;
    return n;
}

TEST(MixerConversions, VolumePanFrequencyTable) {
    // log10 values by hand: 4000 * log10(0.5) = -1204.1, log10(0.25) -> -2408.2, log10(0.75) -> -499.75,
    // log10(1/256) -> -9632.96, log10(212/256) -> -327.6; truncation goes towards 0.
    struct Level {
        int64_t in;
        int32_t volume, pan;
    };
    // Volume saturates: 0 and below give -10000, 256 and above give 0. Pan below 256 lowers the
    // value, and above 256 it mirrors through 512 - in (300 -> 212/256 -> 327). Pan values outside
    // 0..512, such as -1 and 600, give 0 rather than a clamped end.
    const Level levels[] = {
        {256, 0, 0},       {128, -1204, -1204}, {0, -10000, -10000}, {64, -2408, -2408},
        {192, -499, -499}, {1, -9632, -9632},   {-1, -10000, 0},     {300, 0, 327},
        {384, 0, 1204},    {511, 0, 9632},      {512, 0, 10000},     {600, 0, 0},
    };
    for (const Level& c : levels) {
        EXPECT_EQ(volume_to_hundredths_db(c.in), c.volume) << "volume " << c.in;
        EXPECT_EQ(pan_to_hundredths_db(c.in), c.pan) << "pan " << c.in;
    }
    // rate + (f - 256) * (rate / 2) / 256, truncated: 22051 / 2 = 11025, 255 * 11025 / 256 = 10981.9.
    struct Freq {
        int64_t setting;
        uint32_t rate, hz;
    };
    // Setting 0 halves the rate, 256 keeps it and 512 gives 1.5 times; 600 and -1 fall back to the
    // rate. At 22051, setting 0 gives 22051 - 11025 = 11026, and setting 1 gives 22051 - 10981 =
    // 11070.
    const Freq freqs[] = {
        {0, 44100, 22050},  {512, 44100, 66150}, {256, 44100, 44100}, {128, 44100, 33075}, {600, 44100, 44100},
        {-1, 44100, 44100}, {0, 22051, 11026},   {1, 22051, 11070},   {512, 8000, 12000},  {0, 0, 0},
    };
    for (const Freq& c : freqs) EXPECT_EQ(frequency_to_hz(c.setting, c.rate), c.hz) << c.setting << " at " << c.rate;
    EXPECT_EQ(gain_of_hundredths_db(0), 1.0f);
    // -10000 must give exactly 0, not 10^-5, so a muted voice adds nothing.
    EXPECT_EQ(gain_of_hundredths_db(-10000), 0.0f);
    EXPECT_NEAR(gain_of_hundredths_db(-600), 0.501187, 1e-6);  // 10^-0.3
    EXPECT_NEAR(gain_of_hundredths_db(-2000), 0.1, 1e-7);
}

TEST(Mixer, RejectsBadFormatsAndIds) {
    Mixer m(RATE);
    // Channels 0 or 3, bits 24 or 0, and rates 0 or 400000 are all refused with -1.
    const VoiceFormat bad[] = {{0, RATE, 16}, {3, RATE, 16}, {2, RATE, 24}, {2, RATE, 0}, {1, 0, 8}, {1, 400000, 8}};
    for (const VoiceFormat& f : bad) EXPECT_EQ(m.add_voice(f), -1) << f.channels << " " << f.rate << " " << f.bits;
    // Every call below is made on an id that names no voice; the getters answer null, 0 or false,
    // and the setters must simply return.
    for (int id : {-1, 0, 255, 256, 100000}) {
        EXPECT_EQ(m.buffer(id), nullptr);
        EXPECT_EQ(m.buffer_bytes(id), 0u);
        EXPECT_FALSE(m.set_position(id, 0));
        m.play(id, true);
        EXPECT_FALSE(m.playing(id));
        m.set_volume(id, 0);
        m.remove_voice(id);
    }
    // Ids are handed out in order from 0 until MAX_VOICES are taken; the freed slot 7 is reused by
    // the next add.
    for (int i = 0; i < Mixer::MAX_VOICES; ++i) ASSERT_EQ(m.add_voice({1, 8000, 8}), i);
    EXPECT_EQ(m.add_voice({1, 8000, 8}), -1);
    m.remove_voice(7);
    EXPECT_EQ(m.add_voice({2, 22050, 16}), 7);
    // The ring holds one second at the voice's own rate: 22050 frames x 2 channels x 2 bytes.
    EXPECT_EQ(m.buffer_bytes(7), 22050u * 4);
    EXPECT_FALSE(m.set_position(7, 22050 * 4));
    EXPECT_TRUE(m.set_position(7, 22050 * 4 - 1));
    EXPECT_EQ(m.play_cursor(7), 22050u * 4 - 4);  // rounded down to a whole frame
    // Null output with a nonzero frame count; the test only requires these calls to return.
    m.mix(nullptr, 10);
    m.mix_s16(nullptr, 10);
}

TEST(Mixer, FullLevelCentreIsTheSignal) {
    Mixer m(RATE);
    const int mono = m.add_voice({1, RATE, 16});
    const int stereo = m.add_voice({2, RATE, 16});
    ASSERT_EQ(m.buffer_bytes(mono), RATE * 2);
    // i * 211 mod 65536 spreads values over the whole int16 range; i = 0 gives -32768, which must
    // map to exactly -1.0f.
    for (uint32_t i = 0; i < 300; ++i) put_s16(m, mono, i, int16_t(int(i * 211 % 65536) - 32768));
    m.play(mono, true);
    std::vector<float> out(2 * 300);
    m.mix(out.data(), 300);
    for (uint32_t i = 0; i < 300; ++i) {
        // Dividing by 32768 is exact in float, so exact equality holds only if full volume and
        // centre pan leave the sample untouched.
        const float want = float(int(i * 211 % 65536) - 32768) / 32768.0f;
        ASSERT_EQ(out[2 * i], want) << i;
        ASSERT_EQ(out[2 * i + 1], want) << i;
    }
    // The cursor counts bytes: 300 mono 16-bit frames are 600.
    EXPECT_EQ(m.play_cursor(mono), 600u);
    // Stopped so the mono voice adds nothing to the stereo checks below.
    m.stop(mono);
    // Stereo keeps its sides apart.
    for (uint32_t i = 0; i < 100; ++i) {
        put_s16(m, stereo, 2 * i, int16_t(i * 100));
        put_s16(m, stereo, 2 * i + 1, int16_t(-int(i) * 50));
    }
    m.play(stereo, true);
    m.mix(out.data(), 100);
    for (uint32_t i = 0; i < 100; ++i) {
        ASSERT_EQ(out[2 * i], float(i * 100) / 32768.0f) << i;
        ASSERT_EQ(out[2 * i + 1], -float(i * 50) / 32768.0f) << i;
    }
    std::vector<int16_t> s16(2 * 50);
    // Rewinds, so mix_s16 must return the very integers that were written.
    m.set_position(stereo, 0);
    m.mix_s16(s16.data(), 50);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(s16[2 * size_t(i)], i * 100);
        ASSERT_EQ(s16[2 * size_t(i) + 1], -i * 50);
    }
    // Both mix and mix_s16 add to the count: 300 + 100 + 50 = 450.
    EXPECT_EQ(m.frames_mixed(), 450u);
}

TEST(Mixer, EightBitSamplesAreCentredOn128) {
    Mixer m(RATE);
    const int id = m.add_voice({1, RATE, 8});
    const uint8_t samples[] = {128, 192, 64, 255, 0};
    // Each byte b maps to (b - 128) / 128: 192 -> 0.5, 255 -> 127/128, 0 -> -1.
    const float want[] = {0.0f, 0.5f, -0.5f, 127.0f / 128.0f, -1.0f};
    std::memcpy(m.buffer(id), samples, sizeof samples);
    m.play(id, true);
    float out[2 * 5];
    m.mix(out, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[2 * i], want[i]) << i;
}

TEST(Mixer, PanAndAttenuation) {
    struct Case {
        int32_t volume, pan;
        double left, right;
    };
    const double g600 = 0.50118723362727;  // 10^-0.3
    const Case cases[] = {
        {0, -10000, 1.0, 0.0}, {0, 10000, 0.0, 1.0},           {-600, 0, g600, g600},
        {0, -600, 1.0, g600},  {-600, 600, g600 * g600, g600}, {-10000, 0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        Mixer m(RATE);
        const int id = m.add_voice({1, RATE, 16});
        // The ramp runs from -28000 to 28700, inside the int16 range.
        for (uint32_t i = 0; i < 64; ++i) put_s16(m, id, i, int16_t(900 * int(i) - 28000));
        m.set_volume(id, c.volume);
        m.set_pan(id, c.pan);
        m.play(id, true);
        float out[2 * 64];
        m.mix(out, 64);
        for (int i = 0; i < 64; ++i) {
            const double s = (900.0 * i - 28000.0) / 32768.0;
            ASSERT_NEAR(out[2 * i], s * c.left, 1e-6) << c.volume << "/" << c.pan << " at " << i;
            ASSERT_NEAR(out[2 * i + 1], s * c.right, 1e-6) << c.volume << "/" << c.pan << " at " << i;
        }
    }
}

TEST(Mixer, FrequencyChangesTheCursorSpeedAndTheTone) {
    // A 441 Hz sine fills the ring with exactly 441 periods; the output is one second.
    struct Case {
        uint32_t hz;
        uint32_t cursor_bytes;
        int crossings;
    };
    // Over one second, 44100 frames wrap the ring exactly. 66150 frames pass the start once and
    // stop 22050 frames in, at 44100 bytes. 22050 frames also end 22050 frames in. Their crossings
    // are 2 x 441, 2 x 661.5 and 2 x 220.5.
    const Case cases[] = {
        {RATE, 0, 882},            // the whole ring, back at its start
        {66150, 22050 * 2, 1323},  // 1.5 x: 66150 frames, 661.5 periods
        {22050, 22050 * 2, 441},   // half speed
    };
    for (const Case& c : cases) {
        Mixer m(RATE);
        const int id = m.add_voice({1, RATE, 16});
        // A period of 100 divides 44100, so the sine joins itself where the ring wraps.
        for (uint32_t i = 0; i < RATE; ++i) put_s16(m, id, i, sine(i, 100));
        m.set_frequency(id, c.hz);
        m.play(id, true);
        std::vector<float> out(2 * 1000);
        m.mix(out.data(), 1000);
        // After 1000 output frames the cursor stands at hz * 1000 / RATE frames, in bytes. For
        // 66150 that is 1500 frames, 3000 bytes.
        EXPECT_EQ(m.play_cursor(id), uint32_t(uint64_t(c.hz) * 1000 / RATE * 2)) << c.hz;
        out.resize(2 * RATE);
        m.set_position(id, 0);
        m.mix(out.data(), RATE);
        EXPECT_EQ(m.play_cursor(id), c.cursor_bytes) << c.hz;
        // A mono voice goes to both sides at centre pan, so each channel shows the same crossings.
        EXPECT_NEAR(sign_changes(out, 0), c.crossings, 1) << c.hz;
        EXPECT_NEAR(sign_changes(out, 1), c.crossings, 1) << c.hz;
    }
}

TEST(Mixer, ResamplesAVoiceOfAnotherRate) {
    // A 22050 Hz voice on a 44100 Hz device: every second output frame lies halfway between two.
    Mixer m(RATE);
    const int id = m.add_voice({1, 22050, 16});
    const int16_t s[] = {0, 1000, -3000, 3000, 500};
    for (uint32_t i = 0; i < 5; ++i) put_s16(m, id, i, s[i]);
    m.play(id, true);
    float out[2 * 8];
    m.mix(out, 8);
    // Each output frame k reads voice position k / 2, and odd k averages two neighbours. Frame 1
    // is (0 + 1000) / 2 = 500, frame 3 is (1000 - 3000) / 2 = -1000, and frame 7 is (3000 + 500) /
    // 2 = 1750.
    const float want[] = {0, 500, 1000, -1000, -3000, 0, 3000, 1750};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(out[2 * i] * 32768.0f, want[i]) << i;
    // 8 output frames use 4 voice frames, which is 8 bytes.
    EXPECT_EQ(m.play_cursor(id), 8u);
}

TEST(Mixer, PauseHoldsTheCursor) {
    Mixer m(RATE);
    const int id = m.add_voice({1, RATE, 16});
    for (uint32_t i = 0; i < 1000; ++i) put_s16(m, id, i, int16_t(i * 7));
    m.play(id, true);
    std::vector<float> out(2 * 100);
    m.mix(out.data(), 100);
    EXPECT_EQ(m.play_cursor(id), 200u);
    // Pausing silences the output and holds every cursor, but playing() stays true.
    m.pause_all(true);
    m.mix(out.data(), 100);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(m.play_cursor(id), 200u);
    EXPECT_TRUE(m.playing(id));
    m.pause_all(false);
    m.mix(out.data(), 2);
    EXPECT_EQ(out[0], 700.0f / 32768.0f);  // sample 100, the one after the last heard
    EXPECT_EQ(out[2], 707.0f / 32768.0f);
    // stop also holds the cursor; play goes on from it.
    m.stop(id);
    m.mix(out.data(), 10);
    // The two frames mixed after the pause moved the cursor from 200 to 204. Stop then holds it
    // there while the output is silent.
    EXPECT_EQ(m.play_cursor(id), 204u);
    EXPECT_EQ(out[0], 0.0f);
    m.play(id, true);
    m.mix(out.data(), 1);
    // Sample 102 is 102 x 7 = 714.
    EXPECT_EQ(out[0], 714.0f / 32768.0f);
}

TEST(Mixer, ClippingClampsAndNeverWraps) {
    Mixer m(RATE);
    // 40 voices at 30000 sum to about 36.6 times full scale on the left and -36.6 on the right,
    // forcing a clamp.
    for (int v = 0; v < 40; ++v) {
        const int id = m.add_voice({2, RATE, 16});
        for (uint32_t i = 0; i < 128; ++i) {
            put_s16(m, id, 2 * i, 30000);       // left: far above full scale together
            put_s16(m, id, 2 * i + 1, -30000);  // right: far below
        }
        m.play(id, true);
    }
    float out[2 * 64];
    m.mix(out, 64);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(out[2 * i], 1.0f);
        ASSERT_EQ(out[2 * i + 1], -1.0f);
    }
    int16_t s16[2 * 64];
    m.mix_s16(s16, 64);
    for (int i = 0; i < 64; ++i) {
        // Integer output clamps to 32767 and -32768 instead of wrapping the sign.
        ASSERT_EQ(s16[2 * i], 32767);
        ASSERT_EQ(s16[2 * i + 1], -32768);
    }
}

TEST(Mixer, RingWrapsSeamlessly) {
    // A sine written from 50 frames before the ring's end on across its start.
    for (uint32_t hz : {RATE, 66150u}) {
        Mixer m(RATE);
        const int id = m.add_voice({1, RATE, 16});
        const uint32_t start = RATE - 50;
        // Sample t goes to (start + t) % RATE, so the sine runs unbroken across index RATE - 1 ->
        // 0. 400 samples cover the 300 frames that 1.5 x needs over 200 outputs.
        for (uint32_t t = 0; t < 400; ++t) put_s16(m, id, (start + t) % RATE, sine(t, 80));
        ASSERT_TRUE(m.set_position(id, start * 2));
        m.set_frequency(id, hz);
        m.play(id, true);
        std::vector<float> out(2 * 200);
        m.mix(out.data(), 200);
        // Output frame i reads the voice at i * speed, which is 1 or 1.5.
        const double speed = double(hz) / RATE;
        for (uint32_t i = 0; i < 200; ++i) {
            // Linear interpolation of an 80-sample period stays within 0.05 % of full scale.
            const double want = 20000.0 * std::sin(2 * PI * (i * speed + 0.25) / 80) / 32768.0;
            // At 1 x, samples are read whole; at 1.5 x, half the points fall between samples,
            // hence the looser tolerance.
            ASSERT_NEAR(out[2 * i], want, hz == RATE ? 1e-4 : 1e-3) << hz << " at " << i;
        }
    }
}

TEST(Mixer, OneShotStopsAtTheRingsEnd) {
    Mixer m(RATE);
    const int id = m.add_voice({1, 8000, 16});
    for (uint32_t i = 0; i < 8000; ++i) put_s16(m, id, i, 1000);
    m.set_frequency(id, RATE);  // one ring frame per output frame: the copy path
    // Ten frames before the ring's end, in bytes.
    ASSERT_TRUE(m.set_position(id, (8000 - 10) * 2));
    m.play(id, false);
    float out[2 * 20];
    m.mix(out, 20);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(out[2 * i], i < 10 ? 1000.0f / 32768.0f : 0.0f) << i;
    EXPECT_FALSE(m.playing(id));
    // When a one-shot voice runs off the end, it stops and its cursor returns to 0.
    EXPECT_EQ(m.play_cursor(id), 0u);
}

TEST(NullAudio, PullsFromTheCallback) {
    zv::platform::AudioSpec spec;
    spec.format = zv::platform::SampleFormat::s16;
    size_t asked = 0;
    zv::platform::NullAudio dev(spec, [&](void* out, size_t frames) {
        asked += frames;
        auto* s = static_cast<int16_t*>(out);
        // The callback writes two samples per frame, so pulling 300 frames fills 600 samples and
        // the last one read is 599.
        for (size_t i = 0; i < 2 * frames; ++i) s[i] = int16_t(i);
    });
    const auto* got = static_cast<const int16_t*>(dev.pull(300));
    EXPECT_EQ(asked, 300u);
    EXPECT_EQ(got[599], 599);
    dev.pull(5);
    // frames_pulled adds up every pull: 300 + 5.
    EXPECT_EQ(dev.frames_pulled(), 305u);
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    // Builds the value from bytes, so the check holds whatever the host byte order is.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

TEST(WavWriter, WritesAValidHeader) {
    // The process id keeps parallel test runs from sharing a file.
    const auto path = std::filesystem::temp_directory_path() / ("zv_mixer_test_" + std::to_string(getpid()) + ".wav");
    zv::platform::WavWriter w;
    const int16_t a[] = {1, -2, 300, -400}, b[] = {32767, -32768};
    ASSERT_TRUE(w.open(path.string(), 48000, 2));
    // write counts stereo frames, not samples: a holds two frames.
    ASSERT_TRUE(w.write(a, 2));
    ASSERT_TRUE(w.write(b, 1));
    EXPECT_EQ(w.frames_written(), 3u);
    ASSERT_TRUE(w.close());
    // After close, writes are refused.
    EXPECT_FALSE(w.write(a, 1));
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    // A 44-byte header plus 3 frames x 2 channels x 2 bytes.
    ASSERT_EQ(bytes.size(), 44u + 12);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // The RIFF size is the file size minus 8: 36 header bytes plus 12 data bytes.
    EXPECT_EQ(le32(bytes, 4), 36u + 12);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(bytes, 16), 16u);
    EXPECT_EQ(le16(bytes, 20), 1);  // PCM
    EXPECT_EQ(le16(bytes, 22), 2);  // channels
    EXPECT_EQ(le32(bytes, 24), 48000u);
    EXPECT_EQ(le32(bytes, 28), 192000u);  // bytes a second
    EXPECT_EQ(le16(bytes, 32), 4);        // block
    EXPECT_EQ(le16(bytes, 34), 16);
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(le32(bytes, 40), 12u);
    // Two's complement stored little-endian: -2 is 0xFFFE and -32768 is 0x8000.
    const uint16_t want[] = {1, 0xFFFE, 300, uint16_t(-400), 32767, 0x8000};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(le16(bytes, 44 + 2 * i), want[i]) << i;
}

TEST(WavWriter, RefusesWhatItCannotWrite) {
    zv::platform::WavWriter w;
    EXPECT_FALSE(w.open("/nonexistent-folder/x.wav", 44100, 2));
    EXPECT_FALSE(w.error().empty());
    // A zero rate or zero channels is refused before any file is made.
    EXPECT_FALSE(w.open("/tmp/unused.wav", 0, 2));
    EXPECT_FALSE(w.open("/tmp/unused.wav", 44100, 0));
    EXPECT_FALSE(w.is_open());
    EXPECT_FALSE(w.write(nullptr, 0));
    // Closing a writer that was never opened still reports success.
    EXPECT_TRUE(w.close());
}

}  // namespace
}  // namespace zv::sound
