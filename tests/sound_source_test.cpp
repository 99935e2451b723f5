// Sound sources: WAV in place, non-PCM WAV converted by libsndfile, Ogg Vorbis through vorbisfile,
// and the half-buffer fill with its leading silence, carry, loop turns and end padding. Every
// fixture is made here: WAVs by hand or with libsndfile's writer, Ogg streams with libvorbisenc.
#include "sound/sound_source.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"

using namespace zv::sound;

namespace {

// Appends the low byte and then the high byte, which is the little-endian order RIFF fields use.
// The uint8_t casts drop everything above bit 15, so callers pass values that fit in 16 bits.
void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
// Writes the low half first, so the four bytes come out little-endian. For example, 0x12345678 is
// written as 78 56 34 12.
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
// Copies exactly four characters and no terminator, so every id passed in must be at least four
// characters long. That is why "fmt " carries its trailing space.
void put_id(std::vector<uint8_t>& v, const char* id) { v.insert(v.end(), id, id + 4); }

struct FmtFields {
    // Aggregate order is tag, channels, rate, block, bits. So {1, 2, 44100, 4, 16} means tag 1,
    // stereo, 44100 Hz, 4-byte frames and 16 bits. There is no byte-rate field here because
    // fmt_body derives it.
    uint16_t tag = 1, channels = 1;
    uint32_t rate = 8000;
    uint16_t block = 2, bits = 16;
};

// Builds the 16-byte fmt body with the byte rate derived as rate * block. For example, 44100 * 4
// gives 176400. The product is taken in uint32_t, so it wraps for rates as large as the "huge
// rate" case uses.
std::vector<uint8_t> fmt_body(const FmtFields& f) {
    std::vector<uint8_t> b;
    put16(b, f.tag);
    put16(b, f.channels);
    put32(b, f.rate);
    put32(b, f.rate * f.block);
    put16(b, f.block);
    put16(b, f.bits);
    return b;
}

// The size field counts only the body. An odd-sized body gets one zero pad byte so the next chunk
// starts on an even offset. For example, a 3-byte LIST body takes 8 + 3 + 1 = 12 bytes.
void put_chunk(std::vector<uint8_t>& v, const char* id, const std::vector<uint8_t>& body) {
    put_id(v, id);
    put32(v, uint32_t(body.size()));
    v.insert(v.end(), body.begin(), body.end());
    if (body.size() & 1) v.push_back(0);
}

std::vector<uint8_t> riff(const std::vector<uint8_t>& chunks) {
    std::vector<uint8_t> v;
    put_id(v, "RIFF");
    // The RIFF size covers the four "WAVE" bytes plus all chunks, so the whole file is this value
    // plus 8.
    put32(v, uint32_t(chunks.size() + 4));
    put_id(v, "WAVE");
    v.insert(v.end(), chunks.begin(), chunks.end());
    return v;
}

// With fmt first, the layout is fixed. "RIFF", size and "WAVE" take 12 bytes. The fmt chunk takes
// 24 bytes, with its tag at offset 20. The data id sits at 36 and its size at 40, and the samples
// start at 44. damaged_wavs patches the file at these offsets.
std::vector<uint8_t> pcm_wav(const FmtFields& f, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> chunks;
    put_chunk(chunks, "fmt ", fmt_body(f));
    put_chunk(chunks, "data", data);
    return riff(chunks);
}

std::vector<uint8_t> samples_le(const std::vector<int16_t>& s) {
    std::vector<uint8_t> b;
    // The uint16_t cast keeps the two's-complement bits, so -1000 becomes 0x18 0xFC, the pair
    // FrameLevelReadsEachChannel decodes back.
    for (int16_t x : s) put16(b, uint16_t(x));
    return b;
}

// Sample k of a mono ramp is k: any misplaced, repeated or lost sample shows in the value.
std::vector<int16_t> ramp(int frames) {
    // The int16_t cast keeps sample k equal to k only below 32768 frames; these tests use at most
    // 8000.
    std::vector<int16_t> s(frames);
    for (int k = 0; k < frames; ++k) s[k] = int16_t(k);
    return s;
}

// Interleaved output where every channel of a frame gets the same rounded value, starting at phase
// 0 so sample 0 is 0. amp must stay within int16_t range. The period in samples is rate / hz, for
// example 44100 / 882 = 50.
std::vector<int16_t> sine(int frames, int channels, double hz, int rate, double amp) {
    std::vector<int16_t> s;
    for (int k = 0; k < frames; ++k)
        for (int c = 0; c < channels; ++c) s.push_back(int16_t(std::lround(amp * std::sin(2 * M_PI * hz * k / rate))));
    return s;
}

std::vector<int16_t> as_samples(const std::vector<uint8_t>& b) {
    std::vector<int16_t> s(b.size() / 2);
    // The inverse of samples_le. An odd trailing byte is dropped by the size / 2, and narrowing
    // the combined value to int16_t brings back negative samples.
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(b[2 * i] | b[2 * i + 1] << 8);
    return s;
}

// Runs `halves` fills and returns their bytes one after the other.
std::vector<uint8_t> fill_stream(SoundSource& s, int halves, std::vector<int>* results = nullptr) {
    // Integer half of the buffer. A one-second buffer for 11025 Hz mono 16-bit is 22050 bytes,
    // giving an odd half of 11025.
    const size_t half = s.buffer_bytes() / 2;
    std::vector<uint8_t> all;
    for (int i = 0; i < halves; ++i) {
        // Sixteen guard bytes past the half, plus the half itself, start as 0xEE. A fill that
        // writes too far trips the check below, and one that leaves bytes unwritten shows 0xEE
        // where the tests expect data or silence.
        std::vector<uint8_t> out(half + 16, 0xEE);
        // The result is the number of newly decoded bytes, not the bytes written. It is 0 when
        // only silence or padding went out and negative when the fill failed.
        const int r = s.fill_half(out.data());
        if (results) results->push_back(r);
        for (size_t j = half; j < out.size(); ++j) EXPECT_EQ(out[j], 0xEE) << "wrote past the half";
        all.insert(all.end(), out.begin(), out.begin() + half);
    }
    return all;
}

// The Ogg Vorbis encoding of interleaved 16-bit samples as one logical stream; with
// `page_per_packet` every sound packet gets a page of its own (many small pages).
std::vector<uint8_t> encode_ogg(const std::vector<int16_t>& pcm, int channels, int rate, int serial,
                                bool page_per_packet = false) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void. The quality argument 0.8 selects variable-bitrate encoding.
    EXPECT_EQ(vorbis_encode_init_vbr(&vi, channels, rate, 0.8f), 0);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    std::vector<uint8_t> out;
    ogg_page og;
    auto put_page = [&] {
        out.insert(out.end(), og.header, og.header + og.header_len);
        out.insert(out.end(), og.body, og.body + og.body_len);
    };
    ogg_packet head, comment, code;
    // The three header packets are queued and flushed before any sound, so they sit on pages of
    // their own. The damaged-Ogg test relies on that when it takes pages[2] as the first sound
    // page.
    vorbis_analysis_headerout(&vd, &vc, &head, &comment, &code);
    ogg_stream_packetin(&os, &head);
    ogg_stream_packetin(&os, &comment);
    ogg_stream_packetin(&os, &code);
    while (ogg_stream_flush(&os, &og)) put_page();
    const size_t frames = pcm.size() / channels;
    // Each turn feeds at most 1024 frames. Once all frames are in, one more turn calls
    // vorbis_analysis_wrote with 0, which tells the encoder the input has ended so it emits its
    // last blocks. Only then does the loop break.
    for (size_t done = 0;;) {
        const size_t n = std::min<size_t>(1024, frames - done);
        if (n > 0) {
            float** buf = vorbis_analysis_buffer(&vd, int(n));
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c) buf[c][i] = pcm[(done + i) * channels + c] / 32768.0f;
        }
        vorbis_analysis_wrote(&vd, int(n));
        done += n;
        // Every block the analysis gives is encoded and every packet the bitrate manager releases
        // is queued. Without these inner loops, finished audio would stay inside the encoder.
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                // Flushing after each packet gives every sound packet its own page. DamagedOgg
                // needs that to get at least 20 pages from a 3 s tone.
                if (page_per_packet)
                    while (ogg_stream_flush(&os, &og)) put_page();
                while (ogg_stream_pageout(&os, &og)) put_page();
            }
        }
        if (n == 0) break;
    }
    while (ogg_stream_flush(&os, &og)) put_page();
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

