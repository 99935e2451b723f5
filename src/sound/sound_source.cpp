// WAV and Ogg Vorbis sources and the half-buffer fill (see sound_source.h for the model).
#include "sound/sound_source.h"

#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zv::sound {

static_assert(std::endian::native == std::endian::little, "PCM bytes are copied as little-endian samples");

namespace {

constexpr uint32_t kPiece = 4096;  // largest piece decoded at once; also the carry buffer's size
// One second of the largest format worth playing (192 kHz, 8 channels, 64-bit frames would still
// fit); anything above is a damaged header, not a sound, and must not size a buffer.
constexpr uint64_t kMaxBytesPerSecond = uint64_t(1) << 24;
// Converted PCM larger than this is refused instead of exhausting memory on a lying header.
constexpr uint64_t kMaxConvertedBytes = uint64_t(1) << 30;
// Negative positions further back than this are held here: the silence count stays far from
// overflowing even at the largest rate.
constexpr int64_t kMaxLeadingSilenceMs = int64_t(1) << 32;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// ---- reading file bytes from memory (shared by the Ogg and libsndfile callbacks) ------------

struct MemReader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;

    size_t read(void* dst, size_t want) {
        const size_t n = std::min(want, size - pos);
        if (n) std::memcpy(dst, data + pos, n);
        pos += n;
        return n;
    }
    // Offsets outside the bytes fail rather than leave a position a later read would trust.
    int64_t seek(int64_t offset, int whence) {
        int64_t base;
        switch (whence) {
            case SEEK_SET: base = 0; break;
            case SEEK_CUR: base = int64_t(pos); break;
            case SEEK_END: base = int64_t(size); break;
            default: return -1;
        }
        if (offset < -base || offset > int64_t(size) - base) return -1;
        pos = size_t(base + offset);
        return int64_t(pos);
    }
};

size_t ogg_read(void* ptr, size_t size, size_t count, void* source) {
    if (size == 0 || count > SIZE_MAX / size) return 0;
    return static_cast<MemReader*>(source)->read(ptr, size * count) / size;
}
int ogg_seek_cb(void* source, ogg_int64_t offset, int whence) {
    return static_cast<MemReader*>(source)->seek(offset, whence) < 0 ? -1 : 0;
}
int ogg_close(void*) { return 0; }
long ogg_tell(void* source) { return long(static_cast<MemReader*>(source)->pos); }

sf_count_t vio_length(void* user) { return sf_count_t(static_cast<MemReader*>(user)->size); }
sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
    return static_cast<MemReader*>(user)->seek(offset, whence);
}
sf_count_t vio_read(void* ptr, sf_count_t count, void* user) {
    return count <= 0 ? 0 : sf_count_t(static_cast<MemReader*>(user)->read(ptr, size_t(count)));
}
sf_count_t vio_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t vio_tell(void* user) { return sf_count_t(static_cast<MemReader*>(user)->pos); }

// A PCM format from its channels, rate and bits; false when it cannot size a sound's buffer.
bool make_pcm_format(uint32_t channels, uint32_t rate, uint32_t bits, WaveFormat* f) {
    if (channels == 0 || rate == 0 || bits == 0 || bits % 8 != 0 || bits > 32) return false;
    const uint64_t block = uint64_t(channels) * bits / 8;
    const uint64_t bps = block * rate;
    if (block > UINT16_MAX || bps < 2 || bps > kMaxBytesPerSecond) return false;
    *f = WaveFormat{1, uint16_t(channels), rate, uint32_t(bps), uint16_t(block), uint16_t(bits)};
    return true;
}

// trunc(data bytes / (block x rate) x 1000), 0 for an empty format.
uint64_t pcm_length_ms(uint64_t bytes, const WaveFormat& f) {
    return f.bytes_per_second ? bytes * 1000 / f.bytes_per_second : 0;
}

// The parts of a RIFF/WAVE file the sources need: the first fmt and data chunks, each cut to
// the bytes the file really has.
struct RiffChunks {
    size_t fmt_off = 0, fmt_size = 0, data_off = 0, data_size = 0;
    bool has_fmt = false, has_data = false;
    bool data_cut = false;  // the data chunk claims more bytes than the file holds: the file was cut
};

