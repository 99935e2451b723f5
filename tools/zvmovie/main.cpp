// zvmovie: makes movies from PNG pictures, one picture a frame.
//
//   zvmovie --theora OUT.ogv --fps N FRAME.png...   Ogg file: Theora video and a silent Vorbis
//                                                   track as long as the pictures (layer movies)
//   zvmovie --mpeg1 OUT.mpg --fps N FRAME.png...    MPEG-1 video in an MPEG program stream
//                                                   (window movies)
//
// Every picture must have the size of the first. The same pictures always give the same bytes:
// fixed stream serial numbers, no clock or version text of our own, single-threaded encoders
// and bit-exact conversion.
#include <ogg/ogg.h>
#include <png.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

// Printed to stderr by usage and, together with OPTIONS, to stdout for --help.
const char SYNOPSIS[] =
    "usage: zvmovie --theora OUT.ogv --fps N FRAME.png...\n"
    "       zvmovie --mpeg1 OUT.mpg --fps N FRAME.png...\n";
const char OPTIONS[] =
    "Writes a movie with one frame for each PNG picture, in the order given.\n"
    "  --theora OUT   Ogg file with Theora video and a silent Vorbis track (layer movies)\n"
    "  --mpeg1 OUT    MPEG-1 video in an MPEG program stream (window movies)\n"
    "  --fps N        frames per second, 1..240 (MPEG-1 takes 24, 25, 30, 50 and 60)\n"
    "  --help         print this text\n";

// Serial numbers of the Ogg streams: fixed, so that the output repeats.
constexpr int VIDEO_SERIAL = 0x5a564d31;
constexpr int AUDIO_SERIAL = 0x5a564d32;
// The silent track lasts frames * 44100 / fps samples. For example, 10 frames at 24 fps give
// 441000 / 24 = 18375 samples.
constexpr int AUDIO_RATE = 44100;
constexpr int AUDIO_CHANNELS = 2;
constexpr int THEORA_QUALITY = 48;  // 0..63
// Each side of every picture must lie in 1..8192; read_png enforces this.
constexpr uint32_t MAX_SIDE = 8192;

// Returns 2, so main can return its result directly.
int usage() {
    std::fputs(SYNOPSIS, stderr);
    std::fputs("(zvmovie --help lists the options)\n", stderr);
    return 2;
}

bool parse_int(const char* text, long lo, long hi, long* out) {
    char* end = nullptr;
    errno = 0;
    // The whole text must be a decimal number inside [lo, hi]. Overflow (errno set), empty text or
    // trailing characters fail: "30fps" stops at 'f'. On failure *out is left unchanged.
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// ---- Pictures ------------------------------------------------------------------------------

struct Picture {
    uint32_t width = 0, height = 0;
    // Always width * height * 3 bytes once read_png succeeds.
    std::vector<uint8_t> rgb;  // red, green, blue; rows top-down, no padding
};

// Reads a PNG as 8-bit RGB; transparency is laid over black, as a movie has none.
bool read_png(const std::string& path, Picture* out) {
    png_image image;
    // The simplified libpng API needs a zeroed struct with its version set before the file is
    // opened.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        std::fprintf(stderr, "zvmovie: %s: %s\n", path.c_str(), image.message);
        return false;
    }
    // Set between begin_read and finish_read, so libpng converts any colour type to 3-byte RGB.
    image.format = PNG_FORMAT_RGB;
    if (image.width == 0 || image.height == 0 || image.width > MAX_SIDE || image.height > MAX_SIDE) {
        std::fprintf(stderr, "zvmovie: %s: %ux%u is outside 1..%u\n", path.c_str(), image.width, image.height,
                     MAX_SIDE);
        png_image_free(&image);
        return false;
    }
    out->rgb.assign(size_t(image.width) * image.height * 3, 0);
    const png_color black{0, 0, 0};
    // Alpha is composed over the black background; the row stride of width * 3 leaves no padding
    // between rows.
    if (!png_image_finish_read(&image, &black, out->rgb.data(), int(image.width * 3), nullptr)) {
        std::fprintf(stderr, "zvmovie: %s: %s\n", path.c_str(), image.message);
        png_image_free(&image);
        return false;
    }
    // The size is stored only after a successful read.
    out->width = image.width;
    out->height = image.height;
    return true;
}