// A WAV written by libsndfile in the given encoding (through a temporary file).
std::vector<uint8_t> sndfile_wav(int encoding, const std::vector<int16_t>& pcm, int channels, int rate) {
    // The name includes the encoding so the parameterised cases do not write to the same file. The
    // file is removed once read.
    const std::string path = testing::TempDir() + "zv_sound_source_" + std::to_string(encoding) + ".wav";
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | encoding;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    // An empty result makes the caller's size check fail instead of reading a file that was never
    // written.
    if (!f) return {};
    // libsndfile counts frames here, hence samples divided by channels.
    sf_writef_short(f, pcm.data(), sf_count_t(pcm.size() / channels));
    sf_close(f);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator stop the line from parsing as a function
    // declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return bytes;
}

// Root mean square of a[i] - b[i] over [from, from + count). Both vectors need from + count
// elements and count must not be 0. A 10000-amplitude sine against zeros gives about 10000 / √2 ≈
// 7071, which the 6000 checks rely on.
double rms_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from, size_t count) {
    double sum = 0;
    for (size_t i = from; i < from + count; ++i) sum += double(a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / count);
}

// ---- buffer sizes and the fill's byte stream -------------------------------------------------

TEST(SoundSource, SixteenBitStereoAt44100HasOneSecondBufferAndHalvesOf88200) {
    SoundSource s;
    // 352800 bytes at 176400 bytes per second is two seconds, hence 2000 ms. The buffer holds one
    // second, and each half holds 88200 bytes.
    ASSERT_EQ(s.prepare(pcm_wav({1, 2, 44100, 4, 16}, std::vector<uint8_t>(176400 * 2, 7))), SOURCE_OK);
    EXPECT_EQ(s.kind(), DECODER_WAV);
    EXPECT_EQ(s.buffer_bytes(), 176400u);
    EXPECT_EQ(s.format().bytes_per_second, 176400u);
    EXPECT_EQ(s.format().block, 4);
    EXPECT_EQ(s.length_ms(), 2000u);
    std::vector<int> results;
    const std::vector<uint8_t> out = fill_stream(s, 1, &results);
    EXPECT_EQ(out.size(), 88200u);
    // Whole pieces of 4096 until the half is full: 22 of them, 1912 bytes wait for the next fill.
    EXPECT_EQ(results[0], 22 * 4096);
    // decoded_bytes already counts the 1912 carried bytes, so it tracks the decoder's position and
    // not what was written.
    EXPECT_EQ(s.decoded_bytes(), 22u * 4096);
}

// Whatever the half (smaller than a piece, odd, large), the fills hand out the data bytes in
// order and then padding: the carry loses and repeats nothing.
struct StreamCase {
    // pad is the byte expected after the data: 0x80, the middle level of 8-bit samples, or 0 for
    // 16-bit. length_ms is data_bytes * 1000 / byte rate. For example, 10000 bytes at 8000 per
    // second gives 1250.
    FmtFields fmt;
    uint32_t data_bytes;
    uint32_t length_ms;
    uint8_t pad;
};

class SourceStream : public testing::TestWithParam<StreamCase> {};

TEST_P(SourceStream, FillsHandOutTheDataThenPadding) {
    const StreamCase& c = GetParam();
    std::vector<uint8_t> data(c.data_bytes);
    uint32_t x = 12345;
    // A linear congruential step gives bytes that differ from their neighbours, so any reordered,
    // lost or repeated stretch changes the comparison.
    for (uint8_t& b : data) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    SoundSource s;
    ASSERT_EQ(s.prepare(pcm_wav(c.fmt, data)), SOURCE_OK);
    EXPECT_EQ(s.length_ms(), c.length_ms);
    s.set_loops_left(1);
    ASSERT_EQ(s.seek_ms(0), SOURCE_OK);
    const size_t half = s.buffer_bytes() / 2;
    // Enough halves for the data plus at least one half of pure padding. For example, 10000 / 4000
    // + 2 = 4 halves, or 16000 bytes.
    const int halves = int(c.data_bytes / half) + 2;
    std::vector<int> results;
    const std::vector<uint8_t> out = fill_stream(s, halves, &results);
    ASSERT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    for (size_t i = data.size(); i < out.size(); ++i) ASSERT_EQ(out[i], c.pad) << "at " << i;
    long total = 0;
    for (int r : results) total += r;
    // Padding is never counted, so the results summing to the data size shows each data byte was
    // decoded exactly once.
    EXPECT_EQ(total, long(c.data_bytes));
    EXPECT_TRUE(s.finished());
    EXPECT_EQ(results.back(), 0);
}

INSTANTIATE_TEST_SUITE_P(Halves, SourceStream,
                         testing::Values(StreamCase{{1, 1, 8000, 1, 8}, 10000, 1250, 0x80},   // half 4000 < piece
                                         StreamCase{{1, 1, 11025, 2, 16}, 13230, 600, 0},     // odd half 11025
                                         StreamCase{{1, 2, 44100, 4, 16}, 123480, 700, 0}));  // half 88200