// A data size that writers who stream leave in place of the real one: "up to the end of the file".
constexpr uint32_t kSizeUnknown = 0xFFFFFFFF;

// Walks the chunks after the 12-byte header: 4-byte id, 4-byte size, body padded to even size.
// The RIFF size field is not trusted (writers that stream leave it 0 or 4 GB); the walk stops at
// the file's end or at a chunk that claims more than the file holds.
RiffChunks walk_riff(const uint8_t* d, size_t size) {
    RiffChunks c;
    size_t off = 12;
    while (off <= size && size - off >= 8) {
        const uint8_t* id = d + off;
        const uint64_t claimed = le32(d + off + 4);
        const size_t body = off + 8;
        const size_t there = size_t(std::min<uint64_t>(claimed, size - body));
        if (!c.has_fmt && std::memcmp(id, "fmt ", 4) == 0) {
            c.has_fmt = true;
            c.fmt_off = body;
            c.fmt_size = there;
        } else if (!c.has_data && std::memcmp(id, "data", 4) == 0) {
            c.has_data = true;
            c.data_off = body;
            c.data_size = there;
            c.data_cut = claimed > size - body && claimed != kSizeUnknown;
        }
        if (claimed > size - body) break;
        const uint64_t next = uint64_t(body) + claimed + (claimed & 1);
        if (next > size) break;
        off = size_t(next);
    }
    return c;
}

// Whether Ogg bytes are damaged: bytes that are not part of a page (garbage, or a page whose
// checksum fails, which the decoder skips the same way), a last page cut short, or a stream that
// never reaches its end-of-stream page (the file was cut at a page boundary). The decoder would
// quietly play such a file up to the damage; the damage is reported instead of kept quiet.
bool ogg_damaged(const uint8_t* d, size_t size) {
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    bool damaged = false, ended = false;
    size_t fed = 0, paged = 0;
    ogg_page page;
    for (;;) {
        const long n = ogg_sync_pageseek(&sync, &page);
        if (n > 0) {
            paged += size_t(n);
            ended = ogg_page_eos(&page) != 0;
            continue;
        }
        if (n < 0) {
            damaged = true;
            paged += size_t(-n);
            continue;
        }
        if (fed >= size) break;
        const size_t chunk = std::min<size_t>(size - fed, 65536);
        char* buffer = ogg_sync_buffer(&sync, long(chunk));
        if (!buffer) {
            damaged = true;
            break;
        }
        std::memcpy(buffer, d + fed, chunk);
        ogg_sync_wrote(&sync, long(chunk));
        fed += chunk;
    }
    ogg_sync_clear(&sync);
    return damaged || paged != size || !ended;
}

}  // namespace

// ---- Ogg Vorbis ----------------------------------------------------------------------------------

// One opened vorbisfile stream over the file bytes; every open restarts reading at byte 0.
struct detail::OggStream {
    MemReader reader;
    OggVorbis_File vf{};
    bool open = false;

    OggStream() = default;
    OggStream(const OggStream&) = delete;
    OggStream& operator=(const OggStream&) = delete;
    ~OggStream() { close(); }

    int open_bytes(const uint8_t* data, size_t size, bool seekable) {
        close();
        reader = MemReader{data, size, 0};
        ov_callbacks cb{ogg_read, seekable ? ogg_seek_cb : nullptr, ogg_close, seekable ? ogg_tell : nullptr};
        // On failure vorbisfile has already cleared the stream itself.
        if (ov_open_callbacks(&reader, &vf, nullptr, 0, cb) != 0) return SOURCE_OGG_REFUSED;
        open = true;
        return SOURCE_OK;
    }
    void close() {
        if (open) ov_clear(&vf);
        open = false;
    }
};