bool read_pictures(const std::vector<std::string>& paths, std::vector<Picture>* out) {
    for (const std::string& path : paths) {
        Picture p;
        if (!read_png(path, &p)) return false;
        // Each picture is compared with the first one read; the first mismatch stops reading.
        if (!out->empty() && (p.width != out->front().width || p.height != out->front().height)) {
            std::fprintf(stderr, "zvmovie: %s: %ux%u differs from the first picture's %ux%u\n", path.c_str(), p.width,
                         p.height, out->front().width, out->front().height);
            return false;
        }
        out->push_back(std::move(p));
    }
    return true;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    // An unopenable file also leaves the stream failed, so the single test after the write covers
    // both opening and writing.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (f) return true;
    std::fprintf(stderr, "zvmovie: %s: cannot write the file\n", path.c_str());
    return false;
}

// ---- Theora and Vorbis in Ogg --------------------------------------------------------------

void append_page(std::vector<uint8_t>* out, const ogg_page& page) {
    // An Ogg page is written as its header followed by its body.
    out->insert(out->end(), page.header, page.header + page.header_len);
    out->insert(out->end(), page.body, page.body + page.body_len);
}

// Studio-range BT.601 in 8.8 fixed point.
uint8_t luma(int r, int g, int b) { return uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }
// For any grey (r = g = b) the coefficients sum to zero, so both chroma values are 128. Luma of
// white is (220 * 255 + 128) >> 8 + 16 = 235, and luma of black is 16.
uint8_t chroma_b(int r, int g, int b) { return uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128); }
// Pure red (255, 0, 0) gives (112 * 255 + 128) >> 8 + 128 = 112 + 128 = 240.
uint8_t chroma_r(int r, int g, int b) { return uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128); }

// A 4:2:0 frame of the coded size; the picture sits at the top left and its last column and row
// repeat into the padding, so the encoder sees no edge.
struct YCbCrFrame {
    // The coded (padded) size, which TheoraTrack sets before fill is first called.
    int width = 0, height = 0;
    std::vector<uint8_t> y, cb, cr;

    void fill(const Picture& p) {
        // Each call resets all three planes; the chroma planes are half as wide and half as high.
        y.assign(size_t(width) * height, 0);
        cb.assign(size_t(width / 2) * (height / 2), 0);
        cr.assign(cb.size(), 0);
        // Clamping makes the padding repeat the last column and row. For example, with a 100-pixel
        // picture in a 112-wide frame, x from 100 to 111 reads column 99.
        auto at = [&](int x, int yy) {
            x = std::min(x, int(p.width) - 1);
            yy = std::min(yy, int(p.height) - 1);
            return &p.rgb[(size_t(yy) * p.width + size_t(x)) * 3];
        };
        for (int yy = 0; yy < height; ++yy)
            for (int x = 0; x < width; ++x) {
                const uint8_t* c = at(x, yy);
                y[size_t(yy) * width + x] = luma(c[0], c[1], c[2]);
            }
        // Chroma from the average colour of each 2 x 2 block.
        for (int yy = 0; yy < height / 2; ++yy)
            for (int x = 0; x < width / 2; ++x) {
                int r = 0, g = 0, b = 0;
                for (int k = 0; k < 4; ++k) {
                    // k & 1 picks the column and k >> 1 the row: k = 0..3 visit (0,0), (1,0),
                    // (0,1), (1,1).
                    const uint8_t* c = at(2 * x + (k & 1), 2 * yy + (k >> 1));
                    r += c[0];
                    g += c[1];
                    b += c[2];
                }
                // (sum + 2) / 4 rounds the average to the nearest value. A sum of 5 gives 1
                // (1.25), and a sum of 6 gives 2 (1.5 rounds up).
                cb[size_t(yy) * (width / 2) + x] = chroma_b((r + 2) / 4, (g + 2) / 4, (b + 2) / 4);
                cr[size_t(yy) * (width / 2) + x] = chroma_r((r + 2) / 4, (g + 2) / 4, (b + 2) / 4);
            }
    }
};

