/*
 * Decodes a movie held in memory through FFmpeg and hands out scaled pictures and stereo sound on
 * demand. Impl owns every FFmpeg object: open builds a custom I/O context over the bytes, requires
 * a video stream, takes an audio stream if one can be opened, and opens their decoders. advance
 * scales each due picture into picture_ as B,G,R,A, and read_audio drains decoded sound resampled
 * to 16-bit stereo. Both streams share one demuxer; whichever stream asks for data reads packets
 * and queues the other stream's, so pictures and sound can be pulled at different paces. Each open
 * replaces all earlier state.
 */
#include "display/movie_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "core/host.h"
#include "diagnostics/env_report.h"

namespace zv {

namespace {

// Size of the buffer given to avio_alloc_context; FFmpeg pulls bytes through read_memory in pieces
// of at most this size.
constexpr int kIoBuffer = 32768;
// Limit for both the output size and a decoded frame's sides, checked in open, resize and advance
// so larger sizes never reach the scaler.
constexpr int kMaxSide = 8192;
// Packets read ahead for one stream while the other is wanted; beyond this a file that
// interleaves its streams this badly has its excess packets of the other stream dropped.
constexpr size_t kMaxQueued = 4096;

// The file and the read position shared by read_memory and seek_memory; seek_memory keeps pos
// within 0..bytes.size().
struct Memory {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
};

// FFmpeg's warnings and errors (packets it conceals, streams it cannot read) are trace lines under
// "movie": a player's terminal stays quiet, --trace shows them. FFmpeg hands a line over in
// pieces; they are joined up to its line feed.
void log_to_trace(void* context, int level, const char* format, va_list args) {
    // Larger level numbers are less severe, so anything below a warning is dropped, as is
    // everything when tracing is off; the mutex guards the pending line and prefix flag shared
    // across calls.
    if (level > AV_LOG_WARNING || !host().options.trace) return;
    static std::mutex lock;
    static std::string pending;
    static int print_prefix = 1;
    char piece[1024];
    const std::lock_guard<std::mutex> hold(lock);
    // print_prefix carries over between calls, so the context prefix is added only at the start of
    // a line.
    av_log_format_line2(context, level, format, args, piece, sizeof piece, &print_prefix);
    pending += piece;
    // A piece without a trailing line feed waits in pending for the rest of its line.
    if (pending.empty() || pending.back() != '\n') return;
    pending.pop_back();
    trace("movie", "%s", pending.c_str());
    pending.clear();
}

int read_memory(void* opaque, uint8_t* buf, int size) {
    auto* m = static_cast<Memory*>(opaque);
    // The smaller of the request (negative counts as 0) and the bytes left; with 100 bytes and pos
    // 90, a request of 32768 gives 10.
    const size_t n = std::min<size_t>(size_t(std::max(size, 0)), m->bytes.size() - m->pos);
    // The end is reported as AVERROR_EOF, not as a zero-length read.
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buf, m->bytes.data() + m->pos, n);
    m->pos += n;
    return int(n);
}

int64_t seek_memory(void* opaque, int64_t offset, int whence) {
    auto* m = static_cast<Memory*>(opaque);
    const int64_t size = int64_t(m->bytes.size());
    // AVSEEK_SIZE only asks for the total size; the position is not moved.
    if (whence & AVSEEK_SIZE) return size;
    int64_t base = 0;
    // AVSEEK_FORCE is only a hint, so it is masked off before the origin is chosen.
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = int64_t(m->pos); break;
        case SEEK_END: base = size; break;
        default: return -1;
    }
    const int64_t to = base + offset;
    // Seeking exactly to the end is allowed; before the start or past the end gives -1 and pos
    // stays where it was.
    if (to < 0 || to > size) return -1;
    m->pos = size_t(to);
    return to;
}

void free_packets(std::deque<AVPacket*>* q) {
    for (AVPacket* p : *q) av_packet_free(&p);
    q->clear();
}

}  // namespace