int detail::probe_ogg(const uint8_t* data, size_t size, bool seekable, WaveFormat* f, uint32_t* length_ms,
                      uint64_t* samples_out, bool* damaged_out) {
    OggStream s;
    if (s.open_bytes(data, size, seekable) < 0) return SOURCE_OGG_REFUSED;
    // Fills reopen the stream and seek to their sample position, so it must seek; a chain of
    // logical streams could change the format in the middle of a buffer.
    if (!ov_seekable(&s.vf) || ov_streams(&s.vf) != 1) return SOURCE_OGG_REFUSED;
    const vorbis_info* vi = ov_info(&s.vf, -1);
    if (!vi || vi->channels <= 0 || vi->rate <= 0) return SOURCE_OGG_REFUSED;
    if (!make_pcm_format(uint32_t(vi->channels), uint32_t(vi->rate), 16, f)) return SOURCE_OGG_REFUSED;
    // The total time in whole milliseconds, from the sample count so no rounding of the
    // seconds loses the last one.
    const ogg_int64_t samples = ov_pcm_total(&s.vf, -1);
    if (samples < 0) return SOURCE_OGG_REFUSED;
    // A damaged stream plays up to its damage; one with nothing before it does not load.
    const bool damaged = ogg_damaged(data, size);
    if (damaged && samples == 0) return SOURCE_DAMAGED;
    *length_ms = uint32_t(std::min<uint64_t>(uint64_t(samples) * 1000 / uint64_t(vi->rate), UINT32_MAX));
    if (samples_out) *samples_out = uint64_t(samples);
    if (damaged_out) *damaged_out = damaged;
    return SOURCE_OK;
}

SoundSource::SoundSource() = default;
SoundSource::~SoundSource() = default;
// The stream reads the file's bytes through a pointer into file_, whose storage moves along.
SoundSource::SoundSource(SoundSource&&) noexcept = default;
SoundSource& SoundSource::operator=(SoundSource&&) noexcept = default;

// Opens the stream when it is not yet open, and moves it to `sample`.
int SoundSource::ogg_seek(int64_t sample) {
    if (!ogg_) ogg_ = std::make_unique<OggStream>();
    if (!ogg_->open && ogg_->open_bytes(file_.data(), file_.size(), true) < 0) return SOURCE_FILL_FAILED;
    if (ov_pcm_seek(&ogg_->vf, sample) != 0) return SOURCE_FILL_FAILED;
    source_pos_ = ov_pcm_tell(&ogg_->vf);
    return source_pos_ < 0 ? SOURCE_FILL_FAILED : SOURCE_OK;
}

// ---- short Ogg Vorbis files decoded whole ---------------------------------------------------------

