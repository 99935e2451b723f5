// The movie library (TheoraLib.so) as the engine drives it: loaded from the build folder, fed
// movies that the test encodes itself with libtheora's encoder and libvorbisenc, read through
// the engine's callbacks over memory. Expected colours are the ones encoded, compared within a
// small tolerance; the damaged inputs must fail to load cleanly.
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <png.h>
#include <sys/wait.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#ifdef ZV_ZVMOVIE_PATH
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#endif

#include "platform/library.h"
#include "test_support.h"
#include "theoralib_api.h"
#include "ycbcr_rows.h"

namespace fs = std::filesystem;

namespace {

using zv::test::TempDir;
using Bytes = std::vector<uint8_t>;

// ---- The library, looked up by name as the engine does ---------------------------------------

struct TheoraApi {
    // Handle from load_library; stays null when the file cannot be loaded, and then open() returns
    // before any symbol is taken, so every pointer below stays null.
    void* library = nullptr;
    TheoraLibMCreateFn m_create = nullptr;
    TheoraLibMFreeFn m_free = nullptr;
    TheoraLibMInitFn m_init = nullptr;
    TheoraLibMLoadFn m_load = nullptr;
    TheoraLibMExistsFn m_exists = nullptr;
    TheoraLibMDecodeFrameFn m_decodeframe = nullptr;
    TheoraLibMSetVReversFn m_setvrevers = nullptr;
    TheoraLibMSetDecodeModeFn m_setdecodemode = nullptr;
    TheoraLibMNowFrameFn m_nowframe = nullptr;
    TheoraLibMTotalFrameFn m_totalframe = nullptr;
    TheoraLibMTotalTimeFn m_totaltime = nullptr;
    TheoraLibMInfoFn m_info = nullptr;
    TheoraLibMCommentFn m_comment = nullptr;
    TheoraLibMDamagedFn m_damaged = nullptr;
    TheoraLibWCreateFn w_create = nullptr;
    TheoraLibWFreeFn w_free = nullptr;
    TheoraLibWInitFn w_init = nullptr;
    TheoraLibWLoadFn w_load = nullptr;
    TheoraLibWExistsFn w_exists = nullptr;
    TheoraLibWDecodeSampleFn w_decodesample = nullptr;
    TheoraLibWNowSampleFn w_nowsample = nullptr;
    TheoraLibWTotalSampleFn w_totalsample = nullptr;
    TheoraLibWTotalTimeFn w_totaltime = nullptr;
    TheoraLibWInfoFn w_info = nullptr;
    TheoraLibWCommentFn w_comment = nullptr;
    // Number of entry points that resolved to null; open() succeeds only when this is zero, and
    // the fixtures assert on it before calling anything.
    int missing = 0;

    // Looks the symbol up in the loaded library and casts it to the pointer type of the slot it
    // fills, so each typedef from theoralib_api.h decides how the entry point is called. A failed
    // lookup leaves the slot null and counts it.
    template <typename Fn>
    void take(Fn* slot, const char* name) {
        *slot = reinterpret_cast<Fn>(zv::platform::library_symbol(library, name));
        if (*slot == nullptr) ++missing;
    }

    bool open() {
        int number = 0;
        std::string text;
        // The number and text receive load_library's error details; they are not read here, since
        // a null handle is all the fixtures check.
        library = zv::platform::load_library(zv::test::companion_dir() + "/" + ZV_THEORA_FILE, &number, &text);
        if (library == nullptr) return false;
        take(&m_create, THEORALIB_M_CREATE_SYMBOL);
        take(&m_free, THEORALIB_M_FREE_SYMBOL);
        take(&m_init, THEORALIB_M_INIT_SYMBOL);
        take(&m_load, THEORALIB_M_LOAD_SYMBOL);
        take(&m_exists, THEORALIB_M_EXISTS_SYMBOL);
        take(&m_decodeframe, THEORALIB_M_DECODEFRAME_SYMBOL);
        take(&m_setvrevers, THEORALIB_M_SETVREVERS_SYMBOL);
        take(&m_setdecodemode, THEORALIB_M_SETDECODEMODE_SYMBOL);
        take(&m_nowframe, THEORALIB_M_NOWFRAME_SYMBOL);
        take(&m_totalframe, THEORALIB_M_TOTALFRAME_SYMBOL);
        take(&m_totaltime, THEORALIB_M_TOTALTIME_SYMBOL);
        take(&m_info, THEORALIB_M_INFO_SYMBOL);
        take(&m_comment, THEORALIB_M_COMMENT_SYMBOL);
        take(&m_damaged, THEORALIB_M_DAMAGED_SYMBOL);
        take(&w_create, THEORALIB_W_CREATE_SYMBOL);
        take(&w_free, THEORALIB_W_FREE_SYMBOL);
        take(&w_init, THEORALIB_W_INIT_SYMBOL);
        take(&w_load, THEORALIB_W_LOAD_SYMBOL);
        take(&w_exists, THEORALIB_W_EXISTS_SYMBOL);
        take(&w_decodesample, THEORALIB_W_DECODESAMPLE_SYMBOL);
        take(&w_nowsample, THEORALIB_W_NOWSAMPLE_SYMBOL);
        take(&w_totalsample, THEORALIB_W_TOTALSAMPLE_SYMBOL);
        take(&w_totaltime, THEORALIB_W_TOTALTIME_SYMBOL);
        take(&w_info, THEORALIB_W_INFO_SYMBOL);
        take(&w_comment, THEORALIB_W_COMMENT_SYMBOL);
        // All twenty-five names must resolve; one missing symbol makes the whole table count as
        // unusable.
        return missing == 0;
    }
};

// Function-local statics make the first call load the library and resolve every entry point
// exactly once for the whole run; later calls return the same instance. The result of open() is
// not looked at here: fixtures read library and missing instead. Movie and Audio also call this in
// their member initialisers, so merely building one triggers the load.
TheoraApi& api() {
    static TheoraApi instance;
    static bool opened = instance.open();
    (void)opened;
    return instance;
}

// ---- The engine's side: the file in memory and a decode buffer -------------------------------

struct MemoryFile {
    Bytes bytes;
    bool read_outside = false;  // a read asked for bytes past the end
};

// Serves reads from the in-memory file and returns how many bytes it copied. A read that starts
// exactly at the end returns 0 without the flag, while one starting past the end sets
// read_outside. Example: 100 bytes, position 90, count 20: n = min(20, 10) = 10 bytes copied.
uint32_t memory_read(void* data, void* destination, uint64_t position, uint32_t count) {
    auto* file = static_cast<MemoryFile*>(data);
    if (position > file->bytes.size()) {
        file->read_outside = true;
        return 0;
    }
    // The subtraction cannot wrap, because position is at most the size after the check above.
    const uint64_t n = std::min<uint64_t>(count, file->bytes.size() - position);
    if (n > 0) std::memcpy(destination, file->bytes.data() + position, size_t(n));
    return uint32_t(n);
}

uint64_t memory_size(void* data) { return static_cast<MemoryFile*>(data)->bytes.size(); }

// The decode buffer as the engine keeps it: re-allocated on a size change, rows width * 4 bytes.
struct DecodeBuffer {
    // Starts as a 1 x 1 picture with one zeroed pixel, so pixel() and buffer_row() have memory to
    // point into before any size callback.
    int width = 1, height = 1;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(4, 0);
    int size_calls = 0;
    // A negative value is handed back to the library unchanged as a refusal and the buffer is left
    // alone; zero or more means the new size is accepted.
    int size_answer = 0;   // what size changed answers
    int rows_handed = 0;   // row pointer calls
    int rows_outside = 0;  // calls for a row outside the announced picture