struct MovieDecoder::Impl {
    Memory memory;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    int video_stream = -1, audio_stream = -1;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // Decoding stops after one waiting picture, so at most one decoded frame is held ahead of its
    // time.
    AVFrame* next = nullptr;  // the decoded picture waiting for its time
    bool next_ready = false;
    int64_t next_ms = 0;
    std::deque<AVPacket*> video_packets, audio_packets;
    bool read_done = false;   // the demuxer has no more packets
    bool video_done = false;  // the video decoder has given its last picture
    bool audio_done = false;
    // Set once the null flush packet was sent; after that feed returns false for that decoder.
    bool video_flushed = false, audio_flushed = false;
    std::vector<int16_t> sound;  // decoded stereo samples not yet read
    // Index of the next unread sample in sound; read samples are erased in convert_sound once more
    // than 65536 have piled up.
    size_t sound_pos = 0;
    uint32_t rate = 44100;
    // Pictures shown so far; ms_of times frames that carry no timestamp by this count.
    uint64_t pictures = 0;

    // The format is closed before io is freed because it was opened with custom I/O and does not
    // free pb; the buffer is freed through io since FFmpeg may have replaced the one given to it.
    ~Impl() {
        free_packets(&video_packets);
        free_packets(&audio_packets);
        av_frame_free(&frame);
        av_frame_free(&next);
        av_packet_free(&packet);
        sws_freeContext(scaler);
        swr_free(&resampler);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        avformat_close_input(&format);
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }

    AVCodecContext* open_codec(int stream) {
        const AVCodecParameters* par = format->streams[stream]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec) return nullptr;
        AVCodecContext* c = avcodec_alloc_context3(codec);
        if (!c) return nullptr;
        // One thread per decoder.
        c->thread_count = 1;
        if (avcodec_parameters_to_context(c, par) < 0 || avcodec_open2(c, codec, nullptr) < 0) {
            avcodec_free_context(&c);
            return nullptr;
        }
        return c;
    }

    // Reads one packet into its stream's queue; false at the end of the file or on an error.
    bool read_packet() {
        if (read_done) return false;
        const int r = av_read_frame(format, packet);
        if (r < 0) {
            read_done = true;
            return false;
        }
        // Packets of other streams get no queue and are dropped, as are packets for a full queue
        // and packets that fail to clone.
        std::deque<AVPacket*>* q = packet->stream_index == video_stream   ? &video_packets
                                   : packet->stream_index == audio_stream ? &audio_packets
                                                                          : nullptr;
        if (q && q->size() < kMaxQueued) {
            q->push_back(av_packet_clone(packet));
            if (!q->back()) q->pop_back();
        }
        // The single packet is reused for every read, so its data is released here.
        av_packet_unref(packet);
        return true;
    }

    // Hands the decoder its next packet (or, at the end, the flush); false when nothing is left.
    bool feed(AVCodecContext* c, std::deque<AVPacket*>* q, bool* flushed) {
        // Reads until a packet of the wanted stream is queued, queuing the other stream's packets
        // on the way.
        while (q->empty())
            if (!read_packet()) break;
        if (!q->empty()) {
            AVPacket* p = q->front();
            q->pop_front();
            avcodec_send_packet(c, p);  // a damaged packet is skipped
            av_packet_free(&p);
            return true;
        }
        // Once the queue and the file are both empty the flush is sent once; the next call returns
        // false, which ends that decoder.
        if (*flushed) return false;
        *flushed = true;
        avcodec_send_packet(c, nullptr);
        return true;
    }

    // Without a timestamp the time is the picture count at the average frame rate, or at 30 fps
    // when none is known: picture 50 at 25/1 gives 2000 ms. Otherwise it is the timestamp minus
    // the stream start, rescaled: 180000 ticks at 1/90000 give 2000 ms.
    int64_t ms_of(const AVFrame* f, int stream) const {
        const int64_t ts = f->best_effort_timestamp;
        const AVStream* s = format->streams[stream];
        if (ts == AV_NOPTS_VALUE) {
            const AVRational fps = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : AVRational{30, 1};
            return int64_t(pictures) * 1000 * fps.den / fps.num;
        }
        const int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
        return av_rescale_q(ts - start, s->time_base, AVRational{1, 1000});
    }

    // Decodes the next picture into `next`; false when the video has ended.
    bool decode_picture() {
        if (video_done) return false;
        for (;;) {
            // A frame is taken first and a packet fed only on EAGAIN; end of stream or any error
            // ends the video.
            const int r = avcodec_receive_frame(video, next);
            if (r == 0) {
                next_ms = ms_of(next, video_stream);
                next_ready = true;
                return true;
            }
            if (r != AVERROR(EAGAIN) || !feed(video, &video_packets, &video_flushed)) {
                video_done = true;
                return false;
            }
        }
    }

    // Decodes sound until at least `want` samples wait, or the sound has ended.
    void decode_sound(size_t want) {
        // want counts samples, two per stereo frame.
        while (!audio_done && sound.size() - sound_pos < want) {
            const int r = avcodec_receive_frame(audio, frame);
            if (r == 0) {
                convert_sound();
                av_frame_unref(frame);
                continue;
            }
            if (r != AVERROR(EAGAIN) || !feed(audio, &audio_packets, &audio_flushed)) audio_done = true;
        }
    }

    void convert_sound() {
        if (!resampler) {
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            // The resampler is set up from the first decoded frame's layout, format and rate;
            // failing to set it up ends the sound.
            if (swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16, int(rate), &frame->ch_layout,
                                    AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
                swr_init(resampler) < 0) {
                swr_free(&resampler);
                audio_done = true;
                return;
            }
        }
        // An upper bound on the frames this conversion can give, used to size the output space.
        const int out_max = swr_get_out_samples(resampler, frame->nb_samples);
        if (out_max <= 0) return;
        // Erasing only once over 65536 samples were read keeps the front erase rare.
        if (sound_pos > (size_t(1) << 16)) {  // what was read goes before more is added
            sound.erase(sound.begin(), sound.begin() + long(sound_pos));
            sound_pos = 0;
        }
        const size_t at = sound.size();
        sound.resize(at + size_t(out_max) * 2);
        uint8_t* out = reinterpret_cast<uint8_t*>(sound.data() + at);
        const int got =
            swr_convert(resampler, &out, out_max, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        // Shrinks to the frames actually converted, two samples each.
        sound.resize(at + size_t(std::max(got, 0)) * 2);
    }
};

