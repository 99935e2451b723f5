// The demo game's generated sounds: zvtone writes two music loops that decode to their exact
// length and turn without a click, and a chime WAV that starts and ends in silence. The files are
// read back with vorbisfile and a RIFF walk of our own, never with the tool's code.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using zv::test::TempDir;

using Bytes = std::vector<uint8_t>;

// Runs zvtone with the given argument text; its exit status, or -1 when it did not exit normally
// (a crash shows as -1, never as success).
int run_zvtone(const std::string& args) {
    const std::string command = std::string("'") + ZV_ZVTONE_PATH + "' " + args + " 2>/dev/null >/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t le16(const Bytes& b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }
uint32_t le32(const Bytes& b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// The generated files, written once for the whole suite.
class DemoSound : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sDir = new TempDir();
        sStatus = run_zvtone("'" + sDir->path() + "'");
    }
    static void TearDownTestSuite() {
        delete sDir;
        sDir = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(sDir->path().empty());
        ASSERT_EQ(sStatus, 0);
    }
    static fs::path sound(const char* name) { return fs::path(sDir->path()) / "sound" / name; }

    static TempDir* sDir;
    static int sStatus;
};
TempDir* DemoSound::sDir = nullptr;
int DemoSound::sStatus = -1;

struct Decoded {
    long streams = 0, rate = 0;
    int channels = 0;
    int64_t total = -1;        // ov_pcm_total: the length the stream claims
    std::vector<int16_t> pcm;  // everything the decoder returned, interleaved
};

// Decodes the whole file; a failure to open or a decoding hole fails the calling test.
void decode_ogg(const fs::path& path, Decoded* out) {
    OggVorbis_File vf;
    ASSERT_EQ(ov_fopen(path.string().c_str(), &vf), 0) << path;
    out->streams = ov_streams(&vf);
    const vorbis_info* info = ov_info(&vf, -1);
    out->rate = info->rate;
    out->channels = info->channels;
    out->total = ov_pcm_total(&vf, -1);
    char buffer[8192];
    int section = 0;
    long n;
    while ((n = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &section)) > 0) {
        const auto* s = reinterpret_cast<const int16_t*>(buffer);
        out->pcm.insert(out->pcm.end(), s, s + n / 2);
    }
    ov_clear(&vf);
    ASSERT_EQ(n, 0) << "decoding stopped with an error";
}

struct LoopCase {
    const char* file;
    int64_t frames;
};

// The largest sample-to-sample step within `reach` frames either side of the seam, taken round
// the loop, the seam's own step left out.
int largest_step_near_seam(const std::vector<int16_t>& pcm, int64_t frames, int channel, int64_t reach) {
    auto at = [&](int64_t i) { return int(pcm[size_t(((i % frames + frames) % frames) * 2 + channel)]); };
    int largest = 0;
    for (int64_t i = -reach; i < reach; ++i) {
        if (i == -1) continue;  // the step from the last frame to the first
        largest = std::max(largest, std::abs(at(i + 1) - at(i)));
    }
    return largest;
}

TEST_F(DemoSound, MusicLoopsHaveTheirExactLengthAndTurnWithoutAClick) {
    const LoopCase cases[] = {{"bgm_title.ogg", 352800}, {"bgm_room.ogg", 264600}};
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.file);
        Decoded d;
        ASSERT_NO_FATAL_FAILURE(decode_ogg(sound(c.file), &d));
        EXPECT_EQ(d.streams, 1);
        EXPECT_EQ(d.rate, 44100);
        ASSERT_EQ(d.channels, 2);
        EXPECT_EQ(d.total, c.frames);
        ASSERT_EQ(int64_t(d.pcm.size()), c.frames * 2);

        for (int ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(ch == 0 ? "left" : "right");
            double energy = 0;
            for (int64_t i = 0; i < c.frames; ++i) energy += std::pow(double(d.pcm[size_t(i * 2 + ch)]), 2);
            EXPECT_GT(std::sqrt(energy / double(c.frames)), 1000.0) << "music, not near-silence";

            // A loop that does not close (a partial off its whole cycle count, an envelope that
            // does not come round) jumps by thousands here; the steps nearby are a few hundred.
            const int jump = std::abs(d.pcm[size_t((c.frames - 1) * 2 + ch)] - d.pcm[size_t(ch)]);
            const int nearby = largest_step_near_seam(d.pcm, c.frames, ch, 256);
            EXPECT_GT(nearby, 0);
            EXPECT_LE(jump, 2 * nearby) << "last sample " << d.pcm[size_t((c.frames - 1) * 2 + ch)] << ", first "
                                        << d.pcm[size_t(ch)];
        }
    }
}

