// zvtone: makes the demo game's sounds, and test tones for any game.
//
//   zvtone OUTDIR    writes OUTDIR/sound/bgm_title.ogg, bgm_room.ogg and se_chime.wav
//   zvtone tone FILE [--hz HZ] [--ms MS] [--volume PERCENT] [--loop]
//                    writes one sine tone as FILE (.wav: 16-bit mono PCM; .ogg: Ogg Vorbis)
//
// Like the demo's pictures, the sounds are generated rather than kept in the repository, and the
// output is the same bytes on every run: no clock, no random state, fixed Ogg serial numbers.
//
// The two music files are loops. Every partial of a loop runs a whole number of cycles over the
// loop's length and every envelope is periodic over it, so the last sample leads into the first
// without a click when the engine turns the loop. Phases are taken from an exact integer cycle
// count (cycles x frame mod frames), so no rounding drift can open a seam either.
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "formats/file_bytes.h"

namespace {

namespace fs = std::filesystem;

const char USAGE[] =
    "usage: zvtone OUTDIR\n"
    "       zvtone tone FILE [--hz HZ] [--ms MS] [--volume PERCENT] [--loop]\n"
    "The first form writes the demo game's sounds into OUTDIR/sound/:\n"
    "  bgm_title.ogg  8 s title music loop, 44100 Hz stereo Ogg Vorbis\n"
    "  bgm_room.ogg   6 s room music loop, 44100 Hz stereo Ogg Vorbis\n"
    "  se_chime.wav   0.6 s transition chime, 44100 Hz mono 16-bit PCM\n"
    "The second writes one 44100 Hz sine tone: FILE ending .wav as 16-bit mono PCM, .ogg as Ogg\n"
    "Vorbis. --hz (default 440, 20-20000), --ms (default 1000, 10-600000), --volume (default 50,\n"
    "1-100). Without --loop the tone fades in and out over 5 ms; with --loop it runs a whole\n"
    "number of cycles at full level from the first sample to the last, so it loops without a click.\n";

constexpr int RATE = 44100;
constexpr double TWO_PI = 6.283185307179586476925;

// ---- Loop synthesis ----------------------------------------------------------------------

// One overtone of a voice: its multiple of the voice's pitch and its level.
struct Partial {
    int harmonic;
    double gain;
};

// A plucked note of the arpeggio: onset in seconds from the loop start, MIDI note number.
struct Pluck {
    double at;
    int note;
};

struct LoopPiece {
    const char* file;
    uint32_t serial;  // Ogg stream serial number, fixed so the bytes never change
    int seconds;
    std::vector<std::vector<int>> chords;  // MIDI notes, root first; the chords share the loop in equal slots
    std::vector<Partial> pad_timbre;
    std::vector<Partial> pluck_timbre;
    std::vector<Pluck> plucks;
    int swells;          // slow volume swells of the pad per loop
    double pluck_ring;   // seconds a pluck rings before it is faded out
    double pluck_decay;  // time constant of a pluck's decay, seconds
};

// The whole number of cycles over `frames` frames that comes closest to a MIDI note's pitch
// (at most 1/16 Hz off for an 8 s loop: far below what an ear can tell).
int64_t cycles_for(int note, int64_t frames) {
    const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    return std::max<int64_t>(1, std::llround(hz * double(frames) / RATE));
}

// sin at `cycles` cycles per loop, at frame n, plus a fixed phase offset in turns. The integer
// remainder keeps the phase exact however long the loop is.
double loop_sine(int64_t cycles, int64_t n, int64_t frames, double offset) {
    const int64_t step = (cycles * n) % frames;
    return std::sin(TWO_PI * (double(step) / double(frames) + offset));
}

// 0 before 0, 1 after width, a raised-cosine rise in between.
double smooth_ramp(double x, double width) {
    if (x <= 0) return 0;
    if (x >= width) return 1;
    const double s = std::sin(TWO_PI / 4 * x / width);
    return s * s;
}

// Weight of chord slot `slot` at time t: 1 inside the slot, crossfading into its neighbours over
// `fade` seconds around each boundary. Time is taken round the loop, so the last slot fades into
// the first, and the weights of two neighbouring slots always add up to 1.
double slot_weight(double t, int slot, double slot_len, double loop_len, double fade) {
    double d = std::fmod(t - slot * slot_len + fade, loop_len);
    if (d < 0) d += loop_len;
    d -= fade;  // seconds since the slot started, in [-fade, loop_len - fade)
    return smooth_ramp(d + fade / 2, fade) * (1.0 - smooth_ramp(d - slot_len + fade / 2, fade));
}

// Stereo position of voice i of a chord: the root in the centre, the others alternately left and
// right, each a little further out than the one before.
double voice_pan(size_t i) {
    if (i == 0) return 0;
    const double side = (i % 2 == 1) ? -1.0 : 1.0;
    return side * std::min(0.6, 0.2 + 0.1 * double(i));
}

// Constant-power gains of a pan position in -1 (left) .. 1 (right).
void pan_gains(double pan, double* left, double* right) {
    const double angle = (pan + 1.0) * TWO_PI / 8.0;
    *left = std::cos(angle);
    *right = std::sin(angle);
}

struct Stereo {
    std::vector<double> left, right;
};

// One voice through a timbre at frame n. The right channel runs one cycle per loop faster than
// the left: a slow beat between the ears that widens the sound and still repeats with the loop.
void add_voice(Stereo* out, int64_t n, int64_t frames, int64_t cycles, const std::vector<Partial>& timbre,
               double gain_left, double gain_right, double offset) {
    double l = 0, r = 0;
    for (const Partial& p : timbre) {
        l += p.gain * loop_sine(cycles * p.harmonic, n, frames, offset);
        r += p.gain * loop_sine((cycles + 1) * p.harmonic, n, frames, offset + 0.25);
    }
    out->left[size_t(n)] += gain_left * l;
    out->right[size_t(n)] += gain_right * r;
}

// The sustained chords: each slot's notes under its crossfade weight and the slow swell.
void render_pad(const LoopPiece& piece, int64_t frames, Stereo* out) {
    const double loop_len = piece.seconds;
    const double slot_len = loop_len / double(piece.chords.size());
    for (size_t c = 0; c < piece.chords.size(); ++c) {
        const std::vector<int>& chord = piece.chords[c];
        for (size_t i = 0; i < chord.size(); ++i) {
            const int64_t cycles = cycles_for(chord[i], frames);
            double gl, gr;
            pan_gains(voice_pan(i), &gl, &gr);
            const double level = i == 0 ? 0.9 : 0.55;         // the root carries the chord
            const double offset = 0.137 * double(c * 7 + i);  // spread the voices' phases apart
            for (int64_t n = 0; n < frames; ++n) {
                const double t = double(n) / RATE;
                const double w = slot_weight(t, int(c), slot_len, loop_len, 0.8);
                if (w == 0) continue;
                const double swell = 0.8 + 0.2 * std::cos(TWO_PI * piece.swells * double(n) / double(frames));
                const double g = level * w * swell;
                add_voice(out, n, frames, cycles, piece.pad_timbre, g * gl, g * gr, offset);
            }
        }
    }
}

// Envelope of a pluck `age` seconds after its onset: a 5 ms rise, an exponential decay, and a
// fade to exactly zero after `ring` seconds, so nothing is left when the onset comes round again.
double pluck_envelope(double age, double decay, double ring) {
    const double rise = smooth_ramp(age, 0.005);
    const double release = 1.0 - smooth_ramp(age - ring, 0.3);
    return rise * std::exp(-age / decay) * release;
}

// The arpeggio. A note's age is taken round the loop, so a note struck near the end rings on
// into the start of the next turn.
void render_plucks(const LoopPiece& piece, int64_t frames, Stereo* out) {
    const double loop_len = piece.seconds;
    for (size_t k = 0; k < piece.plucks.size(); ++k) {
        const Pluck& p = piece.plucks[k];
        const int64_t cycles = cycles_for(p.note, frames);
        double gl, gr;
        pan_gains((k % 2 == 0) ? -0.35 : 0.35, &gl, &gr);
        for (int64_t n = 0; n < frames; ++n) {
            double age = std::fmod(double(n) / RATE - p.at, loop_len);
            if (age < 0) age += loop_len;
            const double e = 0.35 * pluck_envelope(age, piece.pluck_decay, piece.pluck_ring);
            if (e == 0) continue;
            add_voice(out, n, frames, cycles, piece.pluck_timbre, e * gl, e * gr, 0.0);
        }
    }
}

// Scales both channels together so the loudest sample reaches `peak` of full scale.
void normalise(Stereo* s, double peak) {
    double most = 0;
    for (double v : s->left) most = std::max(most, std::fabs(v));
    for (double v : s->right) most = std::max(most, std::fabs(v));
    if (most == 0) return;
    const double k = peak / most;
    for (double& v : s->left) v *= k;
    for (double& v : s->right) v *= k;
}

Stereo render_loop(const LoopPiece& piece) {
    const int64_t frames = int64_t(piece.seconds) * RATE;
    Stereo s;
    s.left.assign(size_t(frames), 0.0);
    s.right.assign(size_t(frames), 0.0);
    render_pad(piece, frames, &s);
    render_plucks(piece, frames, &s);
    normalise(&s, 0.45);  // background music: well below full scale, leaves room for effects
    return s;
}

// ---- Ogg Vorbis output -------------------------------------------------------------------

void append_page(std::vector<uint8_t>* out, const ogg_page& page) {
    out->insert(out->end(), page.header, page.header + page.header_len);
    out->insert(out->end(), page.body, page.body + page.body_len);
}

// Everything the encoder needs, torn down in one place whatever happens.
struct VorbisEncoder {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    bool started = false;

