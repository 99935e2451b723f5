// TheoraLib: decodes layer movies, Ogg files with a Theora video stream and an optional Vorbis
// audio stream, frame by frame into the engine's decode buffer. Every byte of the file comes
// through the engine's read callback. The contract of each entry point is in theoralib_api.h.
//
// Seeking: the load walks the file once and notes, for every keyframe, the page its packet
// starts on and the number of the first packet that starts on that page. Decoding a frame
// behind the current one (or far ahead of it) restarts at the last keyframe before it and
// decodes forward from there.
#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "theoralib_api.h"
#include "ycbcr_rows.h"
#include "zv_export.h"

namespace zv {
namespace {

// Theora has exactly three header packets (info, comment, setup); packet n >= 3 is frame n - 3.
constexpr int64_t HEADER_PACKETS = 3;
// Bytes asked of the read callback at a time.
constexpr uint32_t READ_CHUNK = 16384;

int clamp_int(int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

struct SetupFree {
    void operator()(th_setup_info* setup) const { th_setup_free(setup); }
};
using SetupPtr = std::unique_ptr<th_setup_info, SetupFree>;

// A stream state of its own for one walk over the file.
struct WalkStream {
    ogg_stream_state state{};
    bool ready = false;
    explicit WalkStream(int serial) { ready = ogg_stream_init(&state, serial) == 0; }
    ~WalkStream() {
        if (ready) ogg_stream_clear(&state);
    }
    WalkStream(const WalkStream&) = delete;
    WalkStream& operator=(const WalkStream&) = delete;
};

// ---- Pages through the engine's read callback ----------------------------------------------

class PageReader {
public:
    PageReader() { ogg_sync_init(&mSync); }
    ~PageReader() { ogg_sync_clear(&mSync); }
    PageReader(const PageReader&) = delete;
    PageReader& operator=(const PageReader&) = delete;

    void open(void* data, TheoraLibReadFn read, uint64_t size) {
        mData = data;
        mRead = read;
        mSize = size;
        seek(0);
    }

    // The next page starts looking at file offset `offset`.
    void seek(uint64_t offset) {
        ogg_sync_reset(&mSync);
        mFed = offset;
        mCursor = offset;
        mSkipped = 0;
    }

    // The next whole page and the file offset it starts at; false at the end of the file.
    // Bytes between pages (damage) are skipped.
    bool next(ogg_page* page, uint64_t* offset) {
        for (;;) {
            const long n = ogg_sync_pageseek(&mSync, page);
            if (n > 0) {
                *offset = mCursor;
                mCursor += uint64_t(n);
                return true;
            }
            if (n < 0) {
                mCursor += uint64_t(-n);
                mSkipped += uint64_t(-n);
                continue;
            }
            if (!feed()) return false;
        }
    }

    // Since the last seek: bytes skipped as no page (damage, or a page whose checksum fails), and
    // whether the pages so far reach the end of the file (false after a page cut short).
    uint64_t skipped() const { return mSkipped; }
    bool at_end() const { return mCursor == mSize; }

private:
    bool feed() {
        if (mRead == nullptr || mFed >= mSize) return false;
        const uint32_t want = uint32_t(std::min<uint64_t>(READ_CHUNK, mSize - mFed));
        char* buffer = ogg_sync_buffer(&mSync, long(want));
        if (buffer == nullptr) return false;
        const uint32_t got = std::min(mRead(mData, buffer, mFed, want), want);
        if (got == 0) return false;
        ogg_sync_wrote(&mSync, long(got));
        mFed += got;
        return true;
    }

    ogg_sync_state mSync;
    void* mData = nullptr;
    TheoraLibReadFn mRead = nullptr;
    uint64_t mSize = 0;
    uint64_t mFed = 0;     // file offset of the next byte handed to the sync layer
    uint64_t mCursor = 0;  // file offset of the next byte the sync layer examines
    uint64_t mSkipped = 0;
};

// ---- Y'CbCr to B, G, R, A ------------------------------------------------------------------

void convert_row(const th_ycbcr_buffer planes, int xdec, int ydec, int pic_x, int frame_y, int width, uint8_t* out) {
    const uint8_t* y = planes[0].data + ptrdiff_t(frame_y) * planes[0].stride + pic_x;
    const uint8_t* cb = planes[1].data + ptrdiff_t(frame_y >> ydec) * planes[1].stride;
    const uint8_t* cr = planes[2].data + ptrdiff_t(frame_y >> ydec) * planes[2].stride;
    zv::ycbcr::convert_row(y, cb, cr, pic_x, xdec, width, out);
}

// ---- The video stream ----------------------------------------------------------------------

struct KeyframeMark {
    int frame = 0;             // the keyframe's frame number
    uint64_t page = 0;         // file offset of the page its packet starts on
    int64_t first_packet = 0;  // number of the first packet that starts on that page
};

class MovieStream {
public:
    MovieStream() {
        th_info_init(&mInfo);
        th_comment_init(&mComment);
    }
    ~MovieStream() { unload(); }
    MovieStream(const MovieStream&) = delete;
    MovieStream& operator=(const MovieStream&) = delete;

    int load(void* data, TheoraLibReadFn read, TheoraLibSizeFn size, void* frame_buffer,
             TheoraLibRowPointerFn row_pointer, TheoraLibSizeChangedFn size_changed);
    void unload();
    void reset_settings() {
        mTopDown = false;
        mPostLevel = 0;
    }

    bool loaded() const { return mDecoder != nullptr; }
    bool damaged() const { return loaded() && mDamaged; }
    int decode_frame(int frame);
    int set_top_down(bool top_down) {
        mTopDown = top_down;
        return mTopDown ? 1 : 0;
    }
    int set_post_level(int level);
    int now_frame() const { return mNowFrame.load(); }
    int total_frames() const { return mTotalFrames; }
    int total_ms() const;
    const th_info& info() const { return mInfo; }
    const char* comment(int index) const;
    bool reads(void* data, TheoraLibReadFn read) const { return loaded() && data == mData && read == mRead; }

private:
    bool read_headers(th_setup_info** setup);
    bool headers_acceptable() const;
    bool scan();
    bool restart(const KeyframeMark& mark);
    bool next_packet(ogg_packet* packet, int64_t* number);
    const KeyframeMark* keyframe_before(int frame) const;
    bool planes_cover_picture(const th_ycbcr_buffer planes) const;
    bool deliver();

    // Settings, kept across loads.
    bool mTopDown = false;
    int mPostLevel = 0;

    // The file.
    void* mData = nullptr;
    TheoraLibReadFn mRead = nullptr;
    void* mFrameBuffer = nullptr;
    TheoraLibRowPointerFn mRowPointer = nullptr;
    PageReader mReader;

    // The stream.
    th_info mInfo;
    th_comment mComment;
    th_dec_ctx* mDecoder = nullptr;
    int mSerial = 0;
    int mTotalFrames = 0;
    std::vector<KeyframeMark> mKeyframes;  // in frame order
    bool mDamaged = false;                 // the walk met damage after the headers

    // Where decoding stands.
    ogg_stream_state mStream{};
    bool mStreamOpen = false;
    int64_t mNextPacket = 0;  // number of the packet next_packet gives next
    int mDecoded = -1;        // the frame the decoder holds, -1 none
    bool mPictureValid = false;
    std::atomic<int> mNowFrame{-1};
};

// Movies with a loaded file, newest last: the audio side finds the picture it stands against.
std::mutex g_movies_lock;
std::vector<const MovieStream*> g_movies;

void register_movie(const MovieStream* movie) {
    std::lock_guard<std::mutex> lock(g_movies_lock);
    g_movies.push_back(movie);
}

void unregister_movie(const MovieStream* movie) {
    std::lock_guard<std::mutex> lock(g_movies_lock);
    g_movies.erase(std::remove(g_movies.begin(), g_movies.end(), movie), g_movies.end());
}

int MovieStream::load(void* data, TheoraLibReadFn read, TheoraLibSizeFn size, void* frame_buffer,
                      TheoraLibRowPointerFn row_pointer, TheoraLibSizeChangedFn size_changed) {
    unload();
    if (read == nullptr || size == nullptr || row_pointer == nullptr) return THEORALIB_BAD_ARGUMENT;
    mData = data;
    mRead = read;
    mReader.open(data, read, size(data));
    th_setup_info* setup_read = nullptr;
    const bool headers = read_headers(&setup_read);
    const SetupPtr setup(setup_read);
    // The frame walk needs the stream state only, so the setup can wait until the decoder.
    if (!headers || !headers_acceptable() || !scan()) {
        unload();
        return THEORALIB_FAILED;
    }
    // Announced once the stream is known to be sound, and before the decoder takes its memory,
    // so an engine that cannot hold the picture stops a large movie cheaply.
    if (size_changed != nullptr && size_changed(frame_buffer, int(mInfo.pic_width), int(mInfo.pic_height)) < 0) {
        unload();
        return THEORALIB_REFUSED;
    }
    mDecoder = th_decode_alloc(&mInfo, setup.get());
    if (mDecoder == nullptr) {
        unload();
        return THEORALIB_NO_MEMORY;
    }
    set_post_level(mPostLevel);
    mFrameBuffer = frame_buffer;
    mRowPointer = row_pointer;
    register_movie(this);
    return THEORALIB_OK;
}

void MovieStream::unload() {
    if (mDecoder != nullptr) unregister_movie(this);
    if (mDecoder != nullptr) th_decode_free(mDecoder);
    mDecoder = nullptr;
    if (mStreamOpen) ogg_stream_clear(&mStream);
    mStreamOpen = false;
    th_info_clear(&mInfo);
    th_comment_clear(&mComment);
    th_info_init(&mInfo);
    th_comment_init(&mComment);
    mData = nullptr;
    mRead = nullptr;
    mFrameBuffer = nullptr;
    mRowPointer = nullptr;
    mReader.open(nullptr, nullptr, 0);
    mTotalFrames = 0;
    std::vector<KeyframeMark>().swap(mKeyframes);
    mDamaged = false;
    mNextPacket = 0;
    mDecoded = -1;
    mPictureValid = false;
    mNowFrame = -1;
}

// Finds the first stream whose first packet is a Theora info header and reads its three
// headers. All streams begin (BOS pages) before any data page, so the search ends at the
// first page that begins nothing.
bool MovieStream::read_headers(th_setup_info** setup) {
    ogg_page page;
    uint64_t offset = 0;
    ogg_packet packet;
    int headers = 0;
    while (headers < HEADER_PACKETS && mReader.next(&page, &offset)) {
        if (!mStreamOpen) {
            if (!ogg_page_bos(&page)) return false;
            if (ogg_stream_init(&mStream, ogg_page_serialno(&page)) != 0) return false;
            mStreamOpen = true;
            ogg_stream_pagein(&mStream, &page);
            if (ogg_stream_packetout(&mStream, &packet) != 1 ||
                th_decode_headerin(&mInfo, &mComment, setup, &packet) <= 0) {
                // Not ours (or empty): forget it and look at the next stream.
                ogg_stream_clear(&mStream);
                mStreamOpen = false;
                th_info_clear(&mInfo);
                th_comment_clear(&mComment);
                th_info_init(&mInfo);
                th_comment_init(&mComment);
                continue;
            }
            mSerial = ogg_page_serialno(&page);
            headers = 1;
        } else if (ogg_page_serialno(&page) == mSerial) {
            if (ogg_stream_pagein(&mStream, &page) != 0) return false;
        }
        while (headers > 0 && headers < HEADER_PACKETS) {
            const int got = ogg_stream_packetout(&mStream, &packet);
            if (got == 0) break;
            // A lost page among the headers, or a packet that is no header: the stream is damaged.
            if (got < 0 || th_decode_headerin(&mInfo, &mComment, setup, &packet) <= 0) return false;
            ++headers;
        }
    }
    return headers == HEADER_PACKETS && *setup != nullptr;
}

bool MovieStream::headers_acceptable() const {
    const th_info& i = mInfo;
    if (i.frame_width == 0 || i.frame_height == 0) return false;
    if (i.frame_width > THEORALIB_MAX_SIDE || i.frame_height > THEORALIB_MAX_SIDE) return false;
    if (i.pic_width == 0 || i.pic_height == 0) return false;
    if (uint64_t(i.pic_x) + i.pic_width > i.frame_width || uint64_t(i.pic_y) + i.pic_height > i.frame_height)
        return false;
    if (i.fps_numerator == 0 || i.fps_denominator == 0) return false;
    return i.pixel_fmt == TH_PF_420 || i.pixel_fmt == TH_PF_422 || i.pixel_fmt == TH_PF_444;
}

// Walks the whole file: counts the stream's packets and notes where each keyframe starts.
// A restart at a page drops the packet continued from the page before, so the first packet it
// gives is the one counted here as first_packet. Notes damage on the way: bytes that are no page,
// a page of the stream lost or refused, a last page cut short, or a stream without its last page.
bool MovieStream::scan() {
    struct PageMark {
        uint64_t offset;
        int64_t first_packet;
    };
    std::vector<PageMark> pages;
    WalkStream stream(mSerial);
    if (!stream.ready) return false;
    mReader.seek(0);
    int64_t packets = 0;
    ogg_page page;
    uint64_t offset = 0;
    ogg_packet packet;
    bool lost = false, ended = false;
    while (mReader.next(&page, &offset)) {
        if (ogg_page_serialno(&page) != mSerial) continue;
        pages.push_back({offset, packets + (ogg_page_continued(&page) ? 1 : 0)});
        ended = ogg_page_eos(&page) != 0;
        if (ogg_stream_pagein(&stream.state, &page) != 0) {
            lost = true;
            continue;
        }
        int got;
        while ((got = ogg_stream_packetout(&stream.state, &packet)) != 0) {
            if (got < 0) {
                lost = true;  // a hole: restarts skip it the same way
                continue;
            }
            const int64_t frame = packets - HEADER_PACKETS;
            if (frame >= 0 && frame < INT_MAX && th_packet_iskeyframe(&packet) == 1) {
                // The latest page that starts at or before this packet is the one it starts on.
                size_t start = pages.size();
                while (start > 0 && pages[start - 1].first_packet > packets) --start;
                if (start > 0) {
                    const PageMark& p = pages[start - 1];
                    mKeyframes.push_back({int(frame), p.offset, p.first_packet});
                }
            }
            ++packets;
        }
    }
    mTotalFrames = int(std::clamp<int64_t>(packets - HEADER_PACKETS, 0, INT_MAX));
    mDamaged = lost || !ended || mReader.skipped() > 0 || !mReader.at_end();
    return mTotalFrames > 0;
}

bool MovieStream::restart(const KeyframeMark& mark) {
    mReader.seek(mark.page);
    if (ogg_stream_reset(&mStream) != 0) return false;
    mNextPacket = mark.first_packet;
    mDecoded = -1;
    mPictureValid = false;
    return true;
}

bool MovieStream::next_packet(ogg_packet* packet, int64_t* number) {
    for (;;) {
        const int got = ogg_stream_packetout(&mStream, packet);
        if (got == 1) {
            *number = mNextPacket++;
            return true;
        }
        if (got < 0) continue;
        ogg_page page;
        uint64_t offset = 0;
        do {
            if (!mReader.next(&page, &offset)) return false;
        } while (ogg_page_serialno(&page) != mSerial);
        ogg_stream_pagein(&mStream, &page);
    }
}

const KeyframeMark* MovieStream::keyframe_before(int frame) const {
    auto after = std::upper_bound(mKeyframes.begin(), mKeyframes.end(), frame,
                                  [](int f, const KeyframeMark& k) { return f < k.frame; });
    return after == mKeyframes.begin() ? nullptr : &*(after - 1);
}

int MovieStream::decode_frame(int frame) {
    if (!loaded() || frame < 0 || frame >= mTotalFrames) return 0;
    if (frame != mDecoded || !mPictureValid) {
        const KeyframeMark* key = keyframe_before(frame);
        if (key == nullptr) return 0;
        // Going on from the decoder's frame is right only when no keyframe lies between.
        const bool forward = mPictureValid && mDecoded >= key->frame && mDecoded < frame;
        if (!forward && !restart(*key)) return 0;
        ogg_packet packet;
        int64_t number = 0;
        while (mDecoded < frame) {
            if (!next_packet(&packet, &number)) return 0;  // the file ends early
            const int64_t at = number - HEADER_PACKETS;
            if (at < key->frame) continue;
            const int result = th_decode_packetin(mDecoder, &packet, nullptr);
            if (result == 0 && th_packet_iskeyframe(&packet) == 1) mPictureValid = true;
            mDecoded = int(std::min<int64_t>(at, INT_MAX));
        }
        if (!mPictureValid || mDecoded != frame) return 0;
    }
    if (!deliver()) return 0;
    mNowFrame = frame;
    return 1;
}

bool MovieStream::planes_cover_picture(const th_ycbcr_buffer planes) const {
    const int xdec = (mInfo.pixel_fmt & 1) ? 0 : 1;
    const int ydec = (mInfo.pixel_fmt & 2) ? 0 : 1;
    const int64_t right = int64_t(mInfo.pic_x) + mInfo.pic_width - 1;
    const int64_t bottom = int64_t(mInfo.pic_y) + mInfo.pic_height - 1;
    if (planes[0].data == nullptr || planes[0].width <= right || planes[0].height <= bottom) return false;
    for (int p = 1; p < 3; ++p)
        if (planes[p].data == nullptr || planes[p].width <= (right >> xdec) || planes[p].height <= (bottom >> ydec))
            return false;
    return true;
}

// Converts the decoder's picture region and hands it over row by row.
bool MovieStream::deliver() {
    th_ycbcr_buffer planes;
    if (th_decode_ycbcr_out(mDecoder, planes) != 0 || !planes_cover_picture(planes)) return false;
    const int xdec = (mInfo.pixel_fmt & 1) ? 0 : 1;
    const int ydec = (mInfo.pixel_fmt & 2) ? 0 : 1;
    const int height = int(mInfo.pic_height);
    for (int row = 0; row < height; ++row) {
        auto* out = static_cast<uint8_t*>(mRowPointer(mFrameBuffer, row));
        if (out == nullptr) continue;
        const int picture_row = mTopDown ? row : height - 1 - row;
        convert_row(planes, xdec, ydec, int(mInfo.pic_x), int(mInfo.pic_y) + picture_row, int(mInfo.pic_width), out);
    }
    return true;
}

int MovieStream::set_post_level(int level) {
    mPostLevel = std::max(level, 0);
    if (!loaded()) return mPostLevel;
    int highest = 0;
    if (th_decode_ctl(mDecoder, TH_DECCTL_GET_PPLEVEL_MAX, &highest, sizeof highest) != 0) highest = 0;
    int applied = std::min(mPostLevel, highest);
    if (th_decode_ctl(mDecoder, TH_DECCTL_SET_PPLEVEL, &applied, sizeof applied) != 0) applied = 0;
    mPostLevel = applied;
    return applied;
}

int MovieStream::total_ms() const {
    if (!loaded()) return 0;
    const __int128 ms = __int128(mTotalFrames) * 1000 * mInfo.fps_denominator / mInfo.fps_numerator;
    return int(std::min<__int128>(ms, INT_MAX));
}

const char* MovieStream::comment(int index) const {
    if (!loaded()) return nullptr;
    if (index == -1) return mComment.vendor;
    if (index < 0 || index >= mComment.comments || mComment.user_comments == nullptr) return nullptr;
    return mComment.user_comments[index];
}

// ---- The audio stream ----------------------------------------------------------------------

class AudioStream {
public:
    AudioStream() = default;
    ~AudioStream() { unload(); }
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    int load(void* data, TheoraLibReadFn read, TheoraLibSizeFn size);
    void unload();
    bool loaded() const { return mOpen; }
    int decode(int16_t* destination, int count);
    int64_t now_sample() const;
    int64_t total_samples() const { return mOpen ? mTotal : 0; }
    int total_ms() const;
    int channels() const { return mChannels; }
    long rate() const { return mRate; }
    const char* comment(int index);

private:
    static size_t read_cb(void* destination, size_t size, size_t count, void* source);
    static int seek_cb(void* source, ogg_int64_t offset, int whence);
    static long tell_cb(void* source);

    OggVorbis_File mFile{};
    bool mOpen = false;
    void* mData = nullptr;
    TheoraLibReadFn mRead = nullptr;
    uint64_t mSize = 0;
    uint64_t mCursor = 0;
    int mChannels = 0;
    long mRate = 0;
    int64_t mTotal = 0;
    int64_t mDelivered = 0;
};

size_t AudioStream::read_cb(void* destination, size_t size, size_t count, void* source) {
    auto* a = static_cast<AudioStream*>(source);
    if (size == 0 || count == 0 || a->mCursor >= a->mSize) return 0;
    const uint64_t want = std::min<uint64_t>({uint64_t(size) * count, a->mSize - a->mCursor, UINT32_MAX / 2});
    const uint32_t got = std::min(a->mRead(a->mData, destination, a->mCursor, uint32_t(want)), uint32_t(want));
    a->mCursor += got;
    return got / size;
}

int AudioStream::seek_cb(void* source, ogg_int64_t offset, int whence) {
    auto* a = static_cast<AudioStream*>(source);
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    const int64_t base = whence == SEEK_CUR ? int64_t(a->mCursor) : whence == SEEK_END ? int64_t(a->mSize) : 0;
    const int64_t target = base + offset;
    if (target < 0 || uint64_t(target) > a->mSize) return -1;
    a->mCursor = uint64_t(target);
    return 0;
}

long AudioStream::tell_cb(void* source) { return long(static_cast<AudioStream*>(source)->mCursor); }

int AudioStream::load(void* data, TheoraLibReadFn read, TheoraLibSizeFn size) {
    unload();
    if (read == nullptr || size == nullptr) return THEORALIB_BAD_ARGUMENT;
    mData = data;
    mRead = read;
    mSize = std::min<uint64_t>(size(data), uint64_t(LONG_MAX));
    mCursor = 0;
    const ov_callbacks callbacks{read_cb, seek_cb, nullptr, tell_cb};
    // vorbisfile skips the streams that are not Vorbis; on failure it has cleaned up itself.
    if (ov_open_callbacks(this, &mFile, nullptr, 0, callbacks) != 0) return THEORALIB_FAILED;
    mOpen = true;
    // With other streams multiplexed in, vorbisfile's own positioning at the end of the open can
    // leave it finding no more audio pages; an explicit seek to the first sample puts it right.
    ov_pcm_seek(&mFile, 0);
    const vorbis_info* info = ov_info(&mFile, 0);
    const ogg_int64_t total = ov_pcm_total(&mFile, -1);
    if (info == nullptr || info->channels <= 0 || info->rate <= 0 || total < 0) {
        unload();
        return THEORALIB_FAILED;
    }
    mChannels = info->channels;
    mRate = info->rate;
    mTotal = total;
    return THEORALIB_OK;
}

void AudioStream::unload() {
    if (mOpen) ov_clear(&mFile);
    mOpen = false;
    mData = nullptr;
    mRead = nullptr;
    mSize = 0;
    mCursor = 0;
    mChannels = 0;
    mRate = 0;
    mTotal = 0;
    mDelivered = 0;
}

int AudioStream::decode(int16_t* destination, int count) {
    if (!mOpen || destination == nullptr || count < 0) return -1;
    const int bigendian = std::endian::native == std::endian::big ? 1 : 0;
    const int64_t frame_bytes = int64_t(mChannels) * 2;
    int done = 0;
    while (done < count) {
        const int64_t room = std::min<int64_t>(int64_t(count - done) * frame_bytes, 1 << 20);
        char* out = reinterpret_cast<char*>(destination + int64_t(done) * mChannels);
        int link = 0;
        const long got = ov_read(&mFile, out, int(room), bigendian, 2, 1, &link);
        if (got == OV_HOLE) continue;  // damaged pages were skipped; go on after them
        if (got <= 0) break;
        // A later chained stream with another channel count cannot be delivered in this layout.
        const vorbis_info* info = ov_info(&mFile, link);
        if (info == nullptr || info->channels != mChannels) break;
        done += int(got / frame_bytes);
    }
    mDelivered += done;
    return done;
}

int64_t AudioStream::now_sample() const {
    if (!mOpen) return 0;
    std::lock_guard<std::mutex> lock(g_movies_lock);
    for (size_t i = g_movies.size(); i-- > 0;) {
        const MovieStream* movie = g_movies[i];
        const int frame = movie->now_frame();
        if (!movie->reads(mData, mRead) || frame < 0) continue;
        const th_info& info = movie->info();
        const __int128 sample = __int128(frame) * info.fps_denominator * mRate / info.fps_numerator;
        return int64_t(std::min<__int128>(sample, mTotal));
    }
    return mDelivered;
}

int AudioStream::total_ms() const {
    if (!mOpen) return 0;
    return int(std::min<int64_t>(mTotal * 1000 / mRate, INT_MAX));
}

const char* AudioStream::comment(int index) {
    if (!mOpen) return nullptr;
    const vorbis_comment* c = ov_comment(&mFile, 0);
    if (c == nullptr) return nullptr;
    if (index == -1) return c->vendor;
    if (index < 0 || index >= c->comments || c->user_comments == nullptr) return nullptr;
    return c->user_comments[index];
}

}  // namespace
}  // namespace zv

struct TheoraLibMovie {
    zv::MovieStream stream;
};

struct TheoraLibAudio {
    zv::AudioStream stream;
};

// ---- Movie entry points --------------------------------------------------------------------

ZV_EXPORT TheoraLibMovie* theoralib_m_create(void) { return new (std::nothrow) TheoraLibMovie; }

ZV_EXPORT void theoralib_m_free(TheoraLibMovie* movie) { delete movie; }

ZV_EXPORT int theoralib_m_init(TheoraLibMovie* movie) {
    if (movie == nullptr) return 0;
    movie->stream.unload();
    movie->stream.reset_settings();
    return 1;
}

ZV_EXPORT int theoralib_m_load(TheoraLibMovie* movie, void* data, TheoraLibReadFn read, TheoraLibSizeFn size,
                               void* frame_buffer, TheoraLibRowPointerFn row_pointer,
                               TheoraLibSizeChangedFn size_changed, int reserved) {
    if (movie == nullptr) return THEORALIB_BAD_ARGUMENT;
    try {
        return movie->stream.load(data, read, size, frame_buffer, row_pointer, size_changed);
    } catch (const std::bad_alloc&) {
        movie->stream.unload();
        return THEORALIB_NO_MEMORY;
    } catch (...) {
        // Nothing may unwind into the engine's C caller.
        movie->stream.unload();
        return THEORALIB_FAILED;
    }
}

ZV_EXPORT int theoralib_m_exists(TheoraLibMovie* movie) { return movie != nullptr && movie->stream.loaded(); }

ZV_EXPORT int theoralib_m_damaged(TheoraLibMovie* movie) { return movie != nullptr && movie->stream.damaged(); }

ZV_EXPORT int theoralib_m_decodeframe(TheoraLibMovie* movie, int frame) {
    return movie == nullptr ? 0 : movie->stream.decode_frame(frame);
}

ZV_EXPORT int theoralib_m_setvrevers(TheoraLibMovie* movie, int top_down) {
    return movie == nullptr ? 0 : movie->stream.set_top_down(top_down != 0);
}

ZV_EXPORT int theoralib_m_setdecodemode(TheoraLibMovie* movie, int mode) {
    return movie == nullptr ? 0 : movie->stream.set_post_level(mode);
}

ZV_EXPORT int theoralib_m_nowframe(TheoraLibMovie* movie) { return movie == nullptr ? -1 : movie->stream.now_frame(); }

ZV_EXPORT int theoralib_m_totalframe(TheoraLibMovie* movie) {
    return movie == nullptr ? 0 : movie->stream.total_frames();
}

ZV_EXPORT int theoralib_m_totaltime(TheoraLibMovie* movie) { return movie == nullptr ? 0 : movie->stream.total_ms(); }

ZV_EXPORT int theoralib_m_info(TheoraLibMovie* movie, int* width, int* height, int* fps_numerator,
                               int* fps_denominator) {
    if (movie == nullptr || !movie->stream.loaded()) return 0;
    const th_info& info = movie->stream.info();
    if (width != nullptr) *width = int(info.pic_width);
    if (height != nullptr) *height = int(info.pic_height);
    if (fps_numerator != nullptr) *fps_numerator = zv::clamp_int(info.fps_numerator);
    if (fps_denominator != nullptr) *fps_denominator = zv::clamp_int(info.fps_denominator);
    return 1;
}

ZV_EXPORT const char* theoralib_m_comment(TheoraLibMovie* movie, int index) {
    return movie == nullptr ? nullptr : movie->stream.comment(index);
}

// ---- Audio entry points --------------------------------------------------------------------

ZV_EXPORT TheoraLibAudio* theoralib_w_create(void) { return new (std::nothrow) TheoraLibAudio; }

ZV_EXPORT void theoralib_w_free(TheoraLibAudio* audio) { delete audio; }

ZV_EXPORT int theoralib_w_init(TheoraLibAudio* audio) {
    if (audio == nullptr) return 0;
    audio->stream.unload();
    return 1;
}

ZV_EXPORT int theoralib_w_load(TheoraLibAudio* audio, void* data, TheoraLibReadFn read, TheoraLibSizeFn size) {
    if (audio == nullptr) return THEORALIB_BAD_ARGUMENT;
    try {
        return audio->stream.load(data, read, size);
    } catch (const std::bad_alloc&) {
        audio->stream.unload();
        return THEORALIB_NO_MEMORY;
    } catch (...) {
        // Nothing may unwind into the engine's C caller.
        audio->stream.unload();
        return THEORALIB_FAILED;
    }
}

ZV_EXPORT int theoralib_w_exists(TheoraLibAudio* audio) { return audio != nullptr && audio->stream.loaded(); }

ZV_EXPORT int theoralib_w_decodesample(TheoraLibAudio* audio, int16_t* destination, int count) {
    return audio == nullptr ? -1 : audio->stream.decode(destination, count);
}

ZV_EXPORT int64_t theoralib_w_nowsample(TheoraLibAudio* audio) {
    return audio == nullptr ? 0 : audio->stream.now_sample();
}

ZV_EXPORT int64_t theoralib_w_totalsample(TheoraLibAudio* audio) {
    return audio == nullptr ? 0 : audio->stream.total_samples();
}

ZV_EXPORT int theoralib_w_totaltime(TheoraLibAudio* audio) { return audio == nullptr ? 0 : audio->stream.total_ms(); }

ZV_EXPORT int theoralib_w_info(TheoraLibAudio* audio, int* channels, int* rate) {
    if (audio == nullptr || !audio->stream.loaded()) return 0;
    if (channels != nullptr) *channels = audio->stream.channels();
    if (rate != nullptr) *rate = zv::clamp_int(audio->stream.rate());
    return 1;
}

ZV_EXPORT const char* theoralib_w_comment(TheoraLibAudio* audio, int index) {
    return audio == nullptr ? nullptr : audio->stream.comment(index);
}

// The definitions must keep the types both sides build against.
static_assert(std::is_same_v<decltype(&theoralib_m_create), TheoraLibMCreateFn>);
static_assert(std::is_same_v<decltype(&theoralib_m_free), TheoraLibMFreeFn>);
static_assert(std::is_same_v<decltype(&theoralib_m_init), TheoraLibMInitFn>);
static_assert(std::is_same_v<decltype(&theoralib_m_load), TheoraLibMLoadFn>);
static_assert(std::is_same_v<decltype(&theoralib_m_exists), TheoraLibMExistsFn>);
static_assert(std::is_same_v<decltype(&theoralib_m_damaged), TheoraLibMDamagedFn>);
static_assert(std::is_same_v<decltype(&theoralib_m_decodeframe), TheoraLibMDecodeFrameFn>);
static_assert(std::is_same_v<decltype(&theoralib_m_setvrevers), TheoraLibMSetVReversFn>);
static_assert(std::is_same_v<decltype(&theoralib_m_setdecodemode), TheoraLibMSetDecodeModeFn>);
static_assert(std::is_same_v<decltype(&theoralib_m_nowframe), TheoraLibMNowFrameFn>);
static_assert(std::is_same_v<decltype(&theoralib_m_totalframe), TheoraLibMTotalFrameFn>);
static_assert(std::is_same_v<decltype(&theoralib_m_totaltime), TheoraLibMTotalTimeFn>);
static_assert(std::is_same_v<decltype(&theoralib_m_info), TheoraLibMInfoFn>);
static_assert(std::is_same_v<decltype(&theoralib_m_comment), TheoraLibMCommentFn>);
static_assert(std::is_same_v<decltype(&theoralib_w_create), TheoraLibWCreateFn>);
static_assert(std::is_same_v<decltype(&theoralib_w_free), TheoraLibWFreeFn>);
static_assert(std::is_same_v<decltype(&theoralib_w_init), TheoraLibWInitFn>);
static_assert(std::is_same_v<decltype(&theoralib_w_load), TheoraLibWLoadFn>);
static_assert(std::is_same_v<decltype(&theoralib_w_exists), TheoraLibWExistsFn>);
static_assert(std::is_same_v<decltype(&theoralib_w_decodesample), TheoraLibWDecodeSampleFn>);
static_assert(std::is_same_v<decltype(&theoralib_w_nowsample), TheoraLibWNowSampleFn>);
static_assert(std::is_same_v<decltype(&theoralib_w_totalsample), TheoraLibWTotalSampleFn>);
static_assert(std::is_same_v<decltype(&theoralib_w_totaltime), TheoraLibWTotalTimeFn>);
static_assert(std::is_same_v<decltype(&theoralib_w_info), TheoraLibWInfoFn>);
static_assert(std::is_same_v<decltype(&theoralib_w_comment), TheoraLibWCommentFn>);