class TheoraTrack {
public:
    // mFrames lets frame() recognise the last frame.
    TheoraTrack(const Picture& first, int fps, int frames) : mFrames(frames) {
        th_info info;
        th_info_init(&info);
        info.pic_width = first.width;
        info.pic_height = first.height;
        // Rounds up to a multiple of 16, since Theora frames are whole macroblocks. For example,
        // 100 becomes 112, and 16 stays 16.
        info.frame_width = (first.width + 15) & ~15u;
        info.frame_height = (first.height + 15) & ~15u;
        info.fps_numerator = uint32_t(fps);
        info.fps_denominator = 1;
        info.aspect_numerator = 1;
        info.aspect_denominator = 1;
        info.colorspace = TH_CS_UNSPECIFIED;
        info.pixel_fmt = TH_PF_420;
        info.quality = THEORA_QUALITY;
        mFrame.width = int(info.frame_width);
        mFrame.height = int(info.frame_height);
        // The encoder is null when it refuses the settings; ok() reports this to the caller.
        mEncoder = th_encode_alloc(&info);
        th_info_clear(&info);
        ogg_stream_init(&mStream, VIDEO_SERIAL);
    }
    // mStream is initialised in every construction, so it is always cleared.
    ~TheoraTrack() {
        if (mEncoder != nullptr) th_encode_free(mEncoder);
        ogg_stream_clear(&mStream);
    }
    // Copying would free the same encoder and stream twice.
    TheoraTrack(const TheoraTrack&) = delete;
    TheoraTrack& operator=(const TheoraTrack&) = delete;
    bool ok() const { return mEncoder != nullptr; }

    // The info header alone on the first page (it begins the stream); the rest wait in the queue.
    bool headers(std::vector<uint8_t>* first_page) {
        th_comment comment;
        th_comment_init(&comment);
        ogg_packet packet;
        int n = 0, r;
        // flushheader returns a positive value for each header packet, 0 when all are out and a
        // negative value on error. Theora has three headers, hence the check for n == 3.
        while ((r = th_encode_flushheader(mEncoder, &comment, &packet)) > 0) {
            ogg_stream_packetin(&mStream, &packet);
            ogg_page page;
            // The stream is flushed only after the first packet, so the info header sits alone on
            // the first page. The comment and setup packets stay queued until flush() is called
            // after the Vorbis first page.
            if (n++ == 0)
                while (ogg_stream_flush(&mStream, &page)) append_page(first_page, page);
        }
        th_comment_clear(&comment);
        return r == 0 && n == 3;
    }
    void flush(std::vector<uint8_t>* out) {
        ogg_page page;
        while (ogg_stream_flush(&mStream, &page)) append_page(out, page);
    }

    bool frame(const Picture& p, int index, std::vector<uint8_t>* out) {
        mFrame.fill(p);
        const int cw = mFrame.width / 2, ch = mFrame.height / 2;
        // Planes are packed, so each stride equals its plane's width.
        th_ycbcr_buffer planes = {{mFrame.width, mFrame.height, mFrame.width, mFrame.y.data()},
                                  {cw, ch, cw, mFrame.cb.data()},
                                  {cw, ch, cw, mFrame.cr.data()}};
        if (th_encode_ycbcr_in(mEncoder, planes) != 0) return false;
        // The last frame passes 1 to packetout, which ends the stream; flush then writes the
        // final, partly filled page. Earlier frames emit only full pages through pageout.
        const bool last = index + 1 == mFrames;
        ogg_packet packet;
        while (th_encode_packetout(mEncoder, last ? 1 : 0, &packet) > 0) ogg_stream_packetin(&mStream, &packet);
        if (last) {
            flush(out);
        } else {
            ogg_page page;
            while (ogg_stream_pageout(&mStream, &page)) append_page(out, page);
        }
        return true;
    }

private:
    int mFrames;
    th_enc_ctx* mEncoder = nullptr;
    ogg_stream_state mStream;
    YCbCrFrame mFrame;
};