namespace {

// Short Ogg files (effects, voices, short loops) are decoded once into PCM that every source of the
// same bytes shares, as a sound played again and again would otherwise be decoded every time. The
// samples are the same the stream would give: vorbisfile decodes in order from the first one.
std::atomic<uint64_t> g_whole_decode_max{uint64_t(8) << 20};  // PCM bytes of one file (about 47 s of CD audio)
constexpr uint64_t kWholeCacheMax = uint64_t(64) << 20;       // PCM bytes kept for files no source plays

struct DecodedOgg {
    std::vector<uint8_t> file;  // the Ogg bytes it came from
    std::shared_ptr<const std::vector<uint8_t>> pcm;
    bool damaged = false;  // decoding stopped at a hole: the PCM is what lies before it
    uint64_t last_use = 0;
};

std::mutex g_decoded_lock;
std::vector<DecodedOgg> g_decoded;
uint64_t g_decoded_uses = 0;

// Decodes the whole stream into 16-bit PCM of at most `bytes` bytes; nullptr when it does not open.
// A hole or a bad link ends the PCM there, as it would end a play that streams (`damaged` set).
std::shared_ptr<const std::vector<uint8_t>> decode_whole(const std::vector<uint8_t>& file, uint64_t bytes,
                                                         bool* damaged) {
    detail::OggStream s;
    if (s.open_bytes(file.data(), file.size(), true) < 0) return nullptr;
    auto pcm = std::make_shared<std::vector<uint8_t>>(size_t(bytes));
    size_t n = 0;
    *damaged = false;
    while (n < pcm->size()) {
        int link = 0;
        const int want = int(std::min<size_t>(pcm->size() - n, kPiece));
        const long got = ov_read(&s.vf, reinterpret_cast<char*>(pcm->data() + n), want, 0, 2, 1, &link);
        if (got < 0 || got > want) {
            *damaged = true;
            break;
        }
        if (got == 0) break;
        n += size_t(got);
    }
    pcm->resize(n);
    return pcm;
}

// The shared PCM of these bytes, decoded now when no source has it; nullptr when it fails.
std::shared_ptr<const std::vector<uint8_t>> shared_decode(const std::vector<uint8_t>& file, uint64_t bytes,
                                                          bool* damaged) {
    std::lock_guard<std::mutex> lock(g_decoded_lock);
    for (DecodedOgg& d : g_decoded) {
        if (d.file == file) {
            d.last_use = ++g_decoded_uses;
            *damaged = d.damaged;
            return d.pcm;
        }
    }
    auto pcm = decode_whole(file, bytes, damaged);
    if (!pcm) return nullptr;
    g_decoded.push_back({file, pcm, *damaged, ++g_decoded_uses});
    // Files no source plays any more go, the longest unused first, once the kept PCM is too much.
    uint64_t kept = 0;
    for (const DecodedOgg& d : g_decoded) kept += d.pcm->size();
    while (kept > kWholeCacheMax) {
        auto oldest = g_decoded.end();
        for (auto it = g_decoded.begin(); it != g_decoded.end(); ++it)
            if (it->pcm.use_count() == 1 && (oldest == g_decoded.end() || it->last_use < oldest->last_use)) oldest = it;
        if (oldest == g_decoded.end()) break;
        kept -= oldest->pcm->size();
        g_decoded.erase(oldest);
    }
    return pcm;
}

}  // namespace

void SoundSource::set_whole_decode_max(uint64_t bytes) { g_whole_decode_max = bytes; }

int SoundSource::prepare_ogg() {
    WaveFormat f;
    uint32_t length = 0;
    uint64_t samples = 0;
    bool damaged = false;
    const int probed = detail::probe_ogg(file_.data(), file_.size(), true, &f, &length, &samples, &damaged);
    if (probed < 0) return probed == SOURCE_DAMAGED ? SOURCE_DAMAGED : SOURCE_OGG_REFUSED;
    kind_ = DECODER_OGG;
    const uint64_t bytes = samples * f.block;
    if (bytes > 0 && bytes <= g_whole_decode_max.load()) {
        bool hole = false;
        whole_ = shared_decode(file_, bytes, &hole);
        if (whole_) {
            pcm_off_ = 0;
            pcm_size_ = whole_->size() - whole_->size() % f.block;
            // Decoded up to a hole: the sound is what lies before it.
            if (hole) {
                if (pcm_size_ == 0) return SOURCE_DAMAGED;
                damaged = true;
                length = uint32_t(pcm_length_ms(pcm_size_, f));
            }
        }
    }
    damaged_ = damaged;
    return create_buffers(f, length);
}

// ---- WAV -----------------------------------------------------------------------------------------

int SoundSource::prepare_wav() {
    const uint8_t* d = file_.data();
    const size_t size = file_.size();
    if (size < 12 || std::memcmp(d + 8, "WAVE", 4) != 0) return SOURCE_BAD_HEADER;
    const RiffChunks c = walk_riff(d, size);
    if (!c.has_fmt || !c.has_data || c.fmt_size < 14) return SOURCE_BAD_HEADER;
    // The format is read as 18 bytes; a shorter chunk counts as zero-padded (14 bytes: no bits).
    uint8_t fmt[18] = {};
    std::memcpy(fmt, d + c.fmt_off, std::min<size_t>(c.fmt_size, sizeof fmt));
    // The mixer plays 8- and 16-bit PCM as it lies in the file; every other format, 24- and 32-bit
    // PCM among them, is converted.
    if (le16(fmt) != 1 || le16(fmt + 14) == 24 || le16(fmt + 14) == 32) {
        const int r = convert_wav(c.data_size);
        if (r == SOURCE_CONVERT_FAILED && c.data_cut) return SOURCE_DAMAGED;
        damaged_ = r == SOURCE_OK && c.data_cut;
        return r;
    }

    const uint16_t channels = le16(fmt + 2), block = le16(fmt + 12), bits = le16(fmt + 14);
    WaveFormat f;
    if (!make_pcm_format(channels, le32(fmt + 4), bits, &f) || f.block != block) return SOURCE_BAD_HEADER;
    pcm_off_ = c.data_off;
    pcm_size_ = c.data_size - c.data_size % f.block;  // a trailing part frame is never played
    // A cut file plays the samples it still has.
    if (c.data_cut && pcm_size_ == 0) return SOURCE_DAMAGED;
    damaged_ = c.data_cut;
    kind_ = DECODER_WAV;
    return create_buffers(f, pcm_length_ms(pcm_size_, f));
}