MovieDecoder::MovieDecoder() = default;
MovieDecoder::~MovieDecoder() = default;

int MovieDecoder::open(std::vector<uint8_t> bytes, int out_w, int out_h, uint32_t audio_rate) {
    // The previous movie is dropped first, so a failed open leaves size 0 and an empty picture.
    m = std::make_unique<Impl>();
    out_w_ = out_h_ = 0;
    frames_shown_ = 0;
    picture_.clear();
    if (out_w < 1 || out_h < 1 || out_w > kMaxSide || out_h > kMaxSide) return -101;
    static std::once_flag logging;
    // The log callback is installed once for the whole process.
    std::call_once(logging, [] { av_log_set_callback(log_to_trace); });
    m->memory.bytes = std::move(bytes);
    m->rate = audio_rate ? audio_rate : 44100;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
    if (!buffer) return -100;
    m->io = avio_alloc_context(buffer, kIoBuffer, 0, &m->memory, read_memory, nullptr, seek_memory);
    if (!m->io) {
        av_free(buffer);
        return -100;
    }
    m->format = avformat_alloc_context();
    // From here on a failure leaves io and its buffer to the Impl destructor.
    if (!m->format) return -100;
    m->format->pb = m->io;
    m->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure avformat_open_input frees the context and sets format to null.
    if (avformat_open_input(&m->format, nullptr, nullptr, nullptr) < 0) return -100;  // frees format
    if (avformat_find_stream_info(m->format, nullptr) < 0) return -100;
    m->video_stream = av_find_best_stream(m->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m->video_stream < 0) return -100;
    m->video = m->open_codec(m->video_stream);
    if (!m->video || m->video->width <= 0 || m->video->height <= 0 || m->video->width > kMaxSide ||
        m->video->height > kMaxSide)
        return -100;
    // The audio stream chosen is the one related to the video stream.
    m->audio_stream = av_find_best_stream(m->format, AVMEDIA_TYPE_AUDIO, -1, m->video_stream, nullptr, 0);
    if (m->audio_stream >= 0) m->audio = m->open_codec(m->audio_stream);
    // Missing or unopenable sound is not an error: the movie plays silent and audio_done lets
    // finished ignore sound.
    if (!m->audio) {
        m->audio_stream = -1;
        m->audio_done = true;
    }
    m->packet = av_packet_alloc();
    m->frame = av_frame_alloc();
    m->next = av_frame_alloc();
    if (!m->packet || !m->frame || !m->next) return -100;
    out_w_ = out_w;
    out_h_ = out_h;
    // The picture starts opaque black until the first frame is scaled into it.
    picture_.assign(size_t(out_w) * size_t(out_h), 0xFF000000u);
    return 0;
}

