// The window movie decoder on good and damaged files: a movie zvmovie made from flat-coloured
// pictures plays every picture in order and ends; damaged copies of it, files that are not
// movies and absurd picture sizes give the decoder's error or a movie that still ends, never a
// crash or a movie that never ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/host.h"
#include "display/movie_decoder.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using zv::MovieDecoder;
using zv::test::TempDir;

constexpr int PICTURES = 12, FPS = 30;
const uint32_t COLOURS[] = {0xD02020, 0x20C040, 0x3050E0};

class MovieDecoderFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        std::string args;
        for (int i = 0; i < PICTURES; ++i) {
            const fs::path pic = fs::path(dir_->path()) / ("p" + std::to_string(100 + i) + ".png");
            ASSERT_TRUE(zv::test::write_flat_png(pic, 64, 48, COLOURS[i / 4]));
            args += " " + pic.string();
        }
        const fs::path out = fs::path(dir_->path()) / "m.mpg";
        const std::string cmd = std::string(ZV_ZVMOVIE_PATH) + " --mpeg1 " + out.string() + " --fps " +
                                std::to_string(FPS) + args + " >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const std::string bytes = zv::test::read_file(out);
        movie_ = new std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    static void TearDownTestSuite() {
        delete movie_;
        delete dir_;
    }

    // Plays `bytes` in 100 ms steps for at most two minutes of movie time; the pictures shown, or
    // the open's error. Fails the test if the movie does not end.
    static int64_t play(std::vector<uint8_t> bytes, int w = 64, int h = 48) {
        MovieDecoder d;
        if (const int r = d.open(std::move(bytes), w, h, 44100); r != 0) return r;
        for (int64_t t = 0; t <= 120000 && !d.finished(); t += 100) d.advance(t);
        EXPECT_TRUE(d.finished()) << "the movie never ends";
        return int64_t(d.frames_shown());
    }

    static TempDir* dir_;
    static std::vector<uint8_t>* movie_;
};
TempDir* MovieDecoderFiles::dir_ = nullptr;
std::vector<uint8_t>* MovieDecoderFiles::movie_ = nullptr;

// Offset of the MPEG-1 video sequence header (00 00 01 B3) in the file.
size_t sequence_header(const std::vector<uint8_t>& f) {
    for (size_t i = 0; i + 8 < f.size(); ++i)
        if (f[i] == 0 && f[i + 1] == 0 && f[i + 2] == 1 && f[i + 3] == 0xB3) return i;
    return 0;
}

TEST_F(MovieDecoderFiles, PlaysEveryPictureAtItsTimeAndEnds) {
    MovieDecoder d;
    ASSERT_EQ(d.open(*movie_, 32, 24, 44100), 0);
    EXPECT_FALSE(d.has_audio());
    EXPECT_TRUE(d.advance(0));  // the first picture at once
    ASSERT_EQ(d.picture().size(), 32u * 24u);
    auto near = [](uint32_t got, uint32_t want) {
        for (int s = 0; s < 24; s += 8)
            if (std::abs(int((got >> s) & 0xFF) - int((want >> s) & 0xFF)) > 12) return false;
        return true;
    };
    EXPECT_TRUE(near(d.picture()[12 * 32 + 16], COLOURS[0])) << std::hex << d.picture()[12 * 32 + 16];
    d.advance(5 * 1000 / FPS);  // in the middle of picture 5: the second colour
    EXPECT_TRUE(near(d.picture()[12 * 32 + 16], COLOURS[1])) << std::hex << d.picture()[12 * 32 + 16];
    EXPECT_FALSE(d.finished());
    d.advance(PICTURES * 1000 / FPS + 100);
    EXPECT_TRUE(d.finished());
    EXPECT_EQ(d.frames_shown(), uint64_t(PICTURES));
    EXPECT_TRUE(near(d.picture()[12 * 32 + 16], COLOURS[2]));  // the last picture stays
}

TEST_F(MovieDecoderFiles, DamagedFilesFailOrEnd) {
    const std::vector<uint8_t>& good = *movie_;
    const size_t seq = sequence_header(good);
    ASSERT_GT(seq + 8, 8u);
    std::vector<uint8_t> garbage(4096);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 2654435761u >> 13);
    std::vector<uint8_t> no_rate = good, no_size = good, flipped = good;
    no_rate[seq + 7] &= 0xF0;  // frame rate code 0: forbidden, no rate at all
    no_size[seq + 4] = no_size[seq + 5] = 0;
    no_size[seq + 6] &= 0x0F;  // 0 x (height) pictures
    for (size_t i = seq + 64; i < flipped.size(); i += 97) flipped[i] ^= 0x5A;
    // A WAV file: a second of 16-bit mono sound, no video stream.
    std::vector<uint8_t> wav;
    auto text = [&](const char* t) { wav.insert(wav.end(), t, t + 4); };
    auto le = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) wav.push_back(uint8_t(v >> (8 * i)));
    };
    text("RIFF"), le(36 + 88200, 4), text("WAVE"), text("fmt "), le(16, 4), le(1, 2), le(1, 2), le(44100, 4),
        le(88200, 4), le(2, 2), le(16, 2), text("data"), le(88200, 4);
    wav.resize(wav.size() + 88200, 0);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool may_open;  // whether FFmpeg may still find a movie in it
    } cases[] = {
        {"empty", {}, false},
        {"garbage", garbage, false},
        {"sound only", wav, false},
        {"first 100 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 100), true},
        {"first half", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)), true},
        {"no frame rate", no_rate, true},
        {"no picture size", no_size, true},
        {"bytes flipped", flipped, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t shown = play(c.bytes);
        if (!c.may_open) {
            EXPECT_EQ(shown, -100);
        }
        EXPECT_TRUE(shown == -100 || (shown >= 0 && shown <= PICTURES)) << shown;
    }
    // The first half still shows the pictures it holds.
    EXPECT_GE(play(std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2))), 2);
}

// What FFmpeg says about a damaged movie reaches stderr only as trace lines, with --trace.
TEST_F(MovieDecoderFiles, FFmpegMessagesAreTraceLines) {
    std::vector<uint8_t> flipped = *movie_;
    for (size_t i = sequence_header(flipped) + 64; i < flipped.size(); i += 97) flipped[i] ^= 0x5A;
    const bool saved = zv::host_setup().options.trace;
    for (bool on : {false, true}) {
        zv::host_setup().options.trace = on;
        ::testing::internal::CaptureStderr();
        play(flipped);
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (on) {
            EXPECT_EQ(err.rfind("[movie] ", 0), 0u) << err;
            EXPECT_EQ(err.back(), '\n');
        } else {
            EXPECT_EQ(err, "");
        }
    }
    zv::host_setup().options.trace = saved;
}

TEST_F(MovieDecoderFiles, PictureSizesOutsideTheLimitsAreRefused) {
    for (auto [w, h] :
         {std::pair{0, 48}, std::pair{64, 0}, std::pair{-5, 48}, std::pair{8193, 48}, std::pair{64, 100000}})
        EXPECT_EQ(play(*movie_, w, h), -101) << w << "x" << h;
    MovieDecoder d;
    ASSERT_EQ(d.open(*movie_, 64, 48, 44100), 0);
    d.resize(9000, 10);  // ignored: the pictures keep their size
    EXPECT_EQ(d.width(), 64);
    d.advance(0);
    EXPECT_EQ(d.picture().size(), 64u * 48u);
}

}  // namespace