    // Byte offset of a pixel in the BGRA buffer: (y * width + x) * 4. Example: width 64, pixel (2,
    // 1) lies at (64 + 2) * 4 = 264.
    uint8_t* pixel(int x, int y) { return pixels.data() + (size_t(y) * width + x) * 4; }
};

// Every call is counted, including refused ones; a row outside 0..height-1 gets a null pointer and
// is counted in rows_outside, which TearDown expects to stay zero.
void* buffer_row(void* frame_buffer, int row) {
    auto* b = static_cast<DecodeBuffer*>(frame_buffer);
    ++b->rows_handed;
    if (row < 0 || row >= b->height) {
        ++b->rows_outside;
        return nullptr;
    }
    return b->pixels.data() + size_t(row) * b->width * 4;
}

// Counted before the answer is chosen, so a refused size still shows as one call. An accepted size
// reallocates the buffer zeroed, at width * 4 bytes per row, exactly as the row callback indexes
// it.
int buffer_size_changed(void* frame_buffer, int width, int height) {
    auto* b = static_cast<DecodeBuffer*>(frame_buffer);
    ++b->size_calls;
    if (b->size_answer < 0) return b->size_answer;
    b->width = width;
    b->height = height;
    b->pixels.assign(size_t(width) * height * 4, 0);
    return 0;
}

// Owns one library movie handle: created when the object is built, freed when it goes out of
// scope. load() hands the same DecodeBuffer to both the row and the size callbacks, so the size
// change and the row pointers always refer to one buffer.
struct Movie {
    TheoraLibMovie* handle = api().m_create();
    ~Movie() { api().m_free(handle); }
    int load(MemoryFile* file, DecodeBuffer* buffer) {
        return api().m_load(handle, file, memory_read, memory_size, buffer, buffer_row, buffer_size_changed, 0);
    }
};

// Owns one library sound handle the same way; the sound is read through the memory callbacks alone
// and needs no picture buffer.
struct Audio {
    TheoraLibAudio* handle = api().w_create();
    ~Audio() { api().w_free(handle); }
    int load(MemoryFile* file) { return api().w_load(handle, file, memory_read, memory_size); }
};

// ---- Test movies, encoded here ---------------------------------------------------------------

struct Rgb {
    int r, g, b;
};

// Ten colours well inside what Y'CbCr holds, so no channel clips on the way back.
const Rgb COLOURS[10] = {{200, 40, 40},  {40, 180, 60},   {50, 60, 200},   {220, 200, 40}, {30, 190, 200},
                         {190, 60, 180}, {128, 128, 128}, {235, 235, 235}, {24, 24, 24},   {250, 140, 30}};

// Frame i: rows above `split` in COLOURS[i], the rest in COLOURS[(i + 5) % 10] or, with noise,
// random levels (which make packets too large for one page).
Rgb top_colour(int frame) { return COLOURS[frame % 10]; }
// The offset of five gives the bottom part a different colour from the top in every frame.
// Example: frame 3 has top COLOURS[3] = {220, 200, 40} and bottom COLOURS[8] = {24, 24, 24}.
Rgb bottom_colour(int frame) { return COLOURS[(frame + 5) % 10]; }

// One test movie. The aggregate initialisers in MOVIES and the fuzz seeds depend on the exact
// order of these fields.
struct MovieSpec {
    const char* name;
    int width, height;  // the picture
    int pic_x, pic_y;   // where it lies in the coded frame
    th_pixel_fmt format;
    int fps_num, fps_den;
    int frames;
    // Counted in picture rows from the top of the picture, not of the coded frame.
    int split;            // first row of the bottom part
    bool noise_below;     // the bottom part is noise
    int keyframe_every;   // 0: the encoder's choice
    bool page_per_frame;  // flush a page after each frame (else pages fill up)
    int channels;         // 0: no sound
    int rate;
    int samples;  // per channel
};

// Test names and failure messages show the case's name rather than its bytes.
void PrintTo(const MovieSpec& s, std::ostream* os) { *os << s.name; }

// Rounds to the nearest integer before clamping. Example: 262.4 becomes 262, which is clamped to
// 255; -3.6 becomes -4, which is clamped to 0.
uint8_t clamp_byte(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// Studio-range BT.601, in floating point.
void to_ycbcr(Rgb c, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    *y = clamp_byte(16 + 0.257 * c.r + 0.504 * c.g + 0.098 * c.b);
    *cb = clamp_byte(128 - 0.148 * c.r - 0.291 * c.g + 0.439 * c.b);
    *cr = clamp_byte(128 + 0.439 * c.r - 0.368 * c.g - 0.071 * c.b);
}

// An Ogg page's bytes in file order are its header followed by its body, so appending the two
// builds the file page by page.
void append_page(Bytes* out, const ogg_page& page) {
    out->insert(out->end(), page.header, page.header + page.header_len);
    out->insert(out->end(), page.body, page.body + page.body_len);
}

class VideoEncoder {
public:
    // The coded frame is the picture plus its offset, rounded up to whole 16-pixel macroblocks.
    // Example (region_422_keyframes): (8 + 40 + 15) & ~15 = 48 wide and (16 + 30 + 15) & ~15 = 48
    // high, holding a 40 x 30 picture at (8, 16).
    explicit VideoEncoder(const MovieSpec& s) : mSpec(s) {
        th_info info;
        th_info_init(&info);
        info.pic_width = uint32_t(s.width);
        info.pic_height = uint32_t(s.height);
        info.frame_width = uint32_t((s.pic_x + s.width + 15) & ~15);
        info.frame_height = uint32_t((s.pic_y + s.height + 15) & ~15);
        info.pic_x = uint32_t(s.pic_x);
        info.pic_y = uint32_t(s.pic_y);
        info.fps_numerator = uint32_t(s.fps_num);
        info.fps_denominator = uint32_t(s.fps_den);
        info.aspect_numerator = 1;
        info.aspect_denominator = 1;
        info.colorspace = TH_CS_UNSPECIFIED;
        info.pixel_fmt = s.format;
        // Top Theora quality with no bitrate target, so the encoder works by quality and the
        // colours come back close enough for the tolerance.
        info.quality = 63;
        info.target_bitrate = 0;
        mFrameW = int(info.frame_width);
        mFrameH = int(info.frame_height);
        // th_encode_alloc gives null for settings it rejects; ok() reports this, and encode_movie
        // returns an empty file.
        mEncoder = th_encode_alloc(&info);
        th_info_clear(&info);
        if (mEncoder != nullptr && s.keyframe_every > 0) {
            ogg_uint32_t every = uint32_t(s.keyframe_every);
            // Only set when the spec asks for it; otherwise the encoder picks where keyframes go.
            th_encode_ctl(mEncoder, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &every, sizeof every);
        }
        // Each stream in the file needs its own serial number; the audio encoder uses a different
        // one, so the two streams can share a file.
        ogg_stream_init(&mStream, 0x7a760001);
    }
    ~VideoEncoder() {
        if (mEncoder != nullptr) th_encode_free(mEncoder);
        ogg_stream_clear(&mStream);
    }
    // Only the encoder allocation is checked; the Ogg stream state is initialised either way.
    bool ok() const { return mEncoder != nullptr; }

    // The first header on a page of its own (it begins the stream); the others are queued.
    void headers(Bytes* first_page) {
        th_comment comment;
        th_comment_init(&comment);
        th_comment_add_tag(&comment, const_cast<char*>("TITLE"), const_cast<char*>("zv test movie"));
        ogg_packet packet;
        bool first = true;
        // th_encode_flushheader returns a positive value for each of the three Theora headers and
        // 0 when they are done. Only the first is flushed here, onto a page of its own; the
        // comment and setup headers stay queued until flush_headers.
        while (th_encode_flushheader(mEncoder, &comment, &packet) > 0) {
            ogg_stream_packetin(&mStream, &packet);
            if (first) {
                ogg_page page;
                while (ogg_stream_flush(&mStream, &page)) append_page(first_page, page);
                first = false;
            }
        }
        th_comment_clear(&comment);
    }
    // Puts the still-queued headers on their own pages, so the first frame's packet begins a fresh
    // page after all headers.
    void flush_headers(Bytes* out) {
        ogg_page page;
        while (ogg_stream_flush(&mStream, &page)) append_page(out, page);
    }

    // Paints the whole coded frame, including any border around the picture region, then encodes
    // it and appends whatever pages are ready. It must be called with index 0, 1, 2, ... in order,
    // since the last index ends the stream.
    void frame(int index, std::mt19937* noise, Bytes* out) {
        // Bit 0 of the pixel format clear means chroma is halved across, bit 1 clear means halved
        // down: TH_PF_420 halves both, TH_PF_422 only across, TH_PF_444 neither.
        const bool xdec = !(mSpec.format & 1), ydec = !(mSpec.format & 2);
        // Chroma planes follow the decimation. Example: a 64 x 48 frame in 4:2:0 has 32 x 24 Cb
        // and Cr planes.
        const int cw = xdec ? mFrameW / 2 : mFrameW, ch = ydec ? mFrameH / 2 : mFrameH;
        std::vector<uint8_t> y(size_t(mFrameW) * mFrameH), cb(size_t(cw) * ch), cr(size_t(cw) * ch);
        uint8_t ty, tcb, tcr, by, bcb, bcr;
        // Worked value: grey {128, 128, 128} gives Y = 16 + 0.859 * 128, which rounds to 126, and
        // Cb = Cr = 128, because each chroma row of coefficients sums to zero.
        to_ycbcr(top_colour(index), &ty, &tcb, &tcr);
        to_ycbcr(bottom_colour(index), &by, &bcb, &bcr);
        // Noise levels run from 16 to 235; the generator is shared and drawn in raster order, so a
        // fixed seed always gives the same movie bytes.
        auto grain = [&] { return uint8_t(16 + (*noise)() % 220); };
        for (int fy = 0; fy < mFrameH; ++fy) {
            // Measured from the picture's top, so frame rows above pic_y come out negative and are
            // painted in the top colour. Example: pic_y 16 and split 16 make frame rows 0..31 top
            // and rows 32 onward bottom.
            const bool top = fy - mSpec.pic_y < mSpec.split;
            for (int fx = 0; fx < mFrameW; ++fx)
                y[size_t(fy) * mFrameW + fx] = top ? ty : mSpec.noise_below ? grain() : by;
        }
        for (int cy = 0; cy < ch; ++cy) {
            // A chroma row is judged by the luma row it covers, which is twice its index when the
            // chroma is halved vertically.
            const bool top = (ydec ? cy * 2 : cy) - mSpec.pic_y < mSpec.split;
            for (int cx = 0; cx < cw; ++cx) {
                cb[size_t(cy) * cw + cx] = top ? tcb : mSpec.noise_below ? grain() : bcb;
                cr[size_t(cy) * cw + cx] = top ? tcr : mSpec.noise_below ? grain() : bcr;
            }
        }
        // Each plane is tightly packed, so its stride equals its width.
        th_ycbcr_buffer planes = {
            {mFrameW, mFrameH, mFrameW, y.data()}, {cw, ch, cw, cb.data()}, {cw, ch, cw, cr.data()}};
        th_encode_ycbcr_in(mEncoder, planes);
        ogg_packet packet;
        // The second argument is nonzero only for the last frame, which makes the encoder mark its
        // final packet as the end of the stream.
        while (th_encode_packetout(mEncoder, index + 1 == mSpec.frames, &packet) > 0)
            ogg_stream_packetin(&mStream, &packet);
        ogg_page page;
        // A flush forces out a page even when it is not full, giving a page per frame and closing
        // the file on the last frame. pageout emits only full pages and keeps the rest queued for
        // the next frame.
        if (mSpec.page_per_frame || index + 1 == mSpec.frames) {
            while (ogg_stream_flush(&mStream, &page)) append_page(out, page);
        } else {
            while (ogg_stream_pageout(&mStream, &page)) append_page(out, page);
        }
    }

private:
    // A copy of the spec, so the encoder does not depend on the caller's object living on.
    MovieSpec mSpec;
    th_enc_ctx* mEncoder = nullptr;
    // Left uninitialised here; the constructor's ogg_stream_init sets it up, and the destructor
    // clears it unconditionally.
    ogg_stream_state mStream;
    int mFrameW = 0, mFrameH = 0;
};

// A 440 Hz sine at a third of full scale, the same on every channel.
double tone(int sample, int rate) { return 0.33 * std::sin(2.0 * M_PI * 440.0 * sample / rate); }

class AudioEncoder {
public:
    // vorbis_encode_init_vbr returns 0 on success. On failure the DSP state, block and Ogg stream
    // are never initialised, which is why the destructor clears them only when mOk is set.
    explicit AudioEncoder(const MovieSpec& s) : mSpec(s) {
        vorbis_info_init(&mInfo);
        vorbis_comment_init(&mComment);
        mOk = vorbis_encode_init_vbr(&mInfo, s.channels, s.rate, 0.4f) == 0;
        if (!mOk) return;
        // Read back by the sound tests as "TITLE=zv test sound".
        vorbis_comment_add_tag(&mComment, "TITLE", "zv test sound");
        vorbis_analysis_init(&mDsp, &mInfo);
        vorbis_block_init(&mDsp, &mBlock);
        // A serial number distinct from the video stream's, so both streams can live in one file.
        ogg_stream_init(&mStream, 0x7a760002);
    }
    // The analysis objects are cleared only if they were created; comment and info were
    // initialised in every case and are cleared in every case.
    ~AudioEncoder() {
        if (mOk) {
            ogg_stream_clear(&mStream);
            vorbis_block_clear(&mBlock);
            vorbis_dsp_clear(&mDsp);
        }
        vorbis_comment_clear(&mComment);
        vorbis_info_clear(&mInfo);
    }
    bool ok() const { return mOk; }

    // Vorbis yields all three header packets at once. The identification header is flushed alone
    // as this stream's first page; the comment and codebook headers stay queued for flush_headers.
    void headers(Bytes* first_page) {
        ogg_packet head, comment, books;
        vorbis_analysis_headerout(&mDsp, &mComment, &head, &comment, &books);
        ogg_stream_packetin(&mStream, &head);
        ogg_page page;
        while (ogg_stream_flush(&mStream, &page)) append_page(first_page, page);
        ogg_stream_packetin(&mStream, &comment);
        ogg_stream_packetin(&mStream, &books);
    }
    void flush_headers(Bytes* out) {
        ogg_page page;
        while (ogg_stream_flush(&mStream, &page)) append_page(out, page);
    }

    // Samples up to `until` (per channel); at the end of the sound the stream is closed.
    void feed_until(int until, Bytes* out) {
        // The samples still owed per channel up to `until`, capped at the sound's length. Example
        // (44100 Hz, 30 fps): frame 5 asks for 5 * 44100 / 30 = 7350; with 5880 already fed, n =
        // 1470.
        const int n = std::min(until, mSpec.samples) - mDone;
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&mDsp, n);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < mSpec.channels; ++c) buffer[c][i] = float(tone(mDone + i, mSpec.rate));
            vorbis_analysis_wrote(&mDsp, n);
            mDone += n;
        }
        // Writing zero samples tells libvorbis the input has ended; mClosed makes sure this
        // happens only once, however often feed_until is called afterwards.
        if (mDone == mSpec.samples && !mClosed) {
            vorbis_analysis_wrote(&mDsp, 0);
            mClosed = true;
        }
        drain(out);
    }