    VorbisEncoder() {
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }
    ~VorbisEncoder() {
        if (started) {
            ogg_stream_clear(&stream);
            vorbis_block_clear(&block);
            vorbis_dsp_clear(&dsp);
        }
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
    VorbisEncoder(const VorbisEncoder&) = delete;
    VorbisEncoder& operator=(const VorbisEncoder&) = delete;
};

// Moves every finished packet into the stream and every full page into `out`.
void drain_encoder(VorbisEncoder* e, std::vector<uint8_t>* out) {
    while (vorbis_analysis_blockout(&e->dsp, &e->block) == 1) {
        vorbis_analysis(&e->block, nullptr);
        vorbis_bitrate_addblock(&e->block);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&e->dsp, &packet)) {
            ogg_stream_packetin(&e->stream, &packet);
            ogg_page page;
            while (ogg_stream_pageout(&e->stream, &page)) append_page(out, page);
        }
    }
}

// Encodes the stereo signal at quality 0.3. The encoder is handed exactly the loop's frames and
// then told the stream has ended, so it stamps the last page with that frame count and a decoder
// returns the loop to the sample, with no padding to play through at the seam.
bool encode_ogg(const Stereo& s, uint32_t serial, std::vector<uint8_t>* out) {
    VorbisEncoder e;
    if (vorbis_encode_init_vbr(&e.info, 2, RATE, 0.3f) != 0) return false;
    vorbis_comment_add_tag(&e.comment, "TITLE", "ZEVRIN demo loop");
    vorbis_analysis_init(&e.dsp, &e.info);
    vorbis_block_init(&e.dsp, &e.block);
    ogg_stream_init(&e.stream, int(serial));
    e.started = true;

    // The three header packets end on a page of their own, as a decoder expects.
    ogg_packet head, comment, codebooks;
    vorbis_analysis_headerout(&e.dsp, &e.comment, &head, &comment, &codebooks);
    ogg_stream_packetin(&e.stream, &head);
    ogg_stream_packetin(&e.stream, &comment);
    ogg_stream_packetin(&e.stream, &codebooks);
    ogg_page page;
    while (ogg_stream_flush(&e.stream, &page)) append_page(out, page);

    const size_t frames = s.left.size();
    const size_t chunk = 1024;
    for (size_t at = 0; at < frames; at += chunk) {
        const size_t n = std::min(chunk, frames - at);
        float** buffer = vorbis_analysis_buffer(&e.dsp, int(n));
        for (size_t i = 0; i < n; ++i) {
            buffer[0][i] = float(s.left[at + i]);
            buffer[1][i] = float(s.right[at + i]);
        }
        vorbis_analysis_wrote(&e.dsp, int(n));
        drain_encoder(&e, out);
    }
    vorbis_analysis_wrote(&e.dsp, 0);
    drain_encoder(&e, out);
    while (ogg_stream_flush(&e.stream, &page)) append_page(out, page);
    return true;
}

