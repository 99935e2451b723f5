// Decoding one sound's file into its one-second buffer, half a buffer at a time.
//
// A source owns the whole file in memory. WAV plays its PCM data in place; a WAV in any other
// format (ADPCM, mu-law, float, ...) is converted once to 16-bit PCM with libsndfile; Ogg Vorbis is
// decoded through vorbisfile over the bytes in memory. The stream stays open between fills, at the
// source position: setting a decoder up again for every half-second would cost more than the
// decoding itself. A short Ogg file (up to 8 MB of PCM) is decoded whole at its first load into PCM
// that every later load of the same bytes shares (up to 64 MB kept for files nothing plays), so an
// effect played again and again is decoded once; it plays the very samples the stream gives.
//
// Positions: the decoded-bytes counter is the byte position in the decoded stream
// (bytes per second x ms / 1000); the source position is a byte offset into the PCM data (WAV) or
// the stream's sample position (Ogg). A fill decodes pieces of at most 4096 bytes into a staging
// buffer of half a buffer plus 4096 bytes, so a piece is never split; what lies beyond the half is
// carried into the next fill. A piece that comes back empty ends a play: the loop count decides
// whether the source seeks to the loop start and goes on or pads the rest with silence.
//
// Damaged files: a file cut short (a WAV whose data chunk runs past the end, an Ogg stream that
// stops before its last page), or an Ogg file with bytes that are no page or pages whose checksum
// fails, still prepares when something plays before the damage, and says so (damaged()); the
// engine names such a file once. A short Ogg file decoded whole ends at its first hole. One that is
// damaged before anything plays is refused (SOURCE_DAMAGED).
//
// Pure: no threads, no device, no globals. The sound thread calls it under its own lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zv::sound {

struct WaveFormat {
    uint16_t tag = 1;  // 1 PCM; every prepared source reports PCM
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t bytes_per_second = 0;
    uint16_t block = 0;  // bytes of one sample frame
    uint16_t bits = 0;
};

enum DecoderKind { DECODER_WAV = 0, DECODER_OGG = 1, DECODER_CONVERTED = 2 };

// Results of prepare, seek and fill (negative: failed, nothing reported).
enum SourceResult {
    SOURCE_OK = 0,
    SOURCE_UNKNOWN_FORMAT = -1,    // neither RIFF/WAVE nor Ogg
    SOURCE_BAD_HEADER = -2,        // missing or damaged fmt/data chunk, unusable format values
    SOURCE_CONVERT_FAILED = -3,    // libsndfile could not turn the WAV into PCM
    SOURCE_OGG_REFUSED = -4,       // not a Vorbis stream, not seekable, or chained
    SOURCE_ALREADY_PREPARED = -5,  // the buffers exist already
    SOURCE_NOT_PREPARED = -6,
    SOURCE_FILL_FAILED = -7,  // a decoding hole or bad link; the source stays failed
    SOURCE_DAMAGED = -8,      // damaged before anything that could be played
};

namespace detail {
struct OggStream;  // an opened vorbisfile stream over the file bytes (sound_source.cpp)
}

class SoundSource {
public:
    SoundSource();
    ~SoundSource();
    SoundSource(SoundSource&&) noexcept;
    SoundSource& operator=(SoundSource&&) noexcept;

    // PCM bytes up to which a short Ogg file is decoded whole (0: every Ogg file streams).
    static void set_whole_decode_max(uint64_t bytes);

    // Takes the whole file and prepares it by its format (RIFF/WAVE or OggS at the start). Sets the
    // format, the length in ms, loop end = length, and sizes the one-second buffer, the staging
    // buffer (half + 4096, zeroed) and the carry buffer (4096). Never reads outside `file`.
    int prepare(std::vector<uint8_t> file);
    // A silent PCM source of the given format (the keep-alive sound): 8 or 16 bits, 1 or 2 channels.
    int prepare_silence(const WaveFormat& f, uint32_t length_ms);

    const WaveFormat& format() const { return fmt_; }
    DecoderKind kind() const { return kind_; }
    uint32_t length_ms() const { return length_ms_; }
    uint32_t buffer_bytes() const { return fmt_.bytes_per_second; }  // exactly one second
    // Prepared from a damaged file: what plays is what lies before the damage.
    bool damaged() const { return damaged_; }