private:
    // The standard libvorbis loop: each finished block is analysed and its packets go into the Ogg
    // stream. Once the input is closed everything is flushed, including the last short page;
    // before that only full pages leave.
    void drain(Bytes* out) {
        while (vorbis_analysis_blockout(&mDsp, &mBlock) == 1) {
            vorbis_analysis(&mBlock, nullptr);
            vorbis_bitrate_addblock(&mBlock);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&mDsp, &packet)) ogg_stream_packetin(&mStream, &packet);
        }
        ogg_page page;
        if (mClosed) {
            while (ogg_stream_flush(&mStream, &page)) append_page(out, page);
        } else {
            while (ogg_stream_pageout(&mStream, &page)) append_page(out, page);
        }
    }

    MovieSpec mSpec;
    // False when VBR setup failed; guards every use of the DSP, block and stream members.
    bool mOk = false;
    vorbis_info mInfo;
    vorbis_comment mComment;
    vorbis_dsp_state mDsp;
    vorbis_block mBlock;
    ogg_stream_state mStream;
    // Samples per channel already handed to the analysis.
    int mDone = 0;
    // Set once the end of the input has been signalled; afterwards drain flushes instead of
    // waiting for full pages.
    bool mClosed = false;
};

// The whole file: both first pages, the other headers, then each frame's page(s) after the sound
// up to its time.
Bytes encode_movie(const MovieSpec& s) {
    Bytes out;
    VideoEncoder video(s);
    if (!video.ok()) return out;
    // For a silent movie the sound encoder is built from an empty spec; its success or failure is
    // then never used, because `sound` is false.
    AudioEncoder audio(s.channels > 0 ? s : MovieSpec{});
    const bool sound = s.channels > 0 && audio.ok();
    // An empty result is what the callers check for when the encoder refuses a case.
    if (s.channels > 0 && !sound) return out;
    // Both streams' first pages come before any other page, then the remaining headers of both,
    // and only then data pages.
    video.headers(&out);
    if (sound) audio.headers(&out);
    video.flush_headers(&out);
    if (sound) audio.flush_headers(&out);
    std::mt19937 noise(7);
    for (int i = 0; i < s.frames; ++i) {
        // Before frame i's pages, sound is written up to that frame's start time, so the two
        // streams interleave by time. The 64-bit product avoids overflow. Example (24 fps, 22050
        // Hz): frame 3 feeds up to 3 * 22050 / 24 = 2756 samples.
        if (sound) audio.feed_until(int(int64_t(i) * s.rate * s.fps_den / s.fps_num), &out);
        video.frame(i, &noise, &out);
    }
    // Whatever sound is left after the last frame is written here, and the Vorbis stream is
    // closed.
    if (sound) audio.feed_until(s.samples, &out);
    return out;
}

// An Ogg file with a Vorbis stream only.
Bytes encode_sound_only(int channels, int rate, int samples) {
    // The zeroed spec has no picture fields; only the audio encoder reads it.
    MovieSpec s{};
    s.channels = channels;
    s.rate = rate;
    s.samples = samples;
    Bytes out;
    AudioEncoder audio(s);
    if (!audio.ok()) return out;
    audio.headers(&out);
    audio.flush_headers(&out);
    audio.feed_until(samples, &out);
    return out;
}

// ---- Checking pictures -----------------------------------------------------------------------

constexpr int TOLERANCE = 8;

// Every pixel of rows [from, to) is the colour within the tolerance, alpha 255. Reports the
// first difference.
::testing::AssertionResult rows_are(DecodeBuffer& b, int from, int to, Rgb c) {
    // The compared width is the one the size callback stored, which is the picture width. Bytes
    // are B, G, R, A, so p[2] is compared with red and p[0] with blue.
    for (int y = from; y < to; ++y)
        for (int x = 0; x < b.width; ++x) {
            const uint8_t* p = b.pixel(x, y);
            if (std::abs(p[2] - c.r) > TOLERANCE || std::abs(p[1] - c.g) > TOLERANCE ||
                std::abs(p[0] - c.b) > TOLERANCE || p[3] != 255)
                return ::testing::AssertionFailure()
                       << "pixel (" << x << "," << y << ") is B,G,R,A " << int(p[0]) << "," << int(p[1]) << ","
                       << int(p[2]) << "," << int(p[3]) << ", expected R,G,B " << c.r << "," << c.g << "," << c.b;
        }
    return ::testing::AssertionSuccess();
}