// ---- The chime ---------------------------------------------------------------------------

// A bell partial: frequency ratio to the strike tone, level, decay time constant in seconds.
struct BellPartial {
    double ratio, gain, decay;
};

// 0.6 s of a struck bell at 880 Hz. The strike rises over 4 ms so the first sample is silence,
// and the last 150 ms fade to exactly zero so the chime cannot end in a click.
std::vector<int16_t> render_chime() {
    const BellPartial partials[] = {
        {1.0, 1.0, 0.20}, {2.0, 0.45, 0.14}, {2.76, 0.35, 0.10}, {5.40, 0.16, 0.06}, {8.93, 0.07, 0.04},
    };
    const size_t frames = size_t(RATE) * 6 / 10;
    std::vector<double> v(frames, 0.0);
    for (size_t n = 0; n < frames; ++n) {
        const double t = double(n) / RATE;
        double x = 0;
        for (const BellPartial& p : partials) {
            x += p.gain * std::exp(-t / p.decay) * std::sin(TWO_PI * 880.0 * p.ratio * t);
        }
        const double remaining = double(frames - 1 - n) / RATE;
        v[n] = x * smooth_ramp(t, 0.004) * smooth_ramp(remaining, 0.15);
    }
    double most = 0;
    for (double x : v) most = std::max(most, std::fabs(x));
    std::vector<int16_t> pcm(frames, 0);
    if (most == 0) return pcm;
    for (size_t n = 0; n < frames; ++n) pcm[n] = int16_t(std::lround(v[n] / most * 0.6 * 32767.0));
    return pcm;
}