class SilentVorbisTrack {
public:
    explicit SilentVorbisTrack(int64_t samples) : mSamples(samples) {
        vorbis_info_init(&mInfo);
        vorbis_comment_init(&mComment);
        // VBR quality 0.1 on Vorbis's -0.1..1.0 scale. When this fails, the analysis state and
        // stream are never initialised, which is why the destructor tests mOk.
        mOk = vorbis_encode_init_vbr(&mInfo, AUDIO_CHANNELS, AUDIO_RATE, 0.1f) == 0;
        if (!mOk) return;
        vorbis_analysis_init(&mDsp, &mInfo);
        vorbis_block_init(&mDsp, &mBlock);
        ogg_stream_init(&mStream, AUDIO_SERIAL);
    }
    ~SilentVorbisTrack() {
        if (mOk) {
            ogg_stream_clear(&mStream);
            vorbis_block_clear(&mBlock);
            vorbis_dsp_clear(&mDsp);
        }
        vorbis_comment_clear(&mComment);
        vorbis_info_clear(&mInfo);
    }
    SilentVorbisTrack(const SilentVorbisTrack&) = delete;
    SilentVorbisTrack& operator=(const SilentVorbisTrack&) = delete;
    bool ok() const { return mOk; }

    void headers(std::vector<uint8_t>* first_page) {
        ogg_packet head, comment, books;
        // The identification header goes alone on the first page; the comment and codebook headers
        // stay queued until flush.
        vorbis_analysis_headerout(&mDsp, &mComment, &head, &comment, &books);
        ogg_stream_packetin(&mStream, &head);
        flush(first_page);
        ogg_stream_packetin(&mStream, &comment);
        ogg_stream_packetin(&mStream, &books);
    }
    void flush(std::vector<uint8_t>* out) {
        ogg_page page;
        while (ogg_stream_flush(&mStream, &page)) append_page(out, page);
    }

    // Silence up to sample `until`; at the end of the track the stream is closed.
    void feed_until(int64_t until, std::vector<uint8_t>* out) {
        // Only samples not yet written count, capped at the total, so a call whose `until` has
        // already been reached adds nothing. For example, at 24 fps frame 1 asks for 44100 / 24 =
        // 1837 samples.
        const int64_t n = std::min(until, mSamples) - mDone;
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&mDsp, int(n));
            for (int c = 0; c < AUDIO_CHANNELS; ++c) std::fill(buffer[c], buffer[c] + n, 0.0f);
            vorbis_analysis_wrote(&mDsp, int(n));
            mDone += n;
        }
        if (mDone == mSamples && !mClosed) {
            // Writing 0 samples marks the end of input once every sample is in; mClosed keeps this
            // from happening twice.
            vorbis_analysis_wrote(&mDsp, 0);
            mClosed = true;
        }
        // Drains every finished block and every packet the bitrate manager releases.
        while (vorbis_analysis_blockout(&mDsp, &mBlock) == 1) {
            vorbis_analysis(&mBlock, nullptr);
            vorbis_bitrate_addblock(&mBlock);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&mDsp, &packet)) ogg_stream_packetin(&mStream, &packet);
        }
        // After the close, everything is flushed, including the last partial page; before it, only
        // full pages leave, and the rest waits for more data.
        if (mClosed) {
            flush(out);
        } else {
            ogg_page page;
            while (ogg_stream_pageout(&mStream, &page)) append_page(out, page);
        }
    }

private:
    int64_t mSamples;
    bool mOk = false;
    vorbis_info mInfo;
    vorbis_comment mComment;
    vorbis_dsp_state mDsp;
    vorbis_block mBlock;
    ogg_stream_state mStream;
    // Samples written so far; it never passes mSamples.
    int64_t mDone = 0;
    bool mClosed = false;
};