    // Loop points in ms as the sound record keeps them; the end is held within 0..length.
    void set_loop(int64_t loop_start_ms, int64_t loop_end_ms);
    // Plays left for the decoder: 1 ends with the current play, 0 loops endlessly.
    void set_loops_left(int32_t n) { loops_left_ = n; }
    int32_t loops_left() const { return loops_left_; }
    // The loop points in force since the last loop turn (both 0 until one happens); the position
    // tracker takes them over for the play the buffer now holds.
    int64_t active_loop_start_ms() const { return active_loop_start_ms_; }
    int64_t active_loop_end_ms() const { return active_loop_end_ms_; }

    // Forgets where the last play stood (carried bytes, pending silence, the end of the last play,
    // the loop turns) before a new play or a resume seeks.
    void restart();
    // True once after a loop turn, giving the loop points then in force (and forgetting them).
    bool take_loop_turn(int64_t* loop_start_ms, int64_t* loop_end_ms);

    // Seek to t ms: at or after the length -> length - 10 (not below 0); negative -> |t| ms of
    // silence before the sound, which then starts at 0. Drops the carried bytes.
    int seek_ms(int64_t t);
    // Writes exactly buffer_bytes() / 2 bytes of the sound's own format to `out`. Returns the bytes
    // decoded by this fill (leading silence and end padding not counted; bytes beyond the half wait
    // in the carry buffer), or a negative code: not prepared, or a failed fill (damage met: what
    // this fill decoded before it is written, then silence), after which every fill writes silence
    // and fails.
    int fill_half(uint8_t* out);
    bool finished() const { return finished_; }  // the last play ended; the rest was padding
    uint64_t decoded_bytes() const { return decoded_; }

    // Output level of one frame of `f`: |s - 128| for 8-bit, |s| for 16-bit samples; the right
    // reading is the second channel, or the first for mono. -1 for other formats or a short frame.
    static void frame_level(const WaveFormat& f, const uint8_t* frame, size_t bytes, int* left, int* right);

private:
    int prepare_wav();
    int convert_wav(size_t data_size);
    int prepare_ogg();
    int create_buffers(const WaveFormat& f, uint64_t length_ms);
    using OggStream = detail::OggStream;
    int seek_to(int64_t t);
    int ogg_seek(int64_t sample);
    uint32_t piece_size() const;
    int decode_piece(uint8_t* dst, uint32_t want);
    int fail_fill(uint8_t* out, size_t kept);
    bool plays_pcm() const { return kind_ != DECODER_OGG || whole_ != nullptr; }
    uint8_t silence_byte() const { return fmt_.bits == 8 ? 0x80 : 0; }

    std::vector<uint8_t> file_;  // the file, or the converted PCM
    // The Ogg stream, opened by the first seek or fill and kept at the source position.
    std::unique_ptr<OggStream> ogg_;
    // A short Ogg file decoded whole, shared by every source of the same bytes.
    std::shared_ptr<const std::vector<uint8_t>> whole_;
    size_t pcm_off_ = 0, pcm_size_ = 0;
    WaveFormat fmt_;
    DecoderKind kind_ = DECODER_WAV;
    uint32_t length_ms_ = 0;
    std::vector<uint8_t> staging_, carry_;
    size_t carry_count_ = 0;
    uint64_t pending_silence_ = 0;
    uint64_t decoded_ = 0;
    int64_t source_pos_ = 0;
    int64_t loop_start_ms_ = 0, loop_end_ms_ = 0;
    int64_t active_loop_start_ms_ = 0, active_loop_end_ms_ = 0;
    int32_t loops_left_ = 0;
    bool prepared_ = false, finished_ = false, failed_ = false, loop_turned_ = false, damaged_ = false;
};

namespace detail {
// Opens Ogg Vorbis bytes as prepare does and reads the stream's format and length. With
// `seekable` false the reader offers no seek callback, as a pipe would; such a stream is refused.
// `samples`, when given, receives the stream's length in sample frames; `damaged` whether the
// bytes are damaged (SOURCE_DAMAGED when no sample comes before the damage).
int probe_ogg(const uint8_t* data, size_t size, bool seekable, WaveFormat* f, uint32_t* length_ms,
              uint64_t* samples = nullptr, bool* damaged = nullptr);
}  // namespace detail

}  // namespace zv::sound