// Any other format tag: libsndfile decodes the whole file once into 16-bit PCM, which then
// replaces the file bytes.
int SoundSource::convert_wav(size_t data_size) {
    if (data_size == 0) return SOURCE_CONVERT_FAILED;
    MemReader reader{file_.data(), file_.size(), 0};
    SF_VIRTUAL_IO io{vio_length, vio_seek, vio_read, vio_write, vio_tell};
    SF_INFO info{};
    SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &reader);
    if (!sf) return SOURCE_CONVERT_FAILED;
    const int type = info.format & SF_FORMAT_TYPEMASK;
    WaveFormat f;
    if ((type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX) || info.channels <= 0 ||
        !make_pcm_format(uint32_t(info.channels), uint32_t(std::max(info.samplerate, 0)), 16, &f)) {
        sf_close(sf);
        return SOURCE_CONVERT_FAILED;
    }
    // Read until libsndfile runs dry rather than trusting the frame count of the header.
    std::vector<uint8_t> pcm;
    std::vector<short> chunk(size_t(4096) * f.channels);
    for (;;) {
        const sf_count_t frames = sf_readf_short(sf, chunk.data(), 4096);
        if (frames <= 0) break;
        const size_t bytes = size_t(frames) * f.block;
        if (pcm.size() + bytes > kMaxConvertedBytes) {
            sf_close(sf);
            return SOURCE_CONVERT_FAILED;
        }
        const size_t at = pcm.size();
        pcm.resize(at + bytes);
        std::memcpy(pcm.data() + at, chunk.data(), bytes);
    }
    sf_close(sf);
    if (pcm.empty()) return SOURCE_CONVERT_FAILED;
    file_ = std::move(pcm);
    pcm_off_ = 0;
    pcm_size_ = file_.size();
    kind_ = DECODER_CONVERTED;
    return create_buffers(f, pcm_length_ms(pcm_size_, f));
}

// ---- preparing -----------------------------------------------------------------------------------

int SoundSource::create_buffers(const WaveFormat& f, uint64_t length_ms) {
    fmt_ = f;
    length_ms_ = uint32_t(std::min<uint64_t>(length_ms, UINT32_MAX));
    loop_start_ms_ = 0;
    loop_end_ms_ = length_ms_;
    carry_.assign(kPiece, 0);
    carry_count_ = 0;
    // Room for half a buffer plus one whole piece, so a piece never has to be split.
    staging_.assign(f.bytes_per_second / 2 + kPiece, 0);
    prepared_ = true;
    return SOURCE_OK;
}

int SoundSource::prepare(std::vector<uint8_t> file) {
    if (prepared_) return SOURCE_ALREADY_PREPARED;
    file_ = std::move(file);
    int r = SOURCE_UNKNOWN_FORMAT;
    if (file_.size() >= 4 && std::memcmp(file_.data(), "RIFF", 4) == 0) {
        r = prepare_wav();
    } else if (file_.size() >= 4 && std::memcmp(file_.data(), "OggS", 4) == 0) {
        r = prepare_ogg();
    }
    if (r < 0) *this = SoundSource();  // a refused file leaves nothing behind
    return r;
}