// The picture of frame i in a top-down buffer. Rows next to the split are left out: the loop
// filter smooths across it.
::testing::AssertionResult shows_frame(DecodeBuffer& b, const MovieSpec& s, int i) {
    // Rows split - 2 to split + 1 are skipped. Example: split 16 on a 48-row picture compares rows
    // 0..13 with the top colour and rows 18..47 with the bottom colour.
    auto top = rows_are(b, 0, s.split - 2, top_colour(i));
    if (!top) return top << " (top part of frame " << i << ")";
    // Noise rows have no single expected colour, so only the top part is judged.
    if (s.noise_below) return top;
    auto bottom = rows_are(b, s.split + 2, s.height, bottom_colour(i));
    if (!bottom) return bottom << " (bottom part of frame " << i << ")";
    return bottom;
}

// Field order: name, width, height, pic_x, pic_y, format, fps_num, fps_den, frames, split,
// noise_below, keyframe_every, page_per_frame, channels, rate, samples. The sample counts match
// the video length: 10 / 30 s * 44100 = 14700 and 10 / 24 s * 22050 = 9187.5, truncated to 9187.
const MovieSpec MOVIES[] = {
    // The engine's usual case: 30 fps, sound, pages as the muxer fills them.
    {"flat_420_sound", 64, 48, 0, 0, TH_PF_420, 30, 1, 10, 16, false, 0, false, 2, 44100, 14700},
    // A picture region inside a larger frame, 4:2:2, a keyframe every third frame.
    {"region_422_keyframes", 40, 30, 8, 16, TH_PF_422, 25, 2, 10, 16, false, 3, false, 0, 0, 0},
    // 4:4:4, one page per frame, mono sound.
    {"flat_444_pages", 48, 32, 0, 0, TH_PF_444, 24, 1, 10, 16, false, 0, true, 1, 22050, 9187},
    // Noise below the split: packets larger than a page can hold span several pages (continued
    // pages), a keyframe every fourth frame.
    {"noise_continued_pages", 256, 256, 0, 0, TH_PF_420, 30, 1, 10, 32, true, 4, false, 0, 0, 0},
};

// Each movie is encoded once for the whole run.
const Bytes& movie_bytes(const MovieSpec& spec) {
    // Keyed by the spec's name, so names must be unique. References returned earlier stay valid
    // because inserting into a std::map never moves existing elements.
    static std::map<std::string, Bytes> encoded;
    auto found = encoded.find(spec.name);
    if (found == encoded.end()) found = encoded.emplace(spec.name, encode_movie(spec)).first;
    return found->second;
}

class MovieCase : public ::testing::TestWithParam<MovieSpec> {
protected:
    // A failed ASSERT in SetUp skips the test body, so no test calls through a null entry point.
    void SetUp() override {
        ASSERT_NE(api().library, nullptr) << "cannot load " << zv::test::companion_dir() << "/" << ZV_THEORA_FILE;
        ASSERT_EQ(api().missing, 0) << "entry points missing from " << ZV_THEORA_FILE;
        // Each test gets its own copy of the cached bytes, so read_outside and any changes stay
        // local to that test.
        file.bytes = movie_bytes(GetParam());
        ASSERT_FALSE(file.bytes.empty()) << "the encoder refused the case";
    }
    // Runs after every parameterised test: no read may start past the end of the file, and no row
    // outside the announced picture may be asked for.
    void TearDown() override {
        EXPECT_FALSE(file.read_outside);
        EXPECT_EQ(buffer.rows_outside, 0);
    }

    MemoryFile file;
    DecodeBuffer buffer;
};

// Loading must report the picture size through the callback exactly once and ask for no rows.
// Before any decode, nowframe is -1; the info, the frame count and the single comment tag must
// match what was encoded.
TEST_P(MovieCase, LoadsAndAnnouncesTheSizeBeforeAnyRow) {
    const MovieSpec& s = GetParam();
    Movie movie;
    ASSERT_NE(movie.handle, nullptr);
    EXPECT_EQ(api().m_exists(movie.handle), 0);
    EXPECT_EQ(api().m_setvrevers(movie.handle, 1), 1);
    ASSERT_EQ(movie.load(&file, &buffer), THEORALIB_OK);
    EXPECT_EQ(api().m_exists(movie.handle), 1);
    EXPECT_EQ(buffer.size_calls, 1);
    EXPECT_EQ(buffer.width, s.width);
    EXPECT_EQ(buffer.height, s.height);
    EXPECT_EQ(buffer.rows_handed, 0);
    EXPECT_EQ(api().m_nowframe(movie.handle), -1);
    EXPECT_EQ(api().m_totalframe(movie.handle), s.frames);
    int w = 0, h = 0, num = 0, den = 0;
    ASSERT_EQ(api().m_info(movie.handle, &w, &h, &num, &den), 1);
    EXPECT_EQ(w, s.width);
    EXPECT_EQ(h, s.height);
    EXPECT_EQ(num, s.fps_num);
    EXPECT_EQ(den, s.fps_den);
    ASSERT_NE(api().m_comment(movie.handle, -1), nullptr);
    EXPECT_STREQ(api().m_comment(movie.handle, 0), "TITLE=zv test movie");
    EXPECT_EQ(api().m_comment(movie.handle, 1), nullptr);
}

// Clearing the buffer before each decode keeps the previous picture from passing the check. Each
// delivery must ask for exactly one row per picture row.
TEST_P(MovieCase, DecodesEveryFrameInOrder) {
    const MovieSpec& s = GetParam();
    Movie movie;
    api().m_setvrevers(movie.handle, 1);
    ASSERT_EQ(movie.load(&file, &buffer), THEORALIB_OK);
    for (int i = 0; i < s.frames; ++i) {
        std::fill(buffer.pixels.begin(), buffer.pixels.end(), 0);
        const int before = buffer.rows_handed;
        ASSERT_EQ(api().m_decodeframe(movie.handle, i), 1) << "frame " << i;
        EXPECT_EQ(buffer.rows_handed - before, s.height);
        EXPECT_TRUE(shows_frame(buffer, s, i));
        EXPECT_EQ(api().m_nowframe(movie.handle), i);
    }
}

// The order mixes backward seeks, a repeat of the same frame, single steps and jumps across
// keyframes; each result must show the requested frame and become the current frame.
TEST_P(MovieCase, SeeksBackAndJumpsAhead) {
    const MovieSpec& s = GetParam();
    Movie movie;
    api().m_setvrevers(movie.handle, 1);
    ASSERT_EQ(movie.load(&file, &buffer), THEORALIB_OK);
    for (int i : {9, 2, 2, 7, 0, 5, 6, 1, 9, 8, 3, 4}) {
        std::fill(buffer.pixels.begin(), buffer.pixels.end(), 0);
        ASSERT_EQ(api().m_decodeframe(movie.handle, i), 1) << "frame " << i;
        EXPECT_TRUE(shows_frame(buffer, s, i));
        EXPECT_EQ(api().m_nowframe(movie.handle), i);
    }
}

// Frames past the end, negative frames and the int extremes must all return 0, ask for no rows,
// and leave the current frame at 4, the last one decoded.
TEST_P(MovieCase, FramesOutsideTheMovieGiveZeroAndWriteNothing) {
    const MovieSpec& s = GetParam();
    Movie movie;
    EXPECT_EQ(api().m_decodeframe(movie.handle, 0), 0);  // nothing loaded yet
    ASSERT_EQ(movie.load(&file, &buffer), THEORALIB_OK);
    ASSERT_EQ(api().m_decodeframe(movie.handle, 4), 1);
    const int rows = buffer.rows_handed;
    for (int f : {s.frames, s.frames + 1, 1350, -1, INT32_MIN, INT32_MAX})
        EXPECT_EQ(api().m_decodeframe(movie.handle, f), 0) << "frame " << f;
    EXPECT_EQ(buffer.rows_handed, rows);
    EXPECT_EQ(api().m_nowframe(movie.handle), 4);
}

// Without m_setvrevers, rows arrive bottom-up.
TEST_P(MovieCase, BottomUpRowsByDefault) {
    const MovieSpec& s = GetParam();
    Movie movie;
    ASSERT_EQ(movie.load(&file, &buffer), THEORALIB_OK);
    ASSERT_EQ(api().m_decodeframe(movie.handle, 3), 1);
    // Row 0 of the buffer is the bottom picture row.
    if (!s.noise_below) {
        // Example (flat_420_sound, height 48, split 16): buffer rows 0..29 hold the bottom colour
        // and rows 34..47 the top colour, with the split at buffer row 32 skipped on either side.
        EXPECT_TRUE(rows_are(buffer, 0, s.height - s.split - 2, bottom_colour(3)));
    }
    EXPECT_TRUE(rows_are(buffer, s.height - s.split + 2, s.height, top_colour(3)));
    // Switching takes effect with the next delivery, the same frame included.
    EXPECT_EQ(api().m_setvrevers(movie.handle, 7), 1);
    ASSERT_EQ(api().m_decodeframe(movie.handle, 3), 1);
    EXPECT_TRUE(shows_frame(buffer, s, 3));
}