// Both streams begin on their own first pages, the remaining headers follow, then each frame's
// pages come after the sound up to that frame's time, so a reader meets them in time order.
int write_theora(const std::string& out_path, int fps, const std::vector<Picture>& pictures) {
    // main requires at least one input, so frames is at least 1 and pictures.front() exists.
    const int frames = int(pictures.size());
    TheoraTrack video(pictures.front(), fps, frames);
    // The silence is given the video's duration in samples.
    SilentVorbisTrack audio(int64_t(frames) * AUDIO_RATE / fps);
    if (!video.ok() || !audio.ok()) {
        std::fputs("zvmovie: the Theora or Vorbis encoder refused the settings\n", stderr);
        return 1;
    }
    std::vector<uint8_t> out;
    if (!video.headers(&out)) {
        std::fputs("zvmovie: the Theora encoder gave no headers\n", stderr);
        return 1;
    }
    // The video first page is written by headers(), then the audio one; both streams therefore
    // begin before any other page.
    audio.headers(&out);
    // The remaining header packets of both streams are flushed next, ahead of every data page.
    video.flush(&out);
    audio.flush(&out);
    for (int i = 0; i < frames; ++i) {
        // Before frame i, sound is written up to that frame's start time, i * 44100 / fps samples.
        audio.feed_until(int64_t(i) * AUDIO_RATE / fps, &out);
        if (!video.frame(pictures[size_t(i)], i, &out)) {
            std::fprintf(stderr, "zvmovie: the Theora encoder refused frame %d\n", i);
            return 1;
        }
    }
    // This last call reaches mSamples, which closes the audio stream and flushes its final page.
    audio.feed_until(int64_t(frames) * AUDIO_RATE / fps, &out);
    return write_file(out_path, out) ? 0 : 1;
}

// ---- MPEG-1 through libavformat ------------------------------------------------------------

std::string av_text(int error) {
    // Zero-filled, so the text is terminated even if av_strerror writes nothing.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// Everything the MPEG writer holds, released in one place.
struct MpegWriter {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;

    ~MpegWriter() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        sws_freeContext(scaler);
        avcodec_free_context(&codec);
        // pb is set only near the end of open_mpeg, so the file is closed only when it was opened.
        if (format != nullptr && format->pb != nullptr) avio_closep(&format->pb);
        avformat_free_context(format);
    }
};

// MPEG-1 wants even sides for its 4:2:0 samples; an odd picture is scaled by one pixel.
int even(uint32_t side) { return int(side + (side & 1)); }