TEST(SoundSource, NegativeStartGivesLeadingSilence) {
    // One second of stereo sine; the -500 ms start must put half a second of zeros in front of it.
    std::vector<int16_t> tone = sine(44100, 2, 441, 44100, 9000);
    SoundSource s;
    ASSERT_EQ(s.prepare(pcm_wav({1, 2, 44100, 4, 16}, samples_le(tone))), SOURCE_OK);
    ASSERT_EQ(s.seek_ms(-500), SOURCE_OK);
    std::vector<int> results;
    const std::vector<uint8_t> out = fill_stream(s, 2, &results);
    // 22050 frames of 4 bytes is 88200 bytes, the whole first half, so the first fill decodes
    // nothing and the second starts with sample 0 of the tone.
    for (size_t i = 0; i < 22050 * 4; ++i) ASSERT_EQ(out[i], 0) << "at " << i;
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 22 * 4096);
    const std::vector<int16_t> second = as_samples(std::vector<uint8_t>(out.begin() + 88200, out.end()));
    for (size_t i = 0; i < second.size(); ++i) ASSERT_EQ(second[i], tone[i]) << "sample " << i;
}

TEST(SoundSource, SeekPlacesTheDecoderByMilliseconds) {
    SoundSource s;
    // 8000-frame ramp, one second at 8000 Hz, so the first sample after a seek names the frame the
    // decoder was placed at.
    ASSERT_EQ(s.prepare(pcm_wav({1, 1, 8000, 2, 16}, samples_le(ramp(8000)))), SOURCE_OK);
    struct {
        int64_t t;
        int first_sample;
        uint64_t decoded;
    } cases[] = {{250, 2000, 4000}, {0, 0, 0}, {999, 7992, 15984}, {1000, 7920, 15840}, {5000, 7920, 15840}};
    for (const auto& c : cases) {
        // The seeks are repeated on the same source after fills, so a seek has to reset any carry
        // a previous fill left behind.
        ASSERT_EQ(s.seek_ms(c.t), SOURCE_OK);
        EXPECT_EQ(s.decoded_bytes(), c.decoded) << c.t;
        const std::vector<int16_t> out = as_samples(fill_stream(s, 1));
        EXPECT_EQ(out[0], c.first_sample) << c.t;
    }
}

// ---- loops -------------------------------------------------------------------------------------

// An 882 Hz sine at 44100 Hz repeats every 50 samples; a loop of 200..700 ms holds a whole number
// of periods, so the output is the unbroken sine across every loop turn.
TEST(SoundSource, LoopedSineContinuesAcrossTheLoopPoint) {
    const std::vector<int16_t> tone = sine(44100, 1, 882, 44100, 12000);
    SoundSource s;
    ASSERT_EQ(s.prepare(pcm_wav({1, 1, 44100, 2, 16}, samples_le(tone))), SOURCE_OK);
    // 200..700 ms is frames 8820..30870, a span of 22050 frames = 441 periods of 50. The jump back
    // at the loop end therefore keeps the phase.
    s.set_loop(200, 700);
    // With a count of 0 the source keeps looping: after 4 s it is still not finished.
    s.set_loops_left(0);
    ASSERT_EQ(s.seek_ms(0), SOURCE_OK);
    const std::vector<int16_t> out = as_samples(fill_stream(s, 8));  // 4 s: several turns
    ASSERT_EQ(out.size(), 4u * 44100);
    // The tone has a 50-sample period and every jump back is 22050 samples, a multiple of 50. So
    // output sample k must equal tone[k % 50].
    for (size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], tone[k % 50]) << "sample " << k;
    EXPECT_EQ(s.active_loop_start_ms(), 200);
    EXPECT_EQ(s.active_loop_end_ms(), 700);
    EXPECT_FALSE(s.finished());
}

TEST(SoundSource, LoopStartAtOrBeyondTheLoopEndLoopsFromTheBeginning) {
    // Starts equal to, past, and far past the 500 ms end all fall back to looping 0..500 ms, that
    // is 4000 frames.
    for (int64_t start : {500, 800, 100000}) {
        SoundSource s;
        ASSERT_EQ(s.prepare(pcm_wav({1, 1, 8000, 2, 16}, samples_le(ramp(8000)))), SOURCE_OK);
        s.set_loop(start, 500);
        ASSERT_EQ(s.seek_ms(0), SOURCE_OK);
        // Five halves of 4000 samples cover five turns of the 4000-frame loop.
        const std::vector<int16_t> out = as_samples(fill_stream(s, 5));
        for (size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], int(k % 4000)) << "start " << start << " at " << k;
    }
}

TEST(SoundSource, LoopsLeftCountsPlaysThenPadsWithZeros) {
    for (int plays : {1, 2, 3}) {
        SoundSource s;
        // Each play is 2400 samples. Three halves of 4000 samples (12000 in all) leave room for
        // three plays followed by zeros.
        ASSERT_EQ(s.prepare(pcm_wav({1, 1, 8000, 2, 16}, samples_le(ramp(2400)))), SOURCE_OK);  // 300 ms
        s.set_loops_left(plays);
        ASSERT_EQ(s.seek_ms(0), SOURCE_OK);
        const std::vector<int16_t> out = as_samples(fill_stream(s, 3));
        for (size_t k = 0; k < out.size(); ++k) {
            const int expected = k < size_t(2400 * plays) ? int(k % 2400) : 0;
            ASSERT_EQ(out[k], expected) << plays << " plays, at " << k;
        }
        EXPECT_TRUE(s.finished());
        // After the last play the count stays at 1, not 0, the value that in the looping tests
        // means no end.
        EXPECT_EQ(s.loops_left(), 1);
    }
}

TEST(SoundSource, LoopEndPastTheLengthIsHeldAtTheLength) {
    SoundSource s;
    ASSERT_EQ(s.prepare(pcm_wav({1, 1, 8000, 2, 16}, samples_le(ramp(2000)))), SOURCE_OK);  // 250 ms
    // The 99999 ms end is held at the 250 ms length, so each turn is the 2000-sample ramp. Two
    // plays give 4000 samples, then zeros fill the rest of the 8000 written.
    s.set_loop(0, 99999);
    s.set_loops_left(2);
    ASSERT_EQ(s.seek_ms(0), SOURCE_OK);
    const std::vector<int16_t> out = as_samples(fill_stream(s, 2));
    for (size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], k < 4000 ? int(k % 2000) : 0) << k;
}