// A negative mode before loading answers 0. After loading, asking for 1000 must give a level above
// 0 and below 1000; the colours must survive that level, and asking for 0 must answer 0.
TEST_P(MovieCase, PostProcessingKeepsTheColours) {
    const MovieSpec& s = GetParam();
    Movie movie;
    api().m_setvrevers(movie.handle, 1);
    EXPECT_EQ(api().m_setdecodemode(movie.handle, -5), 0);
    ASSERT_EQ(movie.load(&file, &buffer), THEORALIB_OK);
    const int level = api().m_setdecodemode(movie.handle, 1000);
    EXPECT_GT(level, 0);
    EXPECT_LT(level, 1000);
    for (int i : {0, 6, 2}) {
        ASSERT_EQ(api().m_decodeframe(movie.handle, i), 1);
        EXPECT_TRUE(shows_frame(buffer, s, i));
    }
    EXPECT_EQ(api().m_setdecodemode(movie.handle, 0), 0);
}

// The sound reader gets the same movie file. A movie without sound must fail to load as sound and
// give empty answers, with -1 from decodesample.
TEST_P(MovieCase, SoundStream) {
    const MovieSpec& s = GetParam();
    Audio audio;
    ASSERT_NE(audio.handle, nullptr);
    if (s.channels == 0) {
        EXPECT_EQ(audio.load(&file), THEORALIB_FAILED);
        EXPECT_EQ(api().w_exists(audio.handle), 0);
        EXPECT_EQ(api().w_totalsample(audio.handle), 0);
        int16_t sample[2];
        EXPECT_EQ(api().w_decodesample(audio.handle, sample, 1), -1);
        return;
    }
    ASSERT_EQ(audio.load(&file), THEORALIB_OK);
    EXPECT_EQ(api().w_exists(audio.handle), 1);
    int channels = 0, rate = 0;
    ASSERT_EQ(api().w_info(audio.handle, &channels, &rate), 1);
    EXPECT_EQ(channels, s.channels);
    EXPECT_EQ(rate, s.rate);
    EXPECT_EQ(api().w_totalsample(audio.handle), s.samples);
    // Whole milliseconds, truncated. Example: 14700 * 1000 / 44100 = 333.3, checked as 333.
    EXPECT_EQ(api().w_totaltime(audio.handle), int(int64_t(s.samples) * 1000 / s.rate));
    EXPECT_STREQ(api().w_comment(audio.handle, 0), "TITLE=zv test sound");
    EXPECT_EQ(api().w_comment(audio.handle, 1), nullptr);
    EXPECT_EQ(api().w_nowsample(audio.handle), 0);

    // Decoded in uneven pieces: the samples add up to the length and carry the tone.
    std::vector<int16_t> all;
    // Room for 1000 sample frames while only 777 are asked for at a time, so the pieces are uneven
    // and end on an odd remainder.
    std::vector<int16_t> piece(size_t(1000) * channels);
    // Stops on the first call that delivers nothing, or on an error.
    for (int got; (got = api().w_decodesample(audio.handle, piece.data(), 777)) > 0;)
        all.insert(all.end(), piece.begin(), piece.begin() + ptrdiff_t(got) * channels);
    ASSERT_EQ(all.size(), size_t(s.samples) * channels);
    EXPECT_EQ(api().w_nowsample(audio.handle), s.samples);
    double sum = 0, expected = 0;
    // Compares the RMS of the first channel with the RMS of the encoded tone scaled to 16-bit full
    // scale: 0.33 * 32767 is about 10813, so the expected RMS is about 7646, allowed within 10%.
    for (int i = 0; i < s.samples; ++i) {
        sum += double(all[size_t(i) * channels]) * all[size_t(i) * channels];
        expected += std::pow(tone(i, s.rate) * 32767, 2);
    }
    EXPECT_NEAR(std::sqrt(sum / s.samples), std::sqrt(expected / s.samples), 0.1 * std::sqrt(expected / s.samples));
    // Past the end the answer is 0, which is different from the -1 given when nothing is loaded.
    EXPECT_EQ(api().w_decodesample(audio.handle, piece.data(), 10), 0);
}

// Cases are named after spec.name, which therefore has to be a valid test-name identifier.
INSTANTIATE_TEST_SUITE_P(Movies, MovieCase, ::testing::ValuesIn(MOVIES),
                         [](const ::testing::TestParamInfo<MovieSpec>& info) { return info.param.name; });

// ---- Times and the sound's position against the picture --------------------------------------

class TheoraLib : public ::testing::Test {
protected:
    // Same guard as MovieCase::SetUp, for tests that are not parameterised.
    void SetUp() override {
        ASSERT_NE(api().library, nullptr);
        ASSERT_EQ(api().missing, 0);
    }
};

// Pages whose first packet continues from the page before.
int continued_pages(const Bytes& file) {
    // Walks the file page by page: 27 fixed header bytes, the segment count at byte 26, the lacing
    // table, then a body whose length is the sum of the lacing values. Bit 0 of byte 5 marks a
    // continued packet. It returns -1 as soon as a page does not start with "OggS". Example:
    // lacing 255, 255, 10 gives a 520-byte body, and the next page begins at at + 27 + 3 + 520.
    int count = 0;
    for (size_t at = 0; at + 27 <= file.size();) {
        if (std::memcmp(&file[at], "OggS", 4) != 0) return -1;
        const size_t segments = file[at + 26];
        size_t body = 0;
        // The bound keeps a cut-off lacing table from being read past the file's end.
        for (size_t i = 0; i < segments && at + 27 + i < file.size(); ++i) body += file[at + 27 + i];
        if (file[at + 5] & 1) ++count;
        at += 27 + segments + body;
    }
    return count;
}

// The noise movie really exercises packets that cross pages; the others do not need to.
TEST_F(TheoraLib, NoiseMovieHasContinuedPages) { EXPECT_GT(continued_pages(movie_bytes(MOVIES[3])), 3); }

// The expected times are truncated to whole milliseconds: 10/30 s gives 333, 10 * 2 / 25 s gives
// 800, 10/24 s gives 416, and 9187 samples at 22050 Hz (416.6 ms) also give 416.
TEST_F(TheoraLib, TotalTimesInMilliseconds) {
    struct Case {
        int index;  // into MOVIES
        int video_ms, sound_ms;
    } cases[] = {
        {0, 333, 333},  // 10 frames at 30 fps; 14700 samples at 44100 Hz
        {1, 800, 0},    // 10 frames at 12.5 fps; no sound
        {2, 416, 416},  // 10 frames at 24 fps; 9187 samples at 22050 Hz
    };
    for (const Case& c : cases) {
        MemoryFile file{movie_bytes(MOVIES[c.index])};
        DecodeBuffer buffer;
        Movie movie;
        Audio audio;
        ASSERT_EQ(movie.load(&file, &buffer), THEORALIB_OK) << MOVIES[c.index].name;
        // The result is ignored because MOVIES[1] has no sound; its total time must then read 0.
        audio.load(&file);
        EXPECT_EQ(api().m_totaltime(movie.handle), c.video_ms) << MOVIES[c.index].name;
        EXPECT_EQ(api().w_totaltime(audio.handle), c.sound_ms) << MOVIES[c.index].name;
    }
}