TEST_F(DemoSound, ChimeIsAMono16BitWavThatStartsAndEndsInSilence) {
    const Bytes b = read_bytes(sound("se_chime.wav"));
    ASSERT_GE(b.size(), 12u);
    ASSERT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    ASSERT_EQ(std::memcmp(b.data() + 8, "WAVE", 4), 0);

    // Walk the chunks; every size is checked against the file before it is used.
    size_t fmt = 0, data = 0;
    uint32_t fmt_size = 0, data_size = 0;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = le32(b, at + 4);
        ASSERT_LE(size, b.size() - at - 8) << "chunk runs past the end of the file";
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && fmt == 0) {
            fmt = at + 8;
            fmt_size = size;
        } else if (std::memcmp(b.data() + at, "data", 4) == 0 && data == 0) {
            data = at + 8;
            data_size = size;
        }
        at += 8 + size + (size & 1);
    }
    ASSERT_NE(fmt, 0u);
    ASSERT_NE(data, 0u);
    ASSERT_GE(fmt_size, 16u);
    EXPECT_EQ(le16(b, fmt), 1u);          // PCM
    EXPECT_EQ(le16(b, fmt + 2), 1u);      // mono
    EXPECT_EQ(le32(b, fmt + 4), 44100u);  // samples per second
    EXPECT_EQ(le32(b, fmt + 8), 88200u);  // bytes per second
    EXPECT_EQ(le16(b, fmt + 12), 2u);     // block size
    EXPECT_EQ(le16(b, fmt + 14), 16u);    // bits per sample

    ASSERT_EQ(data_size % 2, 0u);
    std::vector<int> s(data_size / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(le16(b, data + 2 * i));
    EXPECT_GE(s.size(), 22050u);  // about 0.6 s: between half a second
    EXPECT_LE(s.size(), 30870u);  // and 0.7 s
    ASSERT_GE(s.size(), 441u);

    int peak = 0, tail_peak = 0;
    for (int v : s) peak = std::max(peak, std::abs(v));
    for (size_t i = s.size() - 441; i < s.size(); ++i) tail_peak = std::max(tail_peak, std::abs(s[i]));
    EXPECT_GT(peak, 8000) << "an audible chime";
    EXPECT_LE(std::abs(s.front()), 64) << "no click at the start";
    EXPECT_LE(std::abs(s.back()), 64) << "no click at the end";
    EXPECT_LE(tail_peak, 330) << "the last 10 ms are (nearly) silent";
}

TEST_F(DemoSound, SameBytesOnEveryRun) {
    TempDir again;
    ASSERT_FALSE(again.path().empty());
    ASSERT_EQ(run_zvtone("'" + again.path() + "'"), 0);
    for (const char* name : {"bgm_title.ogg", "bgm_room.ogg", "se_chime.wav"}) {
        const Bytes first = read_bytes(sound(name));
        EXPECT_FALSE(first.empty()) << name;
        EXPECT_TRUE(first == read_bytes(fs::path(again.path()) / "sound" / name)) << name;
    }
}

// Bad command lines end with an error status, not a crash and not a half-written success.
// `zvtone tone` writes a test tone of the asked pitch, length and level; a looping one runs a whole
// number of cycles, so its last sample leads into its first.
TEST(DemoSoundTool, TonesOfAnyPitchLengthAndLoop) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string wav = dir.path() + "/tone.wav", loop = dir.path() + "/loop.ogg";
    ASSERT_EQ(run_zvtone("tone '" + wav + "' --hz 1000 --ms 200 --volume 50"), 0);
    const Bytes b = read_bytes(wav);
    ASSERT_EQ(b.size(), 44u + 8820u * 2u);  // 200 ms of 16-bit mono at 44100 Hz
    std::vector<int> s(8820);
    int peak = 0, crossings = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        s[i] = int16_t(le16(b, 44 + 2 * i));
        peak = std::max(peak, std::abs(s[i]));
        if (i > 0 && (s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    }
    EXPECT_NEAR(peak, 16384, 200);       // half the full level
    EXPECT_NEAR(crossings, 400, 2);      // 1000 Hz over 0.2 s
    EXPECT_LE(std::abs(s.front()), 64);  // faded in and out: no click
    EXPECT_LE(std::abs(s.back()), 64);

    ASSERT_EQ(run_zvtone("tone '" + loop + "' --hz 440 --ms 500 --loop"), 0);
    Decoded d;
    decode_ogg(loop, &d);
    EXPECT_EQ(d.total, 22050);
    EXPECT_EQ(d.channels, 2);
    ASSERT_EQ(d.pcm.size(), 44100u);
    // The step from the last frame to the first is one any frame of the tone takes.
    EXPECT_LT(std::abs(int(d.pcm[0]) - int(d.pcm[d.pcm.size() - 2])), 2400);

    for (const char* bad : {"tone", "tone x.mp3", "tone x.wav --hz 5", "tone x.wav --ms", "tone x.wav --volume 0",
                            "tone x.wav --pitch 3"})
        EXPECT_EQ(run_zvtone(bad), 2) << bad;
}

TEST(DemoSoundTool, RejectsBadCommandLines) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string file = dir.path() + "/not-a-folder";
    std::ofstream(file) << "x";
    struct Case {
        std::string args;
        int status;
    } cases[] = {
        {"", 2},                            // no OUTDIR
        {"'" + dir.path() + "' extra", 2},  // too many arguments
        {"--bogus", 2},                     // an option it does not know
        {"'" + file + "'", 1},              // OUTDIR is a file: sound/ cannot be made
    };
    for (const Case& c : cases) EXPECT_EQ(run_zvtone(c.args), c.status) << "zvtone " << c.args;
}

}  // namespace