// Turns that produce nothing (a loop end of 0, an empty data chunk) end the fill in silence.
TEST(SoundSource, EmptyLoopsFillSilenceInsteadOfSpinning) {
    SoundSource a;
    ASSERT_EQ(a.prepare(pcm_wav({1, 1, 8000, 2, 16}, samples_le(ramp(800)))), SOURCE_OK);
    // A loop end of 0 makes every turn empty. Both fills must return 0 and write only zeros.
    a.set_loop(0, 0);
    std::vector<int> results;
    const std::vector<int16_t> out = as_samples(fill_stream(a, 2, &results));
    for (int16_t v : out) ASSERT_EQ(v, 0);
    EXPECT_EQ(results, (std::vector<int>{0, 0}));

    SoundSource b;
    // An empty data chunk still prepares, with length 0, and its fills give only silence.
    ASSERT_EQ(b.prepare(pcm_wav({1, 1, 8000, 2, 16}, {})), SOURCE_OK);
    EXPECT_EQ(b.length_ms(), 0u);
    EXPECT_EQ(b.seek_ms(0), SOURCE_OK);
    for (int16_t v : as_samples(fill_stream(b, 2))) ASSERT_EQ(v, 0);
}

// ---- silence source and misuse -----------------------------------------------------------------

TEST(SoundSource, KeepAliveSilenceIsHalfASecondOfMidLevelBytes) {
    SoundSource s;
    // WaveFormat order is tag, channels, rate, byte rate, block, bits. Byte rate and block are
    // given as 0 and come back derived: block 1, and a one-second buffer of 8000 bytes.
    ASSERT_EQ(s.prepare_silence({1, 1, 8000, 0, 0, 8}, 500), SOURCE_OK);
    EXPECT_EQ(s.buffer_bytes(), 8000u);
    EXPECT_EQ(s.length_ms(), 500u);
    EXPECT_EQ(s.format().block, 1);
    // 8-bit silence is the middle level 0x80. Five halves (2.5 s) of a 500 ms source still leave
    // it unfinished, so the silence repeats.
    for (uint8_t b : fill_stream(s, 5)) ASSERT_EQ(b, 0x80);
    EXPECT_FALSE(s.finished());
    SoundSource bad;
    // Three channels and a zero rate are both refused with a negative result.
    EXPECT_LT(bad.prepare_silence({1, 3, 8000, 0, 0, 8}, 500), 0);
    EXPECT_LT(bad.prepare_silence({1, 1, 0, 0, 0, 16}, 500), 0);
}

TEST(SoundSource, MisuseGivesClearCodes) {
    SoundSource s;
    uint8_t out[16];
    // Filling or seeking before prepare returns SOURCE_NOT_PREPARED rather than touching the
    // output.
    EXPECT_EQ(s.fill_half(out), SOURCE_NOT_PREPARED);
    EXPECT_EQ(s.seek_ms(0), SOURCE_NOT_PREPARED);
    EXPECT_EQ(s.prepare({}), SOURCE_UNKNOWN_FORMAT);
    // Bytes that start like an ID3 tag are not recognised and give SOURCE_UNKNOWN_FORMAT.
    EXPECT_EQ(s.prepare({'I', 'D', '3', 4, 0, 0}), SOURCE_UNKNOWN_FORMAT);
    ASSERT_EQ(s.prepare(pcm_wav({1, 1, 8000, 2, 16}, samples_le(ramp(800)))), SOURCE_OK);
    // A second prepare is refused and leaves the first one in place: the length is still 800
    // frames at 8000 Hz, 100 ms.
    EXPECT_EQ(s.prepare(pcm_wav({1, 1, 8000, 2, 16}, samples_le(ramp(800)))), SOURCE_ALREADY_PREPARED);
    EXPECT_EQ(s.length_ms(), 100u);
}

TEST(SoundSource, FrameLevelReadsEachChannel) {
    // Levels are distances from silence. For 8-bit, 0x80 gives 0, 0x00 gives 128, 0xFF gives 127
    // and 0x70 gives 16. For 16-bit, -1000 gives 1000 and -32768 gives 32768, which needs an int.
    // Mono reports the same level on both sides. A frame shorter than the block, 24-bit samples or
    // three channels give -1.
    struct {
        WaveFormat f;
        std::vector<uint8_t> frame;
        int left, right;
    } cases[] = {
        {{1, 1, 8000, 8000, 1, 8}, {0x80}, 0, 0},
        {{1, 1, 8000, 8000, 1, 8}, {0x00}, 128, 128},
        {{1, 2, 8000, 16000, 2, 8}, {0xFF, 0x70}, 127, 16},
        {{1, 1, 8000, 16000, 2, 16}, {0x18, 0xFC}, 1000, 1000},              // -1000
        {{1, 2, 8000, 32000, 4, 16}, {0x00, 0x80, 0x64, 0x00}, 32768, 100},  // -32768, 100
        {{1, 2, 8000, 32000, 4, 16}, {0x00, 0x80, 0x64}, -1, -1},            // short frame
        {{1, 1, 8000, 24000, 3, 24}, {1, 2, 3}, -1, -1},                     // 24-bit
        {{1, 3, 8000, 48000, 6, 16}, {1, 2, 3, 4, 5, 6}, -1, -1},            // three channels
    };
    for (const auto& c : cases) {
        // Both outputs start at 7, so a case that left them untouched could not pass as 0 or -1.
        int l = 7, r = 7;
        SoundSource::frame_level(c.f, c.frame.data(), c.frame.size(), &l, &r);
        EXPECT_EQ(l, c.left);
        EXPECT_EQ(r, c.right);
    }
}

// ---- WAV conversion through libsndfile ----------------------------------------------------------

struct ConvertCase {
    // encoding is the libsndfile subtype passed to sndfile_wav. tag is the format tag expected at
    // offset 20 of the file it writes.
    int encoding;
    uint16_t tag;
    double max_rms;  // the codec's own error on a 10000-amplitude sine
};

class SourceConvert : public testing::TestWithParam<ConvertCase> {};

TEST_P(SourceConvert, NonPcmWavDecodesLikeThePcmOriginal) {
    const ConvertCase& c = GetParam();
    // One second of mono tone at 22050 Hz. After conversion to 16-bit PCM that is a buffer of
    // 44100 bytes.
    const std::vector<int16_t> tone = sine(22050, 1, 440, 22050, 10000);
    std::vector<uint8_t> file = sndfile_wav(c.encoding, tone, 1, 22050);
    ASSERT_GT(file.size(), 44u);
    ASSERT_EQ(file[20] | file[21] << 8, c.tag);  // the fmt chunk libsndfile writes first
    SoundSource s;
    ASSERT_EQ(s.prepare(std::move(file)), SOURCE_OK);
    EXPECT_EQ(s.kind(), DECODER_CONVERTED);
    EXPECT_EQ(s.format().tag, 1);
    EXPECT_EQ(s.format().bits, 16);
    EXPECT_EQ(s.format().channels, 1);
    EXPECT_EQ(s.format().rate, 22050u);
    EXPECT_EQ(s.buffer_bytes(), 44100u);
    // Block codecs may pad the last block; the length is the second or barely more.
    EXPECT_GE(s.length_ms(), 1000u);
    EXPECT_LE(s.length_ms(), 1050u);
    s.set_loops_left(1);
    // Two halves of 11025 samples hold the whole second of the single play.
    const std::vector<int16_t> out = as_samples(fill_stream(s, 2));
    EXPECT_LT(rms_difference(out, tone, 0, 22050), c.max_rms);
    // Against silence the tone's RMS is about 7071, so more than 6000 shows sound was decoded and
    // not zeros.
    EXPECT_GT(rms_difference(out, std::vector<int16_t>(22050, 0), 0, 22050), 6000);  // it is the tone
}