void put16(std::vector<uint8_t>* b, uint32_t x) {
    b->push_back(uint8_t(x));
    b->push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>* b, uint32_t x) {
    put16(b, x & 0xFFFF);
    put16(b, x >> 16);
}
void put_id(std::vector<uint8_t>* b, const char* id) { b->insert(b->end(), id, id + 4); }

// A plain RIFF/WAVE file: a 16-byte PCM fmt chunk (mono, 16 bits) and the data chunk.
std::vector<uint8_t> mono_wav(const std::vector<int16_t>& pcm) {
    const uint32_t data_bytes = uint32_t(pcm.size() * 2);
    std::vector<uint8_t> b;
    put_id(&b, "RIFF");
    put32(&b, 4 + 8 + 16 + 8 + data_bytes);
    put_id(&b, "WAVE");
    put_id(&b, "fmt ");
    put32(&b, 16);
    put16(&b, 1);         // PCM
    put16(&b, 1);         // channels
    put32(&b, RATE);      // samples per second
    put32(&b, RATE * 2);  // bytes per second
    put16(&b, 2);         // block size
    put16(&b, 16);        // bits per sample
    put_id(&b, "data");
    put32(&b, data_bytes);
    for (int16_t s : pcm) put16(&b, uint16_t(s));
    return b;
}

// ---- The demo's sounds -------------------------------------------------------------------

// Title: calm and open, C major, four chords of two seconds in a soft sine tone and a slow
// celesta-like arpeggio of half-second notes over them.
LoopPiece title_piece() {
    LoopPiece p;
    p.file = "bgm_title.ogg";
    p.serial = 0x5A560001;
    p.seconds = 8;
    // Cmaj9, Am9, Fmaj9, Gsus2
    p.chords = {{48, 55, 64, 71, 74}, {45, 52, 60, 67, 71}, {41, 48, 57, 64, 67}, {43, 50, 55, 62, 69}};
    p.pad_timbre = {{1, 1.0}, {2, 0.18}, {3, 0.05}};
    p.pluck_timbre = {{1, 1.0}, {3, -0.11}, {5, 0.04}};  // a rounded triangle
    const int arpeggio[4][4] = {{76, 79, 83, 79}, {72, 76, 79, 76}, {72, 77, 81, 76}, {74, 79, 81, 83}};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 4; ++i) p.plucks.push_back({2.0 * c + 0.5 * i, arpeggio[c][i]});
    p.swells = 2;
    p.pluck_ring = 1.2;
    p.pluck_decay = 0.45;
    return p;
}

// Room: quiet and a little wistful, D minor, three close chords of two seconds in a hollow triangle
// tone, with a sparse arpeggio of three notes to a chord. The chords stay above 90 Hz: the encoder
// spends few bits on deep bass, and its error there would be the largest thing left at the seam.
LoopPiece room_piece() {
    LoopPiece p;
    p.file = "bgm_room.ogg";
    p.serial = 0x5A560002;
    p.seconds = 6;
    // Dm9, Bbmaj7, Gm9
    p.chords = {{50, 57, 53, 60, 64}, {46, 53, 50, 57, 65}, {43, 50, 46, 53, 57}};
    p.pad_timbre = {{1, 1.0}, {3, -0.11}, {5, 0.04}, {7, -0.02}};
    p.pluck_timbre = {{1, 1.0}, {2, 0.22}, {4, 0.05}};
    const int arpeggio[3][3] = {{62, 65, 69}, {62, 65, 70}, {62, 67, 70}};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 3; ++i) p.plucks.push_back({2.0 * c + 0.6 * i, arpeggio[c][i]});
    p.swells = 1;
    p.pluck_ring = 1.4;
    p.pluck_decay = 0.6;
    return p;
}