int SoundSource::prepare_silence(const WaveFormat& f, uint32_t length_ms) {
    if (prepared_) return SOURCE_ALREADY_PREPARED;
    WaveFormat pcm;
    if (f.tag != 1 || f.channels > 2 || (f.bits != 8 && f.bits != 16) ||
        !make_pcm_format(f.channels, f.rate, f.bits, &pcm))
        return SOURCE_BAD_HEADER;
    uint64_t bytes = uint64_t(length_ms) * pcm.bytes_per_second / 1000;
    bytes -= bytes % pcm.block;
    if (bytes > kMaxConvertedBytes) return SOURCE_BAD_HEADER;
    file_.assign(size_t(bytes), pcm.bits == 8 ? 0x80 : 0);
    pcm_off_ = 0;
    pcm_size_ = file_.size();
    kind_ = DECODER_WAV;
    return create_buffers(pcm, pcm_length_ms(bytes, pcm));
}

void SoundSource::set_loop(int64_t loop_start_ms, int64_t loop_end_ms) {
    loop_start_ms_ = loop_start_ms;
    loop_end_ms_ = std::clamp<int64_t>(loop_end_ms, 0, length_ms_);
}

void SoundSource::restart() {
    carry_count_ = 0;
    pending_silence_ = 0;
    finished_ = false;
    active_loop_start_ms_ = active_loop_end_ms_ = 0;
    loop_turned_ = false;
}

bool SoundSource::take_loop_turn(int64_t* loop_start_ms, int64_t* loop_end_ms) {
    if (!loop_turned_) return false;
    loop_turned_ = false;
    *loop_start_ms = active_loop_start_ms_;
    *loop_end_ms = active_loop_end_ms_;
    return true;
}

// ---- seeking -------------------------------------------------------------------------------------

int SoundSource::seek_ms(int64_t t) {
    if (!prepared_) return SOURCE_NOT_PREPARED;
    if (failed_) return SOURCE_FILL_FAILED;
    carry_count_ = 0;
    finished_ = false;
    return seek_to(t);
}

int SoundSource::seek_to(int64_t t) {
    const uint64_t bps = fmt_.bytes_per_second;
    // Just before the end, so a position past it still plays its last moment; a sound shorter
    // than that starts at 0 rather than gaining silence it never had.
    if (t >= int64_t(length_ms_)) t = std::max<int64_t>(int64_t(length_ms_) - 10, 0);
    if (t < 0) {
        uint64_t silence = uint64_t(std::min(-t, kMaxLeadingSilenceMs)) * bps / 1000;
        pending_silence_ += silence - silence % fmt_.block;
        t = 0;
    }
    decoded_ = uint64_t(t) * bps / 1000;
    if (plays_pcm()) {
        const uint64_t last = pcm_size_ >= fmt_.block ? pcm_size_ - fmt_.block : 0;
        source_pos_ = int64_t(std::min(decoded_ - decoded_ % fmt_.block, last));
        return SOURCE_OK;
    }
    const int64_t sample = t * int64_t(fmt_.rate) / 1000;
    return ogg_seek(sample);
}

// ---- filling -------------------------------------------------------------------------------------

// 4096 bytes, or what is left to the loop end in whole frames once that is nearer.
uint32_t SoundSource::piece_size() const {
    const uint64_t loop_end = uint64_t(loop_end_ms_) * fmt_.bytes_per_second / 1000;
    if (decoded_ + kPiece < loop_end) return kPiece;
    const uint64_t left = loop_end > decoded_ ? loop_end - decoded_ : 0;
    return uint32_t(left - left % fmt_.block);
}