// The colour conversion's vector form writes the reference's bytes: every start parity, widths
// around the sixteen-pixel step, both chroma widths, and samples at the extremes (where the
// clamping and the products' range matter).
TEST(YCbCrRows, VectorRowsEqualTheScalarReference) {
    // Even rounds draw only from the extreme values and odd rounds draw any byte. Each width is
    // tried with every start parity x0 from 0 to 3 and both chroma layouts, and the 96-byte rows
    // cover x0 + width up to 67.
    std::mt19937 rng(7);
    std::vector<uint8_t> y(96), cb(96), cr(96);
    const uint8_t extremes[] = {0, 1, 15, 16, 127, 128, 129, 235, 240, 254, 255};
    for (int round = 0; round < 40; ++round) {
        for (size_t i = 0; i < y.size(); ++i) {
            const bool edge = round % 2 == 0;
            y[i] = edge ? extremes[rng() % std::size(extremes)] : uint8_t(rng());
            cb[i] = edge ? extremes[rng() % std::size(extremes)] : uint8_t(rng());
            cr[i] = edge ? extremes[rng() % std::size(extremes)] : uint8_t(rng());
        }
        for (int xdec = 0; xdec <= 1; ++xdec)
            for (int x0 = 0; x0 < 4; ++x0)
                for (int width : {0, 1, 15, 16, 17, 31, 33, 47, 64}) {
                    // Both outputs start as the same 0xAB bytes, with four spare bytes after width
                    // * 4, so a write past the row that only one version makes also shows up as a
                    // difference.
                    std::vector<uint8_t> fast(size_t(width) * 4 + 4, 0xAB), slow(fast);
                    zv::ycbcr::convert_row(y.data() + x0, cb.data(), cr.data(), x0, xdec, width, fast.data());
                    zv::ycbcr::convert_row_scalar(y.data() + x0, cb.data(), cr.data(), x0, xdec, width, slow.data());
                    ASSERT_EQ(fast, slow) << "xdec " << xdec << " x0 " << x0 << " width " << width;
                }
    }
    // The reference itself: studio-range black and white, and BT.601's pure red and blue.
    const struct {
        // Output order is B, G, R, matching the BGRA buffer. Example: (81, 90, 240) must give pure
        // red, b = 0, g = 0, r = 255, with alpha 255.
        uint8_t y, cb, cr, b, g, r;
    } cases[] = {
        {16, 128, 128, 0, 0, 0},
        {235, 128, 128, 255, 255, 255},
        {81, 90, 240, 0, 0, 255},
        {41, 240, 110, 255, 0, 0},
    };
    for (const auto& c : cases) {
        uint8_t out[4];
        zv::ycbcr::convert_pixel(c.y, c.cb, c.cr, out);
        EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{c.b, c.g, c.r, 255}))
            << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
    }
}

// The sound's position follows the movie decoded from the same MemoryFile: frame * 44100 / 30 =
// frame * 1470, so frame 5 gives 7350, frame 9 gives 13230 and frame 2 gives 2940.
TEST_F(TheoraLib, NowSampleFollowsTheDecodedFrame) {
    MemoryFile file{movie_bytes(MOVIES[0])};  // 30 fps, 44100 Hz
    DecodeBuffer buffer;
    Movie movie;
    Audio audio;
    ASSERT_EQ(movie.load(&file, &buffer), THEORALIB_OK);
    ASSERT_EQ(audio.load(&file), THEORALIB_OK);
    EXPECT_EQ(api().w_nowsample(audio.handle), 0);  // no frame decoded yet
    struct Step {
        int frame;
        int64_t sample;
    } steps[] = {{0, 0}, {5, 7350}, {9, 13230}, {2, 2940}};
    for (const Step& s : steps) {
        ASSERT_EQ(api().m_decodeframe(movie.handle, s.frame), 1);
        EXPECT_EQ(api().w_nowsample(audio.handle), s.sample) << "frame " << s.frame;
    }
    // Another copy of the file is another movie: its sound stands where its own decoding does.
    MemoryFile other{file.bytes};
    Audio unrelated;
    ASSERT_EQ(unrelated.load(&other), THEORALIB_OK);
    EXPECT_EQ(api().w_nowsample(unrelated.handle), 0);
    // Once the movie is gone the position is the sound's own again.
    api().m_init(movie.handle);
    EXPECT_EQ(api().w_nowsample(audio.handle), 0);
}

// m_init must empty the movie and put the row order back to its default. With null out-pointers
// m_info answers 0 and leaves w untouched at -7.
TEST_F(TheoraLib, InitEmptiesAndResetsTheSettings) {
    MemoryFile file{movie_bytes(MOVIES[0])};
    DecodeBuffer buffer;
    Movie movie;
    api().m_setvrevers(movie.handle, 1);
    ASSERT_EQ(movie.load(&file, &buffer), THEORALIB_OK);
    ASSERT_EQ(api().m_decodeframe(movie.handle, 1), 1);
    EXPECT_EQ(api().m_init(movie.handle), 1);
    EXPECT_EQ(api().m_exists(movie.handle), 0);
    EXPECT_EQ(api().m_totalframe(movie.handle), 0);
    EXPECT_EQ(api().m_nowframe(movie.handle), -1);
    EXPECT_EQ(api().m_decodeframe(movie.handle, 1), 0);
    EXPECT_EQ(api().m_comment(movie.handle, -1), nullptr);
    int w = -7;
    EXPECT_EQ(api().m_info(movie.handle, &w, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(w, -7);
    // Loaded again, rows come bottom-up: the setting went back to its default.
    ASSERT_EQ(movie.load(&file, &buffer), THEORALIB_OK);
    ASSERT_EQ(api().m_decodeframe(movie.handle, 3), 1);
    // Bottom-up again: rows 0..29 (48 - 16 - 2) hold the bottom colour of frame 3.
    EXPECT_TRUE(rows_are(buffer, 0, 30, bottom_colour(3)));
}

// A null handle or a missing read, size or row callback is refused as THEORALIB_BAD_ARGUMENT
// before the size callback is ever called.
TEST_F(TheoraLib, NullHandlesAndMissingCallbacks) {
    MemoryFile file{movie_bytes(MOVIES[0])};
    DecodeBuffer buffer;
    EXPECT_EQ(api().m_load(nullptr, &file, memory_read, memory_size, &buffer, buffer_row, buffer_size_changed, 0),
              THEORALIB_BAD_ARGUMENT);
    EXPECT_EQ(api().w_load(nullptr, &file, memory_read, memory_size), THEORALIB_BAD_ARGUMENT);
    Movie movie;
    EXPECT_EQ(api().m_load(movie.handle, &file, nullptr, memory_size, &buffer, buffer_row, buffer_size_changed, 0),
              THEORALIB_BAD_ARGUMENT);
    EXPECT_EQ(api().m_load(movie.handle, &file, memory_read, nullptr, &buffer, buffer_row, buffer_size_changed, 0),
              THEORALIB_BAD_ARGUMENT);
    EXPECT_EQ(api().m_load(movie.handle, &file, memory_read, memory_size, &buffer, nullptr, buffer_size_changed, 0),
              THEORALIB_BAD_ARGUMENT);
    EXPECT_EQ(buffer.size_calls, 0);
    // Without a size callback the movie still plays into a buffer the engine sized itself.
    buffer_size_changed(&buffer, 64, 48);
    ASSERT_EQ(api().m_load(movie.handle, &file, memory_read, memory_size, &buffer, buffer_row, nullptr, 0),
              THEORALIB_OK);
    EXPECT_EQ(api().m_decodeframe(movie.handle, 0), 1);
    Audio audio;
    EXPECT_EQ(api().w_load(audio.handle, &file, nullptr, memory_size), THEORALIB_BAD_ARGUMENT);
    EXPECT_EQ(api().w_decodesample(audio.handle, nullptr, 10), -1);

    // Freeing a null handle must return normally; every query on null gives its empty answer.
    api().m_free(nullptr);
    api().w_free(nullptr);
    EXPECT_EQ(api().m_init(nullptr), 0);
    EXPECT_EQ(api().w_init(nullptr), 0);
    EXPECT_EQ(api().m_exists(nullptr), 0);
    EXPECT_EQ(api().m_decodeframe(nullptr, 0), 0);
    EXPECT_EQ(api().m_nowframe(nullptr), -1);
    EXPECT_EQ(api().m_totalframe(nullptr), 0);
    EXPECT_EQ(api().w_nowsample(nullptr), 0);
    EXPECT_EQ(api().w_info(nullptr, nullptr, nullptr), 0);
}

// The callback answers -1, so the load must end THEORALIB_REFUSED after exactly one size call,
// leaving nothing loaded and no rows asked for.
TEST_F(TheoraLib, RefusedSizeChangeFailsTheLoad) {
    MemoryFile file{movie_bytes(MOVIES[0])};
    DecodeBuffer buffer;
    buffer.size_answer = -1;
    Movie movie;
    EXPECT_EQ(movie.load(&file, &buffer), THEORALIB_REFUSED);
    EXPECT_EQ(buffer.size_calls, 1);
    EXPECT_EQ(api().m_exists(movie.handle), 0);
    EXPECT_EQ(api().m_decodeframe(movie.handle, 0), 0);
    EXPECT_EQ(buffer.rows_handed, 0);
}

// A file with only a Vorbis stream: no movie and no size call, but the sound loads with its 4410
// samples (0.1 s at 44100 Hz).
TEST_F(TheoraLib, SoundOnlyFileHasNoMovie) {
    MemoryFile file{encode_sound_only(2, 44100, 4410)};
    ASSERT_FALSE(file.bytes.empty());
    DecodeBuffer buffer;
    Movie movie;
    EXPECT_EQ(movie.load(&file, &buffer), THEORALIB_FAILED);
    EXPECT_EQ(buffer.size_calls, 0);
    Audio audio;
    ASSERT_EQ(audio.load(&file), THEORALIB_OK);
    EXPECT_EQ(api().w_totalsample(audio.handle), 4410);
}

// ---- Damaged files -----------------------------------------------------------------------------

// The Ogg page checksum: CRC-32, polynomial 0x04C11DB7, no reflection, initial value 0.
uint32_t ogg_crc(const uint8_t* p, size_t n) {
    // Bytes are fed in most significant bit first. The caller zeroes the checksum field before
    // running this over the whole page.
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t(p[i]) << 24;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Rewrites bytes of the first page's body (the Theora info header) and fixes its checksum.
Bytes patch_info_header(Bytes file, size_t at, std::initializer_list<uint8_t> values) {
    // Header length is 27 plus the segment count at byte 26, and the body length is the sum of the
    // lacing values. `at` is an offset into the first page's body.
    const size_t header = 27 + size_t(file[26]);
    size_t body = 0;
    for (size_t i = 0; i < file[26]; ++i) body += file[27 + i];
    size_t k = header + at;
    for (uint8_t v : values) file[k++] = v;
    // The checksum field, bytes 22..25, must be zero while the checksum is computed; the result is
    // then stored there least significant byte first.
    std::fill(file.begin() + 22, file.begin() + 26, 0);
    const uint32_t crc = ogg_crc(file.data(), header + body);
    for (int i = 0; i < 4; ++i) file[22 + size_t(i)] = uint8_t(crc >> (8 * i));
    return file;
}

// Seeded, so the same "random" file is tested on every run.
Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    Bytes b(n);
    for (auto& v : b) v = uint8_t(g());
    return b;
}

// Never longer than the input: n beyond the size keeps the whole file.
Bytes first_bytes(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + ptrdiff_t(std::min(n, b.size()))); }

TEST_F(TheoraLib, DamagedFilesFailToLoad) {
    const Bytes good = movie_bytes(MOVIES[0]);
    ASSERT_GT(good.size(), 200u);
    // Info header bytes: 0 type, 1..6 "theora", 7..9 version, 10..11 width in macroblocks,
    // 12..13 height in macroblocks, 14..16 picture width, 17..19 picture height, 20 x, 21 y,
    // 22..25 frame rate numerator, 26..29 denominator.
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"random bytes", random_bytes(5000, 1)},
        {"capture pattern only", Bytes{'O', 'g', 'g', 'S'}},
        {"first page only", first_bytes(good, 27 + good[26] + 42)},
        {"cut in the headers", first_bytes(good, 300)},
        {"frame 8208 wide", patch_info_header(good, 10, {0x02, 0x01})},
        {"frame 8208 high", patch_info_header(good, 12, {0x02, 0x01})},
        {"zero frame rate", patch_info_header(good, 22, {0, 0, 0, 0})},
        {"zero frame rate denominator", patch_info_header(good, 26, {0, 0, 0, 0})},
        {"empty picture", patch_info_header(good, 14, {0, 0, 0})},
        {"not theora", patch_info_header(good, 1, {'x'})},
    };
    for (const Case& c : cases) {
        MemoryFile file{c.bytes};
        DecodeBuffer buffer;
        Movie movie;
        // Every damaged input must end as THEORALIB_FAILED with no size call and no read past the
        // end; m_damaged stays 0 because nothing was loaded.
        EXPECT_EQ(movie.load(&file, &buffer), THEORALIB_FAILED) << c.name;
        EXPECT_EQ(api().m_exists(movie.handle), 0) << c.name;
        EXPECT_EQ(api().m_totalframe(movie.handle), 0) << c.name;
        EXPECT_EQ(api().m_decodeframe(movie.handle, 0), 0) << c.name;
        EXPECT_EQ(api().m_damaged(movie.handle), 0) << c.name;  // nothing loaded
        EXPECT_EQ(buffer.size_calls, 0) << c.name;
        EXPECT_FALSE(file.read_outside) << c.name;
    }
}

