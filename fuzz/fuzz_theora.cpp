// Fuzz target for the movie library (TheoraLib): the input is the movie file, read through the
// engine's callbacks over memory. The library's sources are built into this target. A movie that
// loads is played as the engine would (every frame from the start), then sought back, past the
// end and to its middle, and asked whether it is damaged; its sound stream is opened and decoded. No read may start
// past the end of the file, a frame reported ready must be the one asked for, and a decode must never give more samples
// than were asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "theoralib_api.h"

// The library's entry points, declared with the exact types of its header.
extern "C" {
std::remove_pointer_t<TheoraLibMCreateFn> theoralib_m_create;
std::remove_pointer_t<TheoraLibMFreeFn> theoralib_m_free;
std::remove_pointer_t<TheoraLibMLoadFn> theoralib_m_load;
std::remove_pointer_t<TheoraLibMDecodeFrameFn> theoralib_m_decodeframe;
std::remove_pointer_t<TheoraLibMSetVReversFn> theoralib_m_setvrevers;
std::remove_pointer_t<TheoraLibMNowFrameFn> theoralib_m_nowframe;
std::remove_pointer_t<TheoraLibMTotalFrameFn> theoralib_m_totalframe;
std::remove_pointer_t<TheoraLibMTotalTimeFn> theoralib_m_totaltime;
std::remove_pointer_t<TheoraLibMInfoFn> theoralib_m_info;
std::remove_pointer_t<TheoraLibMCommentFn> theoralib_m_comment;
std::remove_pointer_t<TheoraLibMDamagedFn> theoralib_m_damaged;
std::remove_pointer_t<TheoraLibWCreateFn> theoralib_w_create;
std::remove_pointer_t<TheoraLibWFreeFn> theoralib_w_free;
std::remove_pointer_t<TheoraLibWLoadFn> theoralib_w_load;
std::remove_pointer_t<TheoraLibWDecodeSampleFn> theoralib_w_decodesample;
std::remove_pointer_t<TheoraLibWNowSampleFn> theoralib_w_nowsample;
std::remove_pointer_t<TheoraLibWTotalSampleFn> theoralib_w_totalsample;
std::remove_pointer_t<TheoraLibWInfoFn> theoralib_w_info;
std::remove_pointer_t<TheoraLibWCommentFn> theoralib_w_comment;
}

namespace {

// Frames played from the start, and samples decoded, at most: enough to reach every kind of
// packet a small input holds while each input stays quick.
constexpr int MAX_FRAMES = 24;
constexpr int MAX_SAMPLES = 1 << 16;
// Pictures above this many pixels are refused through the size callback, as an engine short of
// memory would; the refusal path runs too.
constexpr int64_t MAX_PIXELS = 512 * 512;

struct Input {
    const uint8_t* data;
    size_t size;
};

uint32_t read_input(void* source, void* destination, uint64_t position, uint32_t count) {
    const auto* in = static_cast<const Input*>(source);
    if (position > in->size) std::abort();  // the library asked for bytes past the end
    const uint64_t n = count < in->size - position ? count : in->size - position;
    if (n > 0) std::memcpy(destination, in->data + position, size_t(n));
    return uint32_t(n);
}

uint64_t input_size(void* source) { return static_cast<const Input*>(source)->size; }

struct Buffer {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

void* buffer_row(void* frame_buffer, int row) {
    auto* b = static_cast<Buffer*>(frame_buffer);
    if (row < 0 || row >= b->height) std::abort();  // a row outside the announced picture
    return b->pixels.data() + size_t(row) * size_t(b->width) * 4;
}

int buffer_size_changed(void* frame_buffer, int width, int height) {
    auto* b = static_cast<Buffer*>(frame_buffer);
    if (width <= 0 || height <= 0 || width > THEORALIB_MAX_SIDE || height > THEORALIB_MAX_SIDE) std::abort();
    if (int64_t(width) * height > MAX_PIXELS) return -1;
    b->width = width;
    b->height = height;
    b->pixels.assign(size_t(width) * size_t(height) * 4, 0);
    return 0;
}

// Walks the comments until the list ends, touching every byte of each.
template <typename Handle, typename CommentFn>
void read_comments(Handle* h, CommentFn comment) {
    for (int i = -1; i < 256; ++i) {
        const char* text = comment(h, i);
        if (text == nullptr) {
            if (i >= 0) break;
            continue;
        }
        volatile size_t length = std::strlen(text);
        (void)length;
    }
}

// A frame outside 0..total-1 is never ready; one that is ready is the frame now shown.
void decode_checked(TheoraLibMovie* movie, int frame, int total) {
    const int result = theoralib_m_decodeframe(movie, frame);
    if (result != 0 && result != 1) std::abort();
    if (result == 1 && (frame < 0 || frame >= total || theoralib_m_nowframe(movie) != frame)) std::abort();
}

void play_movie(const Input& in, bool top_down) {
    TheoraLibMovie* movie = theoralib_m_create();
    Buffer buffer;
    theoralib_m_setvrevers(movie, top_down ? 1 : 0);
    const int loaded = theoralib_m_load(movie, const_cast<Input*>(&in), read_input, input_size, &buffer, buffer_row,
                                        buffer_size_changed, 0);
    if (loaded == THEORALIB_OK) {
        const int total = theoralib_m_totalframe(movie);
        if (total <= 0 || theoralib_m_nowframe(movie) != -1) std::abort();
        int width = 0, height = 0, num = 0, den = 0;
        if (theoralib_m_info(movie, &width, &height, &num, &den) != 1 || width != buffer.width ||
            height != buffer.height)
            std::abort();
        (void)theoralib_m_totaltime(movie);
        const int damaged = theoralib_m_damaged(movie);
        if (damaged != 0 && damaged != 1) std::abort();
        read_comments(movie, theoralib_m_comment);
        const int played = total < MAX_FRAMES ? total : MAX_FRAMES;
        for (int f = 0; f < played; ++f) decode_checked(movie, f, total);
        for (int f : {played / 2, 0, total, total - 1, -1}) decode_checked(movie, f, total);
    } else if (theoralib_m_damaged(movie) != 0) {
        std::abort();  // a movie that did not load cannot be damaged
    }
    theoralib_m_free(movie);
}

void play_sound(const Input& in) {
    TheoraLibAudio* audio = theoralib_w_create();
    if (theoralib_w_load(audio, const_cast<Input*>(&in), read_input, input_size) == THEORALIB_OK) {
        int channels = 0, rate = 0;
        if (theoralib_w_info(audio, &channels, &rate) != 1 || channels <= 0 || rate <= 0) std::abort();
        (void)theoralib_w_totalsample(audio);
        read_comments(audio, theoralib_w_comment);
        const int piece = 1024;
        std::vector<int16_t> pcm(size_t(piece) * size_t(channels));
        for (int done = 0; done < MAX_SAMPLES;) {
            const int got = theoralib_w_decodesample(audio, pcm.data(), piece);
            if (got > piece) std::abort();
            if (got <= 0) break;
            done += got;
        }
        (void)theoralib_w_nowsample(audio);
    }
    theoralib_w_free(audio);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Input in{data, size};
    play_movie(in, size % 2 == 0);
    play_sound(in);
    return 0;
}