// Bytes decoded into dst (0: the play has ended), or negative for a damaged stream.
int SoundSource::decode_piece(uint8_t* dst, uint32_t want) {
    if (plays_pcm()) {
        const size_t n = std::min<size_t>(want, pcm_size_ - size_t(source_pos_));
        const uint8_t* pcm = whole_ ? whole_->data() : file_.data() + pcm_off_;
        std::memcpy(dst, pcm + size_t(source_pos_), n);
        source_pos_ += int64_t(n);
        return int(n);
    }
    if (want < 32) return 0;  // too little to ask vorbisfile for: the play ends here
    if ((!ogg_ || !ogg_->open) && ogg_seek(source_pos_) < 0) return SOURCE_FILL_FAILED;
    int link = 0;
    const long got = ov_read(&ogg_->vf, reinterpret_cast<char*>(dst), int(want), 0, 2, 1, &link);
    if (got < 0 || got > long(want)) return SOURCE_FILL_FAILED;  // a hole or a bad link
    source_pos_ = ov_pcm_tell(&ogg_->vf);
    return int(got);
}

// The fill that meets damage still plays the `kept` bytes it decoded before it (they stand at the
// start of the staging buffer); silence follows, and every later fill is silence.
int SoundSource::fail_fill(uint8_t* out, size_t kept) {
    const size_t half = fmt_.bytes_per_second / 2;
    kept = std::min({kept, half, staging_.size()});
    if (kept) std::memcpy(out, staging_.data(), kept);
    std::memset(out + kept, silence_byte(), half - kept);
    if (!failed_) {
        failed_ = true;
        // The staging buffer and the stream go with the failure; nothing reads them again.
        std::vector<uint8_t>().swap(staging_);
        ogg_.reset();
        carry_count_ = 0;
    }
    return SOURCE_FILL_FAILED;
}

int SoundSource::fill_half(uint8_t* out) {
    if (!prepared_) return SOURCE_NOT_PREPARED;
    if (failed_) return fail_fill(out, 0);
    const size_t half = fmt_.bytes_per_second / 2;
    uint8_t* staging = staging_.data();
    size_t n = carry_count_;
    std::memcpy(staging, carry_.data(), n);
    int decoded = 0;
    // A loop turn that yields neither data nor silence would turn forever (a loop end of 0, an
    // empty stream): such a fill ends in silence instead.
    bool progress = true;
    while (n < half) {
        if (pending_silence_ > 0) {
            const size_t z = size_t(std::min<uint64_t>(pending_silence_, half - n));
            std::memset(staging + n, silence_byte(), z);
            n += z;
            pending_silence_ -= z;
            progress = true;
            continue;
        }
        const int got = finished_ ? 0 : decode_piece(staging + n, piece_size());
        if (got < 0) return fail_fill(out, n);
        if (got > 0) {
            n += size_t(got);
            decoded_ += uint64_t(got);
            decoded += got;
            progress = true;
            continue;
        }
        // The play has ended: the last one pads the half, any other turns back to the loop start.
        if (finished_ || loops_left_ == 1 || !progress) {
            finished_ = finished_ || loops_left_ == 1;
            std::memset(staging + n, silence_byte(), half - n);
            n = half;
            break;
        }
        if (loops_left_ > 0) --loops_left_;
        active_loop_start_ms_ = loop_start_ms_;
        active_loop_end_ms_ = loop_end_ms_;
        loop_turned_ = true;
        if (seek_to(loop_start_ms_ >= loop_end_ms_ ? 0 : loop_start_ms_) < 0) return fail_fill(out, n);
        progress = false;
    }
    std::memcpy(out, staging, half);
    carry_count_ = n - half;
    std::memcpy(carry_.data(), staging + half, carry_count_);
    return decoded;
}

// ---- output level --------------------------------------------------------------------------------

void SoundSource::frame_level(const WaveFormat& f, const uint8_t* frame, size_t bytes, int* left, int* right) {
    int l = -1, r = -1;
    const bool known = f.tag == 1 && (f.channels == 1 || f.channels == 2) && (f.bits == 8 || f.bits == 16);
    if (known && frame && bytes >= size_t(f.channels) * f.bits / 8) {
        auto level = [&](int channel) {
            if (f.bits == 8) return std::abs(int(frame[channel]) - 128);
            return std::abs(int(int16_t(le16(frame + 2 * channel))));
        };
        l = level(0);
        r = f.channels == 2 ? level(1) : l;
    }
    if (left) *left = l;
    if (right) *right = r;
}

}  // namespace zv::sound