// The fixture's header patch itself is sound: an unchanged value still loads.
TEST_F(TheoraLib, PatchedButValidHeaderLoads) {
    const Bytes good = movie_bytes(MOVIES[0]);
    // Writing back the value the file already holds, with a new checksum, must still load; this
    // shows the patch itself is accepted.
    MemoryFile file{patch_info_header(good, 10, {0x00, 0x04})};  // 4 macroblocks = 64, as encoded
    DecodeBuffer buffer;
    Movie movie;
    EXPECT_EQ(movie.load(&file, &buffer), THEORALIB_OK);
}

// The first 60% of the noise movie must load with at least one frame and fewer than all ten; each
// frame it reports is decoded, last first, and the next one must fail.
TEST_F(TheoraLib, CutFileKeepsTheFramesItHolds) {
    MovieSpec spec = MOVIES[3];  // large packets over several pages
    const Bytes& good = movie_bytes(spec);
    MemoryFile file{first_bytes(good, good.size() * 6 / 10)};
    DecodeBuffer buffer;
    Movie movie;
    api().m_setvrevers(movie.handle, 1);
    ASSERT_EQ(movie.load(&file, &buffer), THEORALIB_OK);
    const int total = api().m_totalframe(movie.handle);
    EXPECT_GE(total, 1);
    EXPECT_LT(total, spec.frames);
    for (int i = total - 1; i >= 0; --i) {
        ASSERT_EQ(api().m_decodeframe(movie.handle, i), 1) << "frame " << i;
        EXPECT_TRUE(shows_frame(buffer, spec, i));
    }
    EXPECT_EQ(api().m_decodeframe(movie.handle, total), 0);
    EXPECT_FALSE(file.read_outside);
}

// A movie damaged past its headers loads and plays the frames it has, and says it is damaged; an
// intact one does not.
TEST_F(TheoraLib, DamageAfterTheHeadersIsReported) {
    const Bytes& good = movie_bytes(MOVIES[3]);  // large packets over several pages, no sound
    // Page positions and sizes come from the helper; the page three-quarters of the way in is the
    // one damaged in each case.
    const auto pages = zv::test::ogg_pages(good);
    ASSERT_GE(pages.size(), 8u);
    const size_t late = pages[pages.size() * 3 / 4].at, late_size = pages[pages.size() * 3 / 4].size;
    Bytes trailing = good;
    trailing.insert(trailing.end(), {0, 1, 2, 3});
    Bytes scrambled = good;
    // The 20 bytes from 40 to 20 before that page's end are XORed, which changes every one of
    // them.
    for (size_t i = late + late_size - 40; i < late + late_size - 20; ++i) scrambled[i] ^= 0x5A;
    Bytes missing = good;
    missing.erase(missing.begin() + ptrdiff_t(late), missing.begin() + ptrdiff_t(late + late_size));
    struct Case {
        const char* name;
        Bytes bytes;
        int damaged;
    } cases[] = {
        {"cut in a page", first_bytes(good, late + late_size / 2), 1},
        {"cut between pages", first_bytes(good, late), 1},
        {"bytes after the end", trailing, 1},
        {"a page scrambled", scrambled, 1},
        {"a page missing", missing, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile file{c.bytes};
        DecodeBuffer buffer;
        Movie movie;
        // Each damaged file must still load, report damage, and decode frame 0; after m_init the
        // flag goes back to 0.
        ASSERT_EQ(movie.load(&file, &buffer), THEORALIB_OK);
        EXPECT_EQ(api().m_damaged(movie.handle), c.damaged);
        EXPECT_GE(api().m_totalframe(movie.handle), 1);
        EXPECT_EQ(api().m_decodeframe(movie.handle, 0), 1);
        EXPECT_FALSE(file.read_outside);
        EXPECT_EQ(api().m_init(movie.handle), 1);
        EXPECT_EQ(api().m_damaged(movie.handle), 0);  // nothing loaded any more
    }
    // Every intact test movie must load with the damage flag at 0.
    for (const MovieSpec& spec : MOVIES) {
        MemoryFile file{movie_bytes(spec)};
        DecodeBuffer buffer;
        Movie movie;
        ASSERT_EQ(movie.load(&file, &buffer), THEORALIB_OK) << spec.name;
        EXPECT_EQ(api().m_damaged(movie.handle), 0) << spec.name;
    }
    EXPECT_EQ(api().m_damaged(nullptr), 0);
}

// Twenty seeds, each damaging six bytes from offset 200 onward. The XOR value is 1..255, so every
// chosen byte really changes.
TEST_F(TheoraLib, DamagedDataNeverReadsOutside) {
    const Bytes good = movie_bytes(MOVIES[0]);
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        MemoryFile file{good};
        std::mt19937 g(seed);
        // Damage a few bytes past the headers (pages, lacing values, packet data).
        for (int k = 0; k < 6; ++k) file.bytes[200 + g() % (file.bytes.size() - 200)] ^= uint8_t(1 + g() % 255);
        DecodeBuffer buffer;
        Movie movie;
        Audio audio;
        const int loaded = movie.load(&file, &buffer);
        // Damage may stop the load, but only as THEORALIB_FAILED; decode calls may answer only 0
        // or 1.
        ASSERT_TRUE(loaded == THEORALIB_OK || loaded == THEORALIB_FAILED) << "seed " << seed;
        for (int f : {0, 9, 3, 4, 0}) {
            const int r = api().m_decodeframe(movie.handle, f);
            EXPECT_TRUE(r == 0 || r == 1);
        }
        if (audio.load(&file) == THEORALIB_OK) {
            // 4096 stereo sample frames per call; 14700 samples need about four calls, so reaching
            // 1000 rounds means decoding never stops.
            std::vector<int16_t> pcm(4096 * 2);
            // The decoding comes to an end (the sound is 14700 samples long).
            int rounds = 0;
            while (rounds < 1000 && api().w_decodesample(audio.handle, pcm.data(), 4096) > 0) ++rounds;
            EXPECT_LT(rounds, 1000) << "seed " << seed;
        }
        EXPECT_FALSE(file.read_outside) << "seed " << seed;
    }
}