int open_mpeg(MpegWriter* w, const std::string& path, int fps, const Picture& first) {
    // "mpeg" selects the MPEG program stream muxer. On any early return, the partly filled writer
    // is released by its destructor.
    int r = avformat_alloc_output_context2(&w->format, nullptr, "mpeg", path.c_str());
    if (r < 0) return r;
    w->format->flags |= AVFMT_FLAG_BITEXACT;
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO);
    if (encoder == nullptr) return AVERROR_ENCODER_NOT_FOUND;
    w->stream = avformat_new_stream(w->format, nullptr);
    w->codec = avcodec_alloc_context3(encoder);
    if (w->stream == nullptr || w->codec == nullptr) return AVERROR(ENOMEM);
    AVCodecContext* c = w->codec;
    c->width = even(first.width);
    c->height = even(first.height);
    c->time_base = AVRational{1, fps};
    c->framerate = AVRational{fps, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = 12;
    // Without B-frames, frames are coded in display order; gop_size places an intra frame every 12
    // frames.
    c->max_b_frames = 0;
    c->thread_count = 1;
    // Constant quantiser: no rate control state that could vary the output.
    c->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
    // With AV_CODEC_FLAG_QSCALE this fixes the quantiser at 3.
    c->global_quality = FF_QP2LAMBDA * 3;
    if (w->format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(c, encoder, nullptr)) < 0) return r;
    // Copied after avcodec_open2, so the stream parameters carry the opened encoder's settings.
    if ((r = avcodec_parameters_from_context(w->stream->codecpar, c)) < 0) return r;
    w->stream->time_base = c->time_base;
    // Converts from the picture's real size to the even coded size; a picture with even sides
    // keeps its size and only changes format.
    w->scaler =
        sws_getContext(int(first.width), int(first.height), AV_PIX_FMT_RGB24, c->width, c->height, AV_PIX_FMT_YUV420P,
                       SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
    w->frame = av_frame_alloc();
    w->packet = av_packet_alloc();
    if (w->scaler == nullptr || w->frame == nullptr || w->packet == nullptr) return AVERROR(ENOMEM);
    w->frame->format = c->pix_fmt;
    w->frame->width = c->width;
    w->frame->height = c->height;
    if ((r = av_frame_get_buffer(w->frame, 0)) < 0) return r;
    // The file is created only after every other step has succeeded.
    if ((r = avio_open(&w->format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) return r;
    return avformat_write_header(w->format, nullptr);
}

// Sends one frame (nullptr: the end) and writes every packet the encoder has ready.
int encode_mpeg(MpegWriter* w, const AVFrame* frame) {
    int r = avcodec_send_frame(w->codec, frame);
    if (r < 0) return r;
    while ((r = avcodec_receive_packet(w->codec, w->packet)) >= 0) {
        // The muxer may change the stream's time base when it writes the header, so timestamps are
        // converted from the codec's base.
        av_packet_rescale_ts(w->packet, w->codec->time_base, w->stream->time_base);
        w->packet->stream_index = w->stream->index;
        if ((r = av_interleaved_write_frame(w->format, w->packet)) < 0) return r;
    }
    // EAGAIN (more input wanted) and EOF (fully drained) are the normal ends of the loop.
    return r == AVERROR(EAGAIN) || r == AVERROR_EOF ? 0 : r;
}

int write_mpeg_frames(MpegWriter* w, const std::vector<Picture>& pictures) {
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Picture& p = pictures[i];
        // The encoder may still hold a reference to the previous frame's buffer; this gives the
        // frame its own writable buffer before it is overwritten.
        int r = av_frame_make_writable(w->frame);
        if (r < 0) return r;
        const uint8_t* source[1] = {p.rgb.data()};
        const int stride[1] = {int(p.width * 3)};
        sws_scale(w->scaler, source, stride, 0, int(p.height), w->frame->data, w->frame->linesize);
        // With time base 1/fps, pts is simply the frame number.
        w->frame->pts = int64_t(i);
        if ((r = encode_mpeg(w, w->frame)) < 0) return r;
    }
    // A null frame drains the encoder before the trailer is written.
    const int r = encode_mpeg(w, nullptr);
    return r < 0 ? r : av_write_trailer(w->format);
}

int write_mpeg1(const std::string& out_path, int fps, const std::vector<Picture>& pictures) {
    // The muxer's complaints about buffer sizes for disc players do not concern a game's movie.
    av_log_set_level(AV_LOG_FATAL);
    int r = 0;
    {
        MpegWriter writer;
        r = open_mpeg(&writer, out_path, fps, pictures.front());
        if (r >= 0) r = write_mpeg_frames(&writer, pictures);
    }
    if (r >= 0) return 0;
    std::fprintf(stderr, "zvmovie: %s: %s\n", out_path.c_str(), av_text(r).c_str());
    std::error_code ignored;
    // Removes a partly written file; an error from the removal is ignored.
    std::filesystem::remove(out_path, ignored);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string kind, out_path;
    long fps = 0;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--help") {
            std::fputs(SYNOPSIS, stdout);
            std::fputs(OPTIONS, stdout);
            return 0;
        } else if ((a == "--theora" || a == "--mpeg1") && has_value && kind.empty()) {
            kind = a;
            out_path = argv[++i];
        } else if (a == "--fps" && has_value && parse_int(argv[i + 1], 1, 240, &fps)) {
            ++i;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "zvmovie: bad option or value: %s\n", a.c_str());
            return usage();
        } else {
            inputs.push_back(a);
        }
    }
    // fps stays 0 only when no --fps was given, since parse_int accepts nothing below 1.
    if (kind.empty() || fps == 0 || inputs.empty()) return usage();
    std::vector<Picture> pictures;
    if (!read_pictures(inputs, &pictures)) return 1;
    return kind == "--theora" ? write_theora(out_path, int(fps), pictures) : write_mpeg1(out_path, int(fps), pictures);
}