bool write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    if (zv::write_file_bytes(path.string().c_str(), bytes)) return true;
    std::fprintf(stderr, "zvtone: %s: cannot write the file\n", path.string().c_str());
    return false;
}

bool write_loop(const fs::path& folder, const LoopPiece& piece) {
    std::vector<uint8_t> ogg;
    if (!encode_ogg(render_loop(piece), piece.serial, &ogg)) {
        std::fprintf(stderr, "zvtone: %s: the Vorbis encoder refused its settings\n", piece.file);
        return false;
    }
    return write_bytes(folder / piece.file, ogg);
}

int write_sounds(const char* outdir) {
    const fs::path folder = fs::path(outdir) / "sound";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "zvtone: %s: cannot create the folder (%s)\n", folder.string().c_str(),
                     ec.message().c_str());
        return 1;
    }
    if (!write_loop(folder, title_piece())) return 1;
    if (!write_loop(folder, room_piece())) return 1;
    if (!write_bytes(folder / "se_chime.wav", mono_wav(render_chime()))) return 1;
    return 0;
}

// The tone of `zvtone tone`: frames of a sine at `hz` (a whole number of cycles when it loops).
std::vector<double> render_tone(double hz, int64_t ms, double volume, bool loop) {
    const int64_t frames = ms * RATE / 1000;
    std::vector<double> out(size_t(frames), 0.0);
    const int64_t cycles = std::max<int64_t>(1, std::llround(hz * double(frames) / RATE));
    const int64_t fade = loop ? 0 : std::min<int64_t>(RATE / 200, frames / 2);
    for (int64_t n = 0; n < frames; ++n) {
        double level = volume;
        if (fade > 0 && n < fade) level *= double(n) / double(fade);
        if (fade > 0 && frames - 1 - n < fade) level *= double(frames - 1 - n) / double(fade);
        out[size_t(n)] = level * (loop ? loop_sine(cycles, n, frames, 0.0) : std::sin(TWO_PI * hz * double(n) / RATE));
    }
    return out;
}

bool ends_with(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// `zvtone tone FILE [options]`: 0, 2 for a bad command line, 1 when the file cannot be made.
int write_tone(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string file = argv[2];
    if (!ends_with(file, ".wav") && !ends_with(file, ".ogg")) return 2;
    double hz = 440, volume = 50;
    int64_t ms = 1000;
    bool loop = false;
    for (int i = 3; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--loop") {
            loop = true;
            continue;
        }
        if (i + 1 >= argc) return 2;
        char* end = nullptr;
        const double v = std::strtod(argv[++i], &end);
        if (end == argv[i] || *end != '\0') return 2;
        if (opt == "--hz" && v >= 20 && v <= 20000)
            hz = v;
        else if (opt == "--ms" && v >= 10 && v <= 600000)
            ms = int64_t(v);
        else if (opt == "--volume" && v >= 1 && v <= 100)
            volume = v;
        else
            return 2;
    }
    const std::vector<double> tone = render_tone(hz, ms, volume / 100.0, loop);
    if (ends_with(file, ".wav")) {
        std::vector<int16_t> pcm(tone.size());
        for (size_t k = 0; k < tone.size(); ++k) pcm[k] = int16_t(std::lround(tone[k] * 32767.0));
        return write_bytes(file, mono_wav(pcm)) ? 0 : 1;
    }
    const Stereo both{tone, tone};
    std::vector<uint8_t> ogg;
    if (!encode_ogg(both, 0x5A560100, &ogg)) {
        std::fprintf(stderr, "zvtone: %s: the Vorbis encoder refused its settings\n", file.c_str());
        return 1;
    }
    return write_bytes(file, ogg) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "tone") == 0) {
        const int r = write_tone(argc, argv);
        if (r == 2) std::fputs(USAGE, stderr);
        return r;
    }
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
        std::fputs(USAGE, stderr);
        return 2;
    }
    return write_sounds(argv[1]);
}