// The fuzz target's seed movies (fuzz/corpus/fuzz_theora/) are small movies that play. With
// ZV_THEORA_SEED_DIR set, they are also written into that folder (see fuzz/README.md).
TEST_F(TheoraLib, FuzzSeedsAreSmallPlayableMovies) {
    // Same field order as MOVIES; only the top part is compared below, since one seed has noise in
    // its bottom part.
    const MovieSpec seeds[] = {
        {"seed_420_keyframes", 32, 32, 0, 0, TH_PF_420, 30, 1, 6, 16, false, 2, false, 0, 0, 0},
        {"seed_422_region", 20, 14, 4, 2, TH_PF_422, 25, 2, 4, 8, false, 0, true, 0, 0, 0},
        {"seed_444_noise", 16, 16, 0, 0, TH_PF_444, 24, 1, 3, 8, true, 0, false, 0, 0, 0},
        {"seed_420_sound", 16, 16, 0, 0, TH_PF_420, 30, 1, 3, 8, false, 0, false, 1, 8000, 800},
    };
    const char* dir = std::getenv("ZV_THEORA_SEED_DIR");
    for (const MovieSpec& s : seeds) {
        MemoryFile file{encode_movie(s)};
        ASSERT_FALSE(file.bytes.empty()) << s.name;
        // Each seed must stay under 8 KiB.
        EXPECT_LT(file.bytes.size(), 8192u) << s.name;
        DecodeBuffer buffer;
        Movie movie;
        api().m_setvrevers(movie.handle, 1);
        ASSERT_EQ(movie.load(&file, &buffer), THEORALIB_OK) << s.name;
        ASSERT_EQ(api().m_totalframe(movie.handle), s.frames) << s.name;
        for (int i = s.frames - 1; i >= 0; --i) {
            ASSERT_EQ(api().m_decodeframe(movie.handle, i), 1) << s.name << " frame " << i;
            EXPECT_TRUE(rows_are(buffer, 0, s.split - 2, top_colour(i))) << s.name << " frame " << i;
        }
        // Written only when the variable is set and not empty.
        if (dir != nullptr && *dir != 0) {
            ASSERT_TRUE(zv::test::write_file(fs::path(dir) / (std::string(s.name) + ".ogv"), file.bytes)) << s.name;
        }
    }
}

#ifdef ZV_ZVMOVIE_PATH

// ---- zvmovie -----------------------------------------------------------------------------------

int run_zvmovie(const std::string& args) {
    // The program path is single-quoted for the shell, and its output is discarded. A wait status
    // that is not a normal exit, such as death by a signal, is returned as -1.
    const std::string command = std::string("'") + ZV_ZVMOVIE_PATH + "' " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A PNG of 32 x 24: the top 8 rows in one colour, the rest in another.
bool write_png(const fs::path& path, Rgb top, Rgb bottom) {
    // Packed RGB, three bytes per pixel with a stride of w * 3: rows 0..7 in the top colour, rows
    // 8..23 in the bottom colour.
    const int w = 32, h = 24;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = y < 8 ? top : bottom;
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(c.r);
            p[1] = uint8_t(c.g);
            p[2] = uint8_t(c.b);
        }
    png_image image;
    // libpng's simplified API needs a zeroed png_image with its version set;
    // png_image_write_to_file returns nonzero on success.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), w * 3, nullptr) != 0;
}

class ZvMovie : public ::testing::Test {
protected:
    // Writes frame0..frame2.png in the colours of movie frames 0..2; `frames` collects their
    // quoted paths, each with a leading space, ready to append to a command line.
    void SetUp() override {
        ASSERT_EQ(api().missing, 0);
        ASSERT_FALSE(dir.path().empty());
        for (int i = 0; i < 3; ++i) {
            const fs::path p = fs::path(dir.path()) / ("frame" + std::to_string(i) + ".png");
            ASSERT_TRUE(write_png(p, top_colour(i), bottom_colour(i)));
            frames += " '" + p.string() + "'";
        }
    }
    // A path inside the fixture's temporary folder.
    std::string out(const char* name) const { return (fs::path(dir.path()) / name).string(); }

    TempDir dir;
    std::string frames;
};

// Two runs must give byte-identical files. The frame rate is compared as a ratio, so any num/den
// equal to 30/1 passes. The layout's split of 8 matches the PNGs' 8 top rows, so rows 0..5 and
// 10..23 are compared.
TEST_F(ZvMovie, TheoraMoviePlaysThroughTheLibrary) {
    ASSERT_EQ(run_zvmovie("--theora '" + out("a.ogv") + "' --fps 30" + frames), 0);
    ASSERT_EQ(run_zvmovie("--theora '" + out("b.ogv") + "' --fps 30" + frames), 0);
    const std::string a = zv::test::read_file(out("a.ogv"));
    EXPECT_EQ(a, zv::test::read_file(out("b.ogv"))) << "the output differs between two runs";
    MemoryFile file{Bytes(a.begin(), a.end())};
    DecodeBuffer buffer;
    Movie movie;
    api().m_setvrevers(movie.handle, 1);
    ASSERT_EQ(movie.load(&file, &buffer), THEORALIB_OK);
    EXPECT_EQ(api().m_totalframe(movie.handle), 3);
    int w = 0, h = 0, num = 0, den = 0;
    ASSERT_EQ(api().m_info(movie.handle, &w, &h, &num, &den), 1);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 24);
    EXPECT_EQ(num * 1, 30 * den);
    const MovieSpec layout{"png", 32, 24, 0, 0, TH_PF_420, 30, 1, 3, 8, false, 0, false, 0, 0, 0};
    for (int i : {0, 1, 2, 0}) {
        ASSERT_EQ(api().m_decodeframe(movie.handle, i), 1);
        EXPECT_TRUE(shows_frame(buffer, layout, i));
    }
    // A short sound track as long as the pictures: 3 frames at 30 fps.
    Audio audio;
    ASSERT_EQ(audio.load(&file), THEORALIB_OK);
    int channels = 0, rate = 0;
    ASSERT_EQ(api().w_info(audio.handle, &channels, &rate), 1);
    // Three frames at 30 fps last 0.1 s, so the sound must hold rate / 10 samples.
    EXPECT_EQ(api().w_totalsample(audio.handle), int64_t(rate) / 10);
}

TEST_F(ZvMovie, MpegMovieOpensWithItsFrames) {
    ASSERT_EQ(run_zvmovie("--mpeg1 '" + out("a.mpg") + "' --fps 30" + frames), 0);
    ASSERT_EQ(run_zvmovie("--mpeg1 '" + out("b.mpg") + "' --fps 30" + frames), 0);
    const std::string a = zv::test::read_file(out("a.mpg"));
    EXPECT_EQ(a, zv::test::read_file(out("b.mpg"))) << "the output differs between two runs";
    // An MPEG-1 program stream: a pack header whose next byte is 0010xxxx.
    ASSERT_GE(a.size(), 5u);
    // Bytes 00 00 01 BA start a pack header.
    EXPECT_EQ(a.substr(0, 4), std::string("\x00\x00\x01\xBA", 4));
    EXPECT_EQ(uint8_t(a[4]) & 0xF0, 0x20);

    AVFormatContext* format = nullptr;
    ASSERT_EQ(avformat_open_input(&format, out("a.mpg").c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
    // The last video stream found is the one checked; exactly three video packets, one per PNG,
    // are expected.
    int video = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video = int(i);
    ASSERT_GE(video, 0);
    const AVCodecParameters* par = format->streams[video]->codecpar;
    EXPECT_EQ(par->codec_id, AV_CODEC_ID_MPEG1VIDEO);
    EXPECT_EQ(par->width, 32);
    EXPECT_EQ(par->height, 24);
    AVPacket* packet = av_packet_alloc();
    int pictures = 0;
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video) ++pictures;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    EXPECT_EQ(pictures, 3);
}

// Usage errors (a zero rate, no frames, the --avi option) must exit with 2, a missing input with
// 1, and no case may leave x.ogv behind.
TEST_F(ZvMovie, RefusesBadArgumentsAndInputs) {
    const std::string theora = "--theora '" + out("x.ogv") + "'";
    struct Case {
        std::string args;
        int status;  // 2: usage error, 1: the input cannot be used
    } cases[] = {
        {theora + " --fps 0" + frames, 2},
        {theora + " --fps 30", 2},
        {"--avi '" + out("x.avi") + "' --fps 30" + frames, 2},
        {theora + " --fps 30 '" + out("none.png") + "'", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(run_zvmovie(c.args), c.status) << c.args;
    EXPECT_FALSE(fs::exists(out("x.ogv")));
}

#endif

}  // namespace