// Every due picture is scaled in turn, so the latest due one remains: at ms=100 with pictures at
// 0, 40, 80 and 120 and none shown yet, 0, 40 and 80 are scaled and 120 waits in next.
bool MovieDecoder::advance(int64_t ms) {
    if (!m || !m->video) return false;
    bool changed = false;
    for (;;) {
        if (!m->next_ready && !m->decode_picture()) break;
        if (m->next_ms > ms && changed) break;
        if (m->next_ms > ms && frames_shown_ > 0) break;
        // The first picture shows at once, whatever its time says.
        AVFrame* f = m->next;
        // A frame with an unusable size is dropped without being counted.
        if (f->width <= 0 || f->height <= 0 || f->width > kMaxSide || f->height > kMaxSide) {
            av_frame_unref(f);
            m->next_ready = false;
            continue;
        }
        // The cached context is reused while the source size, format and output size stay the
        // same.
        m->scaler = sws_getCachedContext(m->scaler, f->width, f->height, AVPixelFormat(f->format), out_w_, out_h_,
                                         AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (m->scaler) {
            uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(picture_.data()), nullptr, nullptr, nullptr};
            int stride[4] = {out_w_ * 4, 0, 0, 0};
            sws_scale(m->scaler, f->data, f->linesize, 0, f->height, dst, stride);
            changed = true;
        }
        av_frame_unref(f);
        m->next_ready = false;
        m->pictures++;
        frames_shown_++;
    }
    return changed;
}

void MovieDecoder::resize(int out_w, int out_h) {
    // The picture is cleared to black and stays so until the next advance scales a frame into it.
    if (out_w < 1 || out_h < 1 || out_w > kMaxSide || out_h > kMaxSide || !m) return;
    out_w_ = out_w;
    out_h_ = out_h;
    picture_.assign(size_t(out_w) * size_t(out_h), 0xFF000000u);
}

bool MovieDecoder::has_audio() const { return m && m->audio; }

size_t MovieDecoder::read_audio(int16_t* out, size_t frames) {
    size_t got = 0;
    if (m && m->audio) {
        // Decodes up to frames*2 samples; with 1024 frames wanted and 300 left, 300 are copied,
        // the other 724 are zeroed and 300 is returned.
        m->decode_sound(frames * 2);
        got = std::min(frames, (m->sound.size() - m->sound_pos) / 2);
        std::memcpy(out, m->sound.data() + m->sound_pos, got * 4);
        m->sound_pos += got * 2;
    }
    std::memset(out + got * 2, 0, (frames - got) * 4);
    return got;
}

bool MovieDecoder::finished() const {
    if (!m) return true;
    // Pictures are done once the decoder has ended and no picture waits; sound once there is none
    // or every sample was read.
    const bool pictures_done = m->video_done && !m->next_ready;
    const bool sound_done = !m->audio || (m->audio_done && m->sound_pos >= m->sound.size());
    return pictures_done && sound_done;
}

}  // namespace zv