INSTANTIATE_TEST_SUITE_P(Codecs, SourceConvert,
                         testing::Values(ConvertCase{SF_FORMAT_IMA_ADPCM, 0x11, 600},
                                         ConvertCase{SF_FORMAT_MS_ADPCM, 0x02, 600},
                                         ConvertCase{SF_FORMAT_ULAW, 0x07, 200}, ConvertCase{SF_FORMAT_ALAW, 0x06, 200},
                                         ConvertCase{SF_FORMAT_FLOAT, 0x03, 2},
                                         // Plain PCM the mixer does not take as it lies: 24 and 32 bits.
                                         ConvertCase{SF_FORMAT_PCM_24, 0x01, 2},
                                         ConvertCase{SF_FORMAT_PCM_32, 0x01, 2}));

// A compressed WAV cut short converts what it still holds and says it is damaged; cut before
// its first sample it does not load.
TEST(SoundSource, CutCompressedWavPlaysWhatItHolds) {
    const std::vector<int16_t> tone = sine(22050, 1, 440, 22050, 10000);
    const std::vector<uint8_t> file = sndfile_wav(SF_FORMAT_IMA_ADPCM, tone, 1, 22050);
    const std::string bytes(file.begin(), file.end());
    // The first occurrence of "data" in the file is taken as the data chunk id.
    const size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    SoundSource half;
    ASSERT_EQ(
        half.prepare(std::vector<uint8_t>(file.begin(), file.begin() + ptrdiff_t(data + (file.size() - data) / 2))),
        SOURCE_OK);
    EXPECT_TRUE(half.damaged());
    EXPECT_EQ(half.kind(), DECODER_CONVERTED);
    EXPECT_GT(half.length_ms(), 400u);
    EXPECT_LT(half.length_ms(), 600u);
    half.set_loops_left(1);
    const std::vector<int16_t> out = as_samples(fill_stream(half, 3));
    // Only the first 5512 samples, a quarter second, are compared, well inside what the cut file
    // still holds.
    EXPECT_LT(rms_difference(out, tone, 0, 5512), 600);
    // From 600 ms (13230 samples) on, past the longest length the checks above allow, the output
    // must be zeros.
    for (size_t i = 13230; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
    SoundSource none;
    // Eight bytes past the data id keeps only the chunk header, so not a single sample remains and
    // prepare gives SOURCE_DAMAGED.
    EXPECT_EQ(none.prepare(std::vector<uint8_t>(file.begin(), file.begin() + ptrdiff_t(data + 8))), SOURCE_DAMAGED);
    SoundSource whole;
    ASSERT_EQ(whole.prepare(file), SOURCE_OK);
    EXPECT_FALSE(whole.damaged());
}

// ---- Ogg Vorbis ---------------------------------------------------------------------------------

TEST(SoundSource, OggDecodesToItsLengthAndSeeks) {
    const std::vector<int16_t> tone = sine(44100, 2, 441, 44100, 10000);  // 1 s stereo
    const std::vector<uint8_t> ogg = encode_ogg(tone, 2, 44100, 7);
    SoundSource s;
    ASSERT_EQ(s.prepare(ogg), SOURCE_OK);
    EXPECT_EQ(s.kind(), DECODER_OGG);
    EXPECT_EQ(s.format().channels, 2);
    EXPECT_EQ(s.format().rate, 44100u);
    EXPECT_EQ(s.format().bits, 16);
    EXPECT_EQ(s.format().block, 4);
    // Decoded Ogg is 16-bit, so stereo at 44100 gives 4-byte frames and a 176400-byte one-second
    // buffer.
    EXPECT_EQ(s.buffer_bytes(), 176400u);
    EXPECT_EQ(s.length_ms(), 1000u);

    s.set_loops_left(1);
    ASSERT_EQ(s.seek_ms(0), SOURCE_OK);
    std::vector<int> results;
    const std::vector<int16_t> out = as_samples(fill_stream(s, 3, &results));
    // vorbisfile hands out at most a packet per piece; together the fills decode the whole second.
    EXPECT_EQ(results[0] + results[1] + results[2], 176400);
    // The third fill returns 0: everything was already decoded and only padding went out.
    EXPECT_EQ(results[2], 0);
    EXPECT_TRUE(s.finished());
    EXPECT_LT(rms_difference(out, tone, 0, tone.size()), 300);
    for (size_t i = tone.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0);

    SoundSource t;
    ASSERT_EQ(t.prepare(ogg), SOURCE_OK);
    ASSERT_EQ(t.seek_ms(250), SOURCE_OK);
    // 250 ms is frame 11025, 4 bytes each, so 44100 bytes.
    EXPECT_EQ(t.decoded_bytes(), 44100u);
    const std::vector<int16_t> later = as_samples(fill_stream(t, 1));
    // Frame 11025 starts at interleaved sample 22050 of the stereo tone.
    const std::vector<int16_t> expected(tone.begin() + 11025 * 2, tone.begin() + 11025 * 2 + later.size());
    EXPECT_LT(rms_difference(later, expected, 0, later.size()), 300);
}

// A short file decoded whole at load plays the very bytes the stream decoded while playing gives,
// through seeks and loop turns; a second load of the same bytes shares the first one's decoding.
TEST(SoundSource, ShortOggDecodedWholePlaysTheStreamsBytes) {
    const std::vector<int16_t> tone = sine(22050, 1, 300, 22050 * 3 / 2, 9000);  // 1.5 s mono
    const std::vector<uint8_t> ogg = encode_ogg(tone, 1, 22050, 11);
    // set_whole_decode_max is static, so it applies to the source made next and to every later
    // one. With 0 the file is decoded while playing; with 8 MB it is decoded whole at load.
    auto play = [&](uint64_t whole) {
        SoundSource::set_whole_decode_max(whole);
        SoundSource s;
        EXPECT_EQ(s.prepare(ogg), SOURCE_OK);
        s.set_loop(400, 1200);
        s.set_loops_left(3);
        std::vector<uint8_t> out;
        // Three seeks (before the start, at the start, mid-file), each followed by four halves,
        // take the loop through several turns.
        for (int64_t t : {int64_t(-100), int64_t(0), int64_t(777)}) {
            EXPECT_EQ(s.seek_ms(t), SOURCE_OK);
            const std::vector<uint8_t> part = fill_stream(s, 4);
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    };
    const std::vector<uint8_t> streamed = play(0);
    const std::vector<uint8_t> whole = play(uint64_t(8) << 20);
    // Mono 16-bit at 22050 Hz gives halves of 22050 bytes, and four halves per seek times three
    // seeks gives the total.
    EXPECT_EQ(streamed.size(), 3u * 4 * 22050);
    EXPECT_TRUE(streamed == whole);
    // A third load of the same bytes must give exactly what the second gave.
    EXPECT_TRUE(play(uint64_t(8) << 20) == whole);
}

TEST(SoundSource, OggLoopsWithinTheStream) {
    const std::vector<int16_t> tone = sine(22050, 1, 441, 22050, 10000);
    SoundSource s;
    ASSERT_EQ(s.prepare(encode_ogg(tone, 1, 22050, 3)), SOURCE_OK);
    s.set_loop(400, 600);  // samples 8820..13230
    s.set_loops_left(0);
    ASSERT_EQ(s.seek_ms(0), SOURCE_OK);
    // Six halves of 11025 samples make 66150 samples.
    const std::vector<int16_t> out = as_samples(fill_stream(s, 6));  // 1.5 s
    std::vector<int16_t> expected(out.size());
    // The first 13230 samples play straight through. After that, turns of 4410 samples repeat from
    // 8820.
    for (size_t k = 0; k < out.size(); ++k) expected[k] = tone[k < 13230 ? k : 8820 + (k - 13230) % 4410];
    EXPECT_LT(rms_difference(out, expected, 0, out.size()), 300);
    EXPECT_EQ(s.active_loop_start_ms(), 400);
}

TEST(SoundSource, ChainedOrUnseekableOggIsRefused) {
    const std::vector<int16_t> tone = sine(4410, 1, 441, 22050, 8000);
    const std::vector<uint8_t> one = encode_ogg(tone, 1, 22050, 1);
    std::vector<uint8_t> chained = one;
    const std::vector<uint8_t> two = encode_ogg(tone, 1, 22050, 2);
    // Two logical streams with serials 1 and 2 one after the other make a chained file.
    chained.insert(chained.end(), two.begin(), two.end());
    SoundSource s;
    EXPECT_EQ(s.prepare(chained), SOURCE_OGG_REFUSED);
    WaveFormat f;
    uint32_t length = 0;
    // The same single-stream file is refused when the bool argument is false and accepted when it
    // is true.
    EXPECT_EQ(detail::probe_ogg(one.data(), one.size(), false, &f, &length), SOURCE_OGG_REFUSED);
    ASSERT_EQ(detail::probe_ogg(one.data(), one.size(), true, &f, &length), SOURCE_OK);
    // 4410 frames at 22050 Hz is 200 ms.
    EXPECT_EQ(length, 200u);
    EXPECT_EQ(s.prepare(one), SOURCE_OK);  // the refusal left the source unprepared
}

// An Ogg file of another codec: three pages of packets that are no Vorbis headers, the last ending
// the stream.
std::vector<uint8_t> other_codec_ogg() {
    ogg_stream_state os;
    ogg_stream_init(&os, 9);
    std::vector<uint8_t> out;
    for (int i = 0; i < 3; ++i) {
        // Each packet is 300 bytes of 0x40 + i, with the first seven bytes then overwritten by the
        // marker below.
        std::vector<uint8_t> body(300, uint8_t(0x40 + i));
        std::memcpy(body.data(), "\x80theora", 7);
        ogg_packet op{};
        op.packet = body.data();
        op.bytes = long(body.size());
        // The first packet starts the stream and the last ends it, so the file is a complete
        // logical stream that is simply not Vorbis.
        op.b_o_s = i == 0;
        op.e_o_s = i == 2;
        op.packetno = i;
        op.granulepos = i;
        ogg_stream_packetin(&os, &op);
        ogg_page og;
        // Flushing after every packet puts each packet on its own page, three pages in all.
        while (ogg_stream_flush(&os, &og)) {
            out.insert(out.end(), og.header, og.header + og.header_len);
            out.insert(out.end(), og.body, og.body + og.body_len);
        }
    }
    ogg_stream_clear(&os);
    return out;
}

// Damaged Ogg files, both decoded whole at load and decoded while playing: damage in or right
// after the headers refuses the file; damage after some sound leaves a source that plays the sound
// up to the damage and says it is damaged, then silence. A page missing from the middle is found
// only by decoding: at load when the file is decoded whole, while playing (the fill fails, and
// stays failed) otherwise.
TEST(SoundSource, DamagedOggPlaysUpToTheDamageOrIsRefused) {
    const std::vector<int16_t> tone = sine(3 * 22050, 1, 441, 22050, 8000);  // 3 s
    const std::vector<uint8_t> ogg = encode_ogg(tone, 1, 22050, 5, true);
    // ogg_pages is used here for each page's offset (at) and size.
    const auto pages = zv::test::ogg_pages(ogg);
    ASSERT_GE(pages.size(), 20u);  // two header pages, then the sound's
    // pages[2] is the first sound page, so cutting at its offset keeps the headers and nothing
    // else.
    const size_t audio = pages[2].at;
    const size_t mid = pages[pages.size() / 2].at, mid_size = pages[pages.size() / 2].size;
    int64_t before = 0;  // the granule position of the page before: the samples it completes
    // Bytes 6..13 of an Ogg page header hold the little-endian granule position.
    std::memcpy(&before, &ogg[pages[pages.size() / 2 - 1].at + 6], 8);
    // 11025 samples is half a second at 22050 Hz. The tone check below compares exactly that much,
    // so it must all lie before the damage.
    ASSERT_GT(before, 11025);  // more than half a second of sound lies before the damage
    auto cut = [&](size_t n) { return std::vector<uint8_t>(ogg.begin(), ogg.begin() + ptrdiff_t(n)); };
    std::vector<uint8_t> trailing = ogg;
    trailing.push_back(0);
    std::vector<uint8_t> scrambled = ogg;
    // Bytes 60..159 of the middle page are changed, but the page keeps its length.
    for (size_t i = mid + 60; i < mid + 160; ++i) scrambled[i] ^= 0x5A;  // its checksum no longer fits
    std::vector<uint8_t> missing = ogg;
    // Removing one whole page leaves every other page intact, so only decoding can notice the gap.
    missing.erase(missing.begin() + ptrdiff_t(mid), missing.begin() + ptrdiff_t(mid + mid_size));

    // NONE is for refused files, FULL means exactly 3000 ms, and SHORTER means between 500 and
    // 3000 ms.
    enum Length { NONE, FULL, SHORTER };
    struct Mode {
        int result;
        bool damaged;
        Length length;
        bool fill_fails = false;  // a fill meets the damage
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        Mode whole, streamed;
    };
    const Case cases[] = {
        {"intact", ogg, {SOURCE_OK, false, FULL}, {SOURCE_OK, false, FULL}},
        {"empty", {}, {SOURCE_UNKNOWN_FORMAT, false, NONE}, {SOURCE_UNKNOWN_FORMAT, false, NONE}},
        {"capture pattern only",
         {'O', 'g', 'g', 'S'},
         {SOURCE_OGG_REFUSED, false, NONE},
         {SOURCE_OGG_REFUSED, false, NONE}},
        {"another codec", other_codec_ogg(), {SOURCE_OGG_REFUSED, false, NONE}, {SOURCE_OGG_REFUSED, false, NONE}},
        {"cut in the first page", cut(40), {SOURCE_OGG_REFUSED, false, NONE}, {SOURCE_OGG_REFUSED, false, NONE}},
        {"cut in the headers",
         cut(pages[1].at + 100),
         {SOURCE_OGG_REFUSED, false, NONE},
         {SOURCE_OGG_REFUSED, false, NONE}},
        {"cut right after the headers", cut(audio), {SOURCE_DAMAGED, false, NONE}, {SOURCE_DAMAGED, false, NONE}},
        {"cut in a page", cut(mid + mid_size / 2), {SOURCE_OK, true, SHORTER}, {SOURCE_OK, true, SHORTER}},
        {"cut between pages", cut(mid), {SOURCE_OK, true, SHORTER}, {SOURCE_OK, true, SHORTER}},
        {"last byte missing", cut(ogg.size() - 1), {SOURCE_OK, true, SHORTER}, {SOURCE_OK, true, SHORTER}},
        {"a byte after the end", trailing, {SOURCE_OK, true, FULL}, {SOURCE_OK, true, FULL}},
        {"a page scrambled", scrambled, {SOURCE_OK, true, SHORTER}, {SOURCE_OK, true, FULL, true}},
        {"a page missing", missing, {SOURCE_OK, true, SHORTER}, {SOURCE_OK, false, FULL, true}},
    };
    for (const Case& c : cases) {
        for (bool whole : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (whole ? ", decoded whole" : ", decoded while playing"));
            const Mode& m = whole ? c.whole : c.streamed;
            // Every case runs once decoded whole and once decoded while playing, with the static
            // limit set just before the prepare.
            SoundSource::set_whole_decode_max(whole ? uint64_t(8) << 20 : 0);
            SoundSource s;
            ASSERT_EQ(s.prepare(c.bytes), m.result);
            if (m.result < 0) {
                // A refused source reports a zero buffer.
                EXPECT_EQ(s.buffer_bytes(), 0u);
                continue;
            }
            EXPECT_EQ(s.damaged(), m.damaged);
            if (m.length == FULL) {
                EXPECT_EQ(s.length_ms(), 3000u);
            } else {
                EXPECT_GT(s.length_ms(), 500u);
                EXPECT_LT(s.length_ms(), 3000u);
            }
            // Played once through and a second beyond: the tone up to the damage, then silence;
            // a fill that failed stays failed.
            s.set_loops_left(1);
            ASSERT_EQ(s.seek_ms(0), SOURCE_OK);
            std::vector<int> results;
            // Eight halves of 11025 samples make 4 s against a 3 s tone, so the last half second
            // is past the sound in every case.
            const std::vector<int16_t> out = as_samples(fill_stream(s, 8, &results));
            EXPECT_LT(rms_difference(out, tone, 0, 11025), 300);
            for (size_t i = out.size() - 11025; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
            const bool failed = std::find(results.begin(), results.end(), SOURCE_FILL_FAILED) != results.end();
            EXPECT_EQ(failed, m.fill_fails);
            // Once a fill returns a negative result, every later fill must return
            // SOURCE_FILL_FAILED.
            for (size_t i = 1; i < results.size(); ++i) {
                if (results[i - 1] < 0) {
                    EXPECT_EQ(results[i], SOURCE_FILL_FAILED);
                }
            }
        }
    }
    // The static limit outlives this test; it is reset to 8 MB so later tests do not inherit the 0
    // of the last streamed pass.
    SoundSource::set_whole_decode_max(uint64_t(8) << 20);
}

// ---- damaged WAVs -------------------------------------------------------------------------------

struct DamagedWav {
    const char* name;
    std::vector<uint8_t> file;
    int result;            // prepare's result
    uint32_t length_ms;    // when it plays
    bool damaged = false;  // it plays, but what it plays is cut short
};

std::vector<DamagedWav> damaged_wavs() {
    // 800 samples of 2 bytes is 1600 bytes, and 100 ms at 8000 Hz.
    const std::vector<uint8_t> data = samples_le(ramp(800));  // 100 ms at 8000 Hz mono 16-bit
    const FmtFields mono{1, 1, 8000, 2, 16};
    auto with_fmt = [&](FmtFields f) { return pcm_wav(f, data); };
    auto chunks = [](std::initializer_list<std::pair<const char*, std::vector<uint8_t>>> list) {
        std::vector<uint8_t> v;
        for (const auto& [id, body] : list) put_chunk(v, id, body);
        return riff(v);
    };
    std::vector<DamagedWav> cases;
    cases.push_back({"valid", pcm_wav(mono, data), SOURCE_OK, 100});
    cases.push_back({"empty", {}, SOURCE_UNKNOWN_FORMAT, 0});
    std::vector<uint8_t> noise(2000);
    uint32_t x = 99;
    // The same linear congruential step as the stream test, seeded differently, gives bytes that
    // form no known header.
    for (uint8_t& b : noise) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    cases.push_back({"random bytes", noise, SOURCE_UNKNOWN_FORMAT, 0});
    cases.push_back({"only RIFF", {'R', 'I', 'F', 'F'}, SOURCE_BAD_HEADER, 0});
    std::vector<uint8_t> cut_header = pcm_wav(mono, data);
    // Thirty bytes ends inside the fmt chunk, which runs from 12 to 36.
    cut_header.resize(30);  // in the fmt chunk
    cases.push_back({"header cut", cut_header, SOURCE_BAD_HEADER, 0});
    std::vector<uint8_t> not_wave = pcm_wav(mono, data);
    std::memcpy(not_wave.data() + 8, "AVI ", 4);
    cases.push_back({"form not WAVE", not_wave, SOURCE_BAD_HEADER, 0});
    cases.push_back({"no fmt", chunks({{"data", data}}), SOURCE_BAD_HEADER, 0});
    cases.push_back({"no data", chunks({{"fmt ", fmt_body(mono)}}), SOURCE_BAD_HEADER, 0});
    std::vector<uint8_t> short_fmt = fmt_body(mono);
    short_fmt.resize(12);
    // A 12-byte fmt stops before block align and bits.
    cases.push_back({"fmt of 12 bytes", chunks({{"fmt ", short_fmt}, {"data", data}}), SOURCE_BAD_HEADER, 0});
    short_fmt = fmt_body(mono);
    short_fmt.resize(14);
    cases.push_back({"fmt of 14 bytes: no bits", chunks({{"fmt ", short_fmt}, {"data", data}}), SOURCE_BAD_HEADER, 0});
    cases.push_back({"zero channels", with_fmt({1, 0, 8000, 2, 16}), SOURCE_BAD_HEADER, 0});
    cases.push_back({"zero rate", with_fmt({1, 1, 0, 2, 16}), SOURCE_BAD_HEADER, 0});
    // Mono 16-bit needs a block of 2; a block of 4 contradicts channels times bits.
    cases.push_back({"block align mismatch", with_fmt({1, 1, 8000, 4, 16}), SOURCE_BAD_HEADER, 0});
    cases.push_back({"twelve bits", with_fmt({1, 1, 8000, 2, 12}), SOURCE_BAD_HEADER, 0});
    // 0x7FFFFFFF * 4 wraps in fmt_body, so the byte rate written is far from rate times block.
    cases.push_back({"huge rate", with_fmt({1, 2, 0x7FFFFFFF, 4, 16}), SOURCE_BAD_HEADER, 0});
    // An unknown tag is handed to conversion, which cannot read it, giving SOURCE_CONVERT_FAILED.
    cases.push_back({"unknown format tag", with_fmt({0x1234, 1, 8000, 2, 16}), SOURCE_CONVERT_FAILED, 0});
    // A data size of 4 GB (what a writer that streams leaves) runs to the end of the file: the
    // 1600 bytes that are there, and nothing is missing.
    std::vector<uint8_t> huge_data = pcm_wav(mono, data);
    // Offset 40 is the data size field; all ones means 0xFFFFFFFF.
    std::memset(huge_data.data() + 40, 0xFF, 4);
    cases.push_back({"data size 4 GB", huge_data, SOURCE_OK, 100});
    // Any other data size past the end of the file: the file was cut; what is left plays.
    std::vector<uint8_t> cut = pcm_wav(mono, data);
    // Dropping 800 bytes leaves 800 bytes, 400 samples, so the length is 50 ms.
    cut.resize(cut.size() - 800);
    cases.push_back({"data cut short", cut, SOURCE_OK, 50, true});
    std::vector<uint8_t> past_end = pcm_wav(mono, data);
    // Offset 42 is the third byte of the data size, so 0x10 there adds 0x10 << 16 bytes.
    past_end[42] = 0x10;  // 1600 + 1 MB
    cases.push_back({"data size past the end", past_end, SOURCE_OK, 100, true});
    cut = pcm_wav(mono, data);
    // Forty-four bytes ends right after the data header, so not one sample remains.
    cut.resize(44);
    cases.push_back({"data cut to nothing", cut, SOURCE_DAMAGED, 0});
    cut = pcm_wav(mono, data);
    // Forty-five bytes leaves one byte, less than a 2-byte frame.
    cut.resize(45);
    cases.push_back({"data cut to a part of a frame", cut, SOURCE_DAMAGED, 0});
    std::vector<uint8_t> huge_riff = pcm_wav(mono, data);
    // Offset 4 is the RIFF size; all ones must not stop the file from playing.
    std::memset(huge_riff.data() + 4, 0xFF, 4);
    cases.push_back({"RIFF size 4 GB", huge_riff, SOURCE_OK, 100});
    // put_chunk pads the 3-byte LIST body, so the fmt chunk starts on an even offset.
    cases.push_back({"odd chunk with pad byte first",
                     chunks({{"LIST", {1, 2, 3}}, {"fmt ", fmt_body(mono)}, {"data", data}}), SOURCE_OK, 100});
    std::vector<uint8_t> no_pad;
    put_id(no_pad, "LIST");
    put32(no_pad, 3);
    // Without the pad byte the chunk walk lands one byte early, misses "fmt " and refuses the
    // file.
    no_pad.insert(no_pad.end(), {1, 2, 3});
    put_chunk(no_pad, "fmt ", fmt_body(mono));
    put_chunk(no_pad, "data", data);
    cases.push_back({"odd chunk missing its pad byte", riff(no_pad), SOURCE_BAD_HEADER, 0});
    std::vector<uint8_t> fmt_past_end;
    put_id(fmt_past_end, "fmt ");
    // The fmt size claims 100000 bytes while only 16 follow, and the file has no data chunk.
    put32(fmt_past_end, 100000);
    const std::vector<uint8_t> body = fmt_body(mono);
    fmt_past_end.insert(fmt_past_end.end(), body.begin(), body.end());
    cases.push_back({"fmt size past the end", riff(fmt_past_end), SOURCE_BAD_HEADER, 0});
    // Three data bytes hold one whole 2-byte frame. 1/8000 s is 0.125 ms, and the length comes out
    // as 0 ms.
    cases.push_back({"odd data size, 16-bit", chunks({{"fmt ", fmt_body(mono)}, {"data", {1, 2, 3}}}), SOURCE_OK, 0});
    cases.push_back({"data before fmt", chunks({{"data", data}, {"fmt ", fmt_body(mono)}}), SOURCE_OK, 100});
    return cases;
}

TEST(SoundSource, DamagedWavsAreRefusedOrPlaySafely) {
    // Each file is moved into prepare, so the loop binds a non-const reference.
    for (DamagedWav& c : damaged_wavs()) {
        SCOPED_TRACE(c.name);
        SoundSource s;
        ASSERT_EQ(s.prepare(std::move(c.file)), c.result);
        if (c.result < 0) {
            // A refused source reports a zero buffer, as in the Ogg cases.
            EXPECT_EQ(s.buffer_bytes(), 0u);
            continue;
        }
        EXPECT_EQ(s.length_ms(), c.length_ms);
        EXPECT_EQ(s.damaged(), c.damaged);
        // Every playable case is 8000 Hz mono 16-bit, so the one-second buffer is 16000 bytes.
        EXPECT_EQ(s.buffer_bytes(), 16000u);
        // A count of 0 keeps the source looping, so each seek below plays again from its own
        // position.
        s.set_loops_left(0);
        // Seeks before the start, at it, inside the data and far past the end, each followed by
        // three halves.
        for (int64_t t : {int64_t(-20), int64_t(0), int64_t(40), int64_t(99999)}) {
            EXPECT_EQ(s.seek_ms(t), SOURCE_OK);
            const std::vector<int16_t> out = as_samples(fill_stream(s, 3));
            // Every sample is one of the ramp's or silence; nothing from outside the data.
            for (int16_t v : out) ASSERT_TRUE(v >= 0 && v < 800) << v;
        }
    }
}

}  // namespace
