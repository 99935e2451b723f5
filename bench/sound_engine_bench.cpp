// The sound engine on its real path against the libraries a game could use instead.
//
// Fixture: four Ogg Vorbis files of 10 s, 44.1 kHz stereo (a chord with tremolo, noise under a
// slow envelope, a sweep with harmonics, plucked notes over noise bursts), encoded here once with
// libvorbisenc at quality 0.4, and played by 8 voices each: 32 looping voices.
//
// 1. The engine: the files handed to the file access layer as memory files, sound started on the
//    null device with a fixed clock, one sound node per voice loaded and played through the request
//    queue as the sound command does, then frame ticks (17, 17, 16 ms: 60 a second) until 60 s of
//    output were mixed. Its CPU time, the whole process's, with every file decoded while it plays
//    against vorbisfile alone decoding the same 32 streams for 60 s each (the floor of any player
//    that decodes while it plays); and as the engine runs by default (files this short decoded
//    whole once at load and shared) against SDL_mixer playing the same 32 voices on its disk driver
//    as fast as it can (its load, which decodes every file whole, counted too).
// 2. Play latency: with the null device writing the mix to a WAV file, a load and play request made
//    between two ticks, and the output frames from that moment to the sound's first non-zero sample,
//    in ms, against one frame at 60 frames a second.
//
//   sound_engine_bench [ROUNDS]   (default 3; the median round counts)
#include <SDL.h>
#include <SDL_mixer.h>
#include <time.h>
#include <unistd.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "core/locks.h"
#include "core/node_tree.h"
#include "platform/clock.h"
#include "sound/sound_engine.h"
#include "storage/file_access.h"

namespace {

using zv::bench::cpu_ms;
using zv::bench::median;

constexpr int RATE = 44100;
constexpr int FILES = 4;
constexpr int VOICES_PER_FILE = 8;
constexpr int VOICES = FILES * VOICES_PER_FILE;
constexpr int FILE_SECONDS = 10;
constexpr uint64_t OUTPUT_FRAMES = 60ull * RATE;  // 60 s of output
constexpr double FRAME_MS = 1000.0 / 60;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "sound_engine_bench: %s\n", what.c_str());
    std::exit(1);
}

// ---- fixture -------------------------------------------------------------------------------------

// A small deterministic noise source, so every run encodes the same files.
struct Noise {
    uint32_t state;
    float next() {
        state = state * 1664525u + 1013904223u;
        return float(int32_t(state)) / 2147483648.0f;
    }
};

// Ten seconds of interleaved stereo in -1..1 for fixture file `which`: each file gives the encoder
// a different kind of work (tonal, noisy, moving, transient).
std::vector<float> synthesize(int which) {
    const size_t frames = size_t(FILE_SECONDS) * RATE;
    std::vector<float> pcm(2 * frames);
    Noise noise{0x9E3779B9u + uint32_t(which)};
    float low = 0;  // a one-pole low-pass of the noise
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / RATE;
        float l = 0, r = 0;
        switch (which) {
            case 0: {  // a chord, a different tremolo on each side
                const double chord =
                    std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277.18 * t) + std::sin(2 * M_PI * 329.63 * t);
                l = float(0.08 * chord * (0.7 + 0.3 * std::sin(2 * M_PI * 3 * t)));
                r = float(0.08 * chord * (0.7 + 0.3 * std::sin(2 * M_PI * 5 * t)));
                break;
            }
            case 1: {  // white and low-passed noise under a slow envelope
                const float white = noise.next();
                low += 0.05f * (white - low);
                const float env = float(0.5 + 0.5 * std::sin(2 * M_PI * 0.25 * t));
                l = 0.15f * env * white + 0.3f * low;
                r = 0.15f * (1 - env) * noise.next() + 0.3f * low;
                break;
            }
            case 2: {  // a rising sweep, 100 Hz to 4 kHz each second, with two harmonics
                const double phase = 2 * M_PI * (100 * t + 1950 * std::fmod(t, 1.0) * std::fmod(t, 1.0));
                l = float(0.15 * std::sin(phase) + 0.05 * std::sin(2 * phase) + 0.03 * std::sin(3 * phase));
                r = float(0.15 * std::sin(phase + 0.5) + 0.05 * std::sin(3 * phase));
                break;
            }
            default: {  // plucked notes every 250 ms over short noise bursts
                const int note = int(t * 4);
                const double since = t - note / 4.0;
                const double hz = 196.0 * std::pow(2.0, ((note * 7) % 12) / 12.0);
                const double pluck = std::exp(-since * 12) * std::sin(2 * M_PI * hz * since);
                const float burst = since < 0.02 ? 0.2f * noise.next() : 0.0f;
                l = float(0.3 * pluck) + burst;
                r = float(0.25 * pluck) + burst * 0.5f;
                break;
            }
        }
        pcm[2 * i] = l;
        pcm[2 * i + 1] = r;
    }
    return pcm;
}

// One logical Vorbis stream at quality 0.4 in an Ogg file, in memory.
std::vector<uint8_t> encode_ogg(const std::vector<float>& pcm, int serial) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 2, RATE, 0.4f) != 0) fail("libvorbisenc refuses quality 0.4");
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
    vorbis_analysis_headerout(&vd, &vc, &head, &comment, &code);
    ogg_stream_packetin(&os, &head);
    ogg_stream_packetin(&os, &comment);
    ogg_stream_packetin(&os, &code);
    while (ogg_stream_flush(&os, &og)) put_page();
    const size_t frames = pcm.size() / 2;
    for (size_t done = 0;;) {
        const size_t n = std::min<size_t>(1024, frames - done);
        if (n > 0) {
            float** buf = vorbis_analysis_buffer(&vd, int(n));
            for (size_t i = 0; i < n; ++i) {
                buf[0][i] = pcm[2 * (done + i)];
                buf[1][i] = pcm[2 * (done + i) + 1];
            }
        }
        vorbis_analysis_wrote(&vd, int(n));  // 0 marks the end of the stream
        done += n;
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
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

// A 16-bit stereo PCM WAV: a 441 Hz square wave at half scale for one second, so its very first
// sample (and every other one) is loud.
std::vector<uint8_t> square_wav() {
    const uint32_t frames = RATE, data = frames * 4;
    std::vector<uint8_t> w;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) w.push_back(uint8_t(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        w.push_back(uint8_t(v));
        w.push_back(uint8_t(v >> 8));
    };
    auto tag = [&](const char* t) { w.insert(w.end(), t, t + 4); };
    tag("RIFF");
    u32(36 + data);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);
    u16(2);
    u32(RATE);
    u32(RATE * 4);
    u16(4);
    u16(16);
    tag("data");
    u32(data);
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t s = (i / 50) % 2 ? -16384 : 16384;
        u16(uint16_t(s));
        u16(uint16_t(s));
    }
    return w;
}

struct Fixture {
    std::vector<std::vector<uint8_t>> ogg;  // FILES encoded files
    std::vector<uint8_t> wav;               // the latency sound
};

// The script names the sound commands would be given ("sbench0" ...) and the file names the
// sound-file probe finds for them.
std::string ogg_script_name(int file) { return "sbench" + std::to_string(file); }
const char* const LATENCY_SCRIPT_NAME = "sbench_square";

Fixture make_fixture() {
    Fixture fx;
    const double start = cpu_ms();
    size_t bytes = 0;
    for (int f = 0; f < FILES; ++f) {
        fx.ogg.push_back(encode_ogg(synthesize(f), 1000 + f));
        bytes += fx.ogg.back().size();
    }
    fx.wav = square_wav();
    std::printf("# fixture: %d Ogg Vorbis files of %d s, %zu KB together, encoded in %.0f ms\n", FILES, FILE_SECONDS,
                bytes / 1024, cpu_ms() - start);
    std::vector<zv::MemoryFile> files;
    for (int f = 0; f < FILES; ++f) files.push_back({ogg_script_name(f) + ".ogg", fx.ogg[f]});
    files.push_back({std::string(LATENCY_SCRIPT_NAME) + ".wav", fx.wav});
    zv::set_memory_files(std::move(files));
    return fx;
}

// ---- the engine ----------------------------------------------------------------------------------

namespace sound = zv::sound;

// One frame tick of a 60-frames-a-second run on the fixed clock: 17, 17 and 16 ms make 50 ms.
void tick(uint64_t* ticks) {
    zv::platform::advance_fixed_clock(*ticks % 3 == 2 ? 16 : 17);
    sound::sound_tick();
    ++*ticks;
}

void start_null_sound(const std::string& audio_out) {
    zv::platform::use_fixed_clock(true, 0);
    sound::SoundStart s;
    s.mode = sound::SOUND_WANTED;
    s.null_device = true;
    s.audio_out = audio_out;
    s.rate = RATE;
    if (sound::start_sound(s) != 0 || sound::sound_mode() == sound::SOUND_OFF || sound::sound_mixer() == nullptr)
        fail("the null sound device does not start");
}

// What the sound command does for a file name and a play: find the file through the sound-file
// probe, note its format in the record, load it, set the decoder's loop count and play without a
// fade, waiting for the play as the command does.
void load_and_play(const std::string& node_path, const std::string& script_name, int32_t loops) {
    zv::Node* node = sound::create_sound_node(node_path, zv::NODE_LEAF);
    if (node == nullptr) fail("no sound node " + node_path);
    zv::FileRequest req;
    std::string found;
    if (zv::find_media_file(&req, &found, script_name, zv::MEDIA_SOUND) != 0) fail("the probe misses " + script_name);
    const uint8_t kind = zv::kind_of_name(found);
    if (kind != zv::FK_OGG && kind != zv::FK_WAV) fail(found + " is neither Ogg Vorbis nor WAV");
    {
        zv::ScopedLock lock(zv::Lock::Sound);
        sound::record_of(node)->format = kind == zv::FK_OGG ? sound::FORMAT_OGG : sound::FORMAT_WAV;
    }
    sound::wait_request(sound::push_request(node, sound::REQ_LOAD, 0, found));
    sound::push_request(node, sound::REQ_LOOPS, loops);
    sound::wait_request(sound::push_request(node, sound::REQ_PLAY, 0));
    zv::ScopedLock lock(zv::Lock::Sound);
    const sound::SoundRecord* rec = sound::record_of(node);
    if (rec == nullptr || rec->state == sound::STATE_STOPPED) fail(found + " does not play");
}

// CPU ms of the whole process from sound start-up to its end: 32 looping voices loaded, played and
// ticked until 60 s of output were mixed.
double engine_ogg32(bool streamed) {
    zv::sound::SoundSource::set_whole_decode_max(streamed ? 0 : uint64_t(8) << 20);
    const double start = cpu_ms();
    start_null_sound("");
    for (int v = 0; v < VOICES; ++v)
        load_and_play("S0/voice" + std::to_string(v), ogg_script_name(v / VOICES_PER_FILE), 0);
    uint64_t ticks = 0;
    while (sound::sound_mixer()->frames_mixed() < OUTPUT_FRAMES) tick(&ticks);
    // Every voice must still be playing: a voice that fell silent would make the engine look cheap.
    for (int v = 0; v < VOICES; ++v) {
        zv::ScopedLock lock(zv::Lock::Sound);
        const sound::SoundRecord* rec =
            sound::record_of(sound::find_sound_node("S0/voice" + std::to_string(v), zv::NODE_LEAF));
        if (rec == nullptr || rec->state != sound::STATE_PLAYING) fail("voice " + std::to_string(v) + " stopped");
    }
    sound::stop_sound();
    return cpu_ms() - start;
}

// The interleaved 16-bit stereo samples of a WAV file the null device wrote.
std::vector<int16_t> read_wav_s16(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto u32 = [&](size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        fail(path + " is not a WAV file");
    bool stereo16 = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = u32(at + 4);
        const size_t body = at + 8, end = std::min(b.size(), body + size);
        if (std::memcmp(&b[at], "fmt ", 4) == 0 && end - body >= 16)
            stereo16 = b[body + 2] == 2 && b[body + 3] == 0 && b[body + 14] == 16 && b[body + 15] == 0;
        if (std::memcmp(&b[at], "data", 4) == 0) {
            if (!stereo16) fail(path + " is not 16-bit stereo");
            std::vector<int16_t> s((end - body) / 2);
            std::memcpy(s.data(), &b[body], s.size() * 2);
            return s;
        }
        at = body + size + (size & 1);
    }
    fail(path + " has no data");
}

// Ms from a play request to the sound's first non-zero output sample. The request is made between
// two ticks, a second into the run, as a script would make it; the output position at that moment
// is the mixer's count of frames.
double play_latency_ms(const std::string& folder) {
    const std::string out = folder + "/latency.wav";
    start_null_sound(out);
    uint64_t ticks = 0;
    for (int i = 0; i < 60; ++i) tick(&ticks);
    const uint64_t asked = sound::sound_mixer()->frames_mixed();
    load_and_play("S0/latency", LATENCY_SCRIPT_NAME, 1);
    for (int i = 0; i < 60; ++i) tick(&ticks);
    const uint64_t mixed = sound::sound_mixer()->frames_mixed();
    sound::stop_sound();
    const std::vector<int16_t> s = read_wav_s16(out);
    const uint64_t frames = s.size() / 2;
    if (frames > mixed) fail("the WAV file holds more frames than were mixed");
    const uint64_t before_file = mixed - frames;  // frames mixed before the file took the mix (normally 0)
    if (asked < before_file || asked - before_file > frames) fail("the WAV file does not hold the request's moment");
    // Only the keep-alive sound, which is silent, plays before the request: a sample there would
    // make any later one meaningless.
    for (uint64_t f = 0; f < asked - before_file; ++f)
        if (s[2 * f] != 0 || s[2 * f + 1] != 0) fail("the output is not silent before the request");
    for (uint64_t f = asked - before_file; f < frames; ++f)
        if (s[2 * f] != 0 || s[2 * f + 1] != 0) return double(f + before_file - asked) * 1000.0 / RATE;
    fail("the requested sound never reached the output");
}

// ---- vorbisfile ----------------------------------------------------------------------------------

struct MemoryStream {
    const std::vector<uint8_t>* bytes;
    size_t pos = 0;
};

size_t memory_read(void* dst, size_t size, size_t count, void* source) {
    auto* m = static_cast<MemoryStream*>(source);
    const size_t n = std::min(size * count, m->bytes->size() - m->pos);
    std::memcpy(dst, m->bytes->data() + m->pos, n);
    m->pos += n;
    return size ? n / size : 0;
}

int memory_seek(void* source, ogg_int64_t offset, int whence) {
    auto* m = static_cast<MemoryStream*>(source);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(m->pos) : int64_t(m->bytes->size());
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    const int64_t to = base + offset;
    if (to < 0 || to > int64_t(m->bytes->size())) return -1;
    m->pos = size_t(to);
    return 0;
}

long memory_tell(void* source) { return long(static_cast<MemoryStream*>(source)->pos); }

// CPU ms for vorbisfile to decode each of the 32 streams for 60 s of 16-bit output, round robin by
// half seconds (as the engine refills its rings), from the first open to the last close.
double vorbisfile_ogg32(const Fixture& fx, double* checksum) {
    const ov_callbacks callbacks{memory_read, memory_seek, nullptr, memory_tell};
    const double start = cpu_ms();
    std::vector<MemoryStream> sources(VOICES);
    std::vector<OggVorbis_File> files(VOICES);
    for (int v = 0; v < VOICES; ++v) {
        sources[v].bytes = &fx.ogg[v / VOICES_PER_FILE];
        if (ov_open_callbacks(&sources[v], &files[v], nullptr, 0, callbacks) != 0) fail("vorbisfile refuses a file");
    }
    const size_t half = RATE * 4 / 2, total = OUTPUT_FRAMES * 4;
    std::vector<char> buf(half);
    for (size_t done = 0; done < total; done += half) {
        for (OggVorbis_File& vf : files) {
            for (size_t got = 0; got < half;) {
                int section = 0;
                const long n = ov_read(&vf, buf.data() + got, int(half - got), 0, 2, 1, &section);
                if (n < 0) fail("vorbisfile cannot decode a stream");
                if (n == 0 && ov_pcm_seek(&vf, 0) != 0) fail("vorbisfile cannot seek to the start");
                got += size_t(n);
            }
            *checksum += buf[0] + buf[half - 1];
        }
    }
    for (OggVorbis_File& vf : files) ov_clear(&vf);
    return cpu_ms() - start;
}

// ---- SDL_mixer -----------------------------------------------------------------------------------

// Counts the frames SDL_mixer hands its device and wakes the main thread after 60 s of them.
struct MixCount {
    std::mutex lock;
    std::condition_variable done;
    uint64_t frames = 0;
    int frame_bytes = 4;
    double checksum = 0;
};

// SDL warns on stderr that the disk driver is in use; that is the point here.
void SDLCALL quiet_log(void*, int, SDL_LogPriority, const char*) {}

void SDLCALL count_mixed(void* data, Uint8* stream, int len) {
    auto* c = static_cast<MixCount*>(data);
    std::lock_guard<std::mutex> hold(c->lock);
    if (c->frames >= OUTPUT_FRAMES) return;
    c->frames += uint64_t(len / c->frame_bytes);
    if (len > 0) c->checksum += stream[0];
    if (c->frames >= OUTPUT_FRAMES) c->done.notify_one();
}

// CPU ms of the whole process for SDL_mixer on the disk driver (no waits, output to /dev/null):
// from SDL's start through loading the four files (decoded whole) and playing 32 looping channels
// until 60 s were mixed, to SDL's end.
double sdl_mixer_ogg32(const Fixture& fx, double* checksum) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    SDL_LogSetOutputFunction(quiet_log, nullptr);
    MixCount count;
    const double start = cpu_ms();
    if (SDL_Init(SDL_INIT_AUDIO) != 0) fail(std::string("SDL audio: ") + SDL_GetError());
    Mix_Init(MIX_INIT_OGG);
    if (Mix_OpenAudio(RATE, MIX_DEFAULT_FORMAT, 2, 1024) != 0) fail(std::string("Mix_OpenAudio: ") + Mix_GetError());
    int rate = 0, channels = 0;
    Uint16 format = 0;
    Mix_QuerySpec(&rate, &format, &channels);
    if (rate != RATE) fail("SDL_mixer opened another rate");
    count.frame_bytes = channels * int(SDL_AUDIO_BITSIZE(format) / 8);
    Mix_AllocateChannels(VOICES);
    std::vector<Mix_Chunk*> chunks;
    for (const std::vector<uint8_t>& ogg : fx.ogg) {
        Mix_Chunk* c = Mix_LoadWAV_RW(SDL_RWFromConstMem(ogg.data(), int(ogg.size())), 1);
        if (c == nullptr) fail(std::string("Mix_LoadWAV_RW: ") + Mix_GetError());
        chunks.push_back(c);
    }
    Mix_SetPostMix(count_mixed, &count);
    for (int v = 0; v < VOICES; ++v)
        if (Mix_PlayChannel(-1, chunks[v / VOICES_PER_FILE], -1) < 0) fail("SDL_mixer has no free channel");
    {
        std::unique_lock<std::mutex> hold(count.lock);
        count.done.wait(hold, [&] { return count.frames >= OUTPUT_FRAMES; });
    }
    Mix_HaltChannel(-1);
    Mix_SetPostMix(nullptr, nullptr);
    Mix_CloseAudio();
    for (Mix_Chunk* c : chunks) Mix_FreeChunk(c);
    Mix_Quit();
    SDL_Quit();
    *checksum += count.checksum;
    return cpu_ms() - start;
}

void line(const char* name, double ours, double peer, const char* peer_name) {
    std::printf("sound/%s: ratio %.3f (ours %.3f ms, %s %.3f ms)\n", name, ours / peer, ours, peer_name, peer);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    char folder_template[] = "/tmp/zvsbench-XXXXXX";
    if (mkdtemp(folder_template) == nullptr) fail("no temporary folder");
    const std::string folder = folder_template;
    zv::create_engine_locks();
    const Fixture fx = make_fixture();
    std::vector<double> streamed, engine, decoder, sdl, latency;
    double checksum = 0;
    for (int r = 0; r < rounds; ++r) {
        streamed.push_back(engine_ogg32(true));
        engine.push_back(engine_ogg32(false));
        decoder.push_back(vorbisfile_ogg32(fx, &checksum));
        sdl.push_back(sdl_mixer_ogg32(fx, &checksum));
        latency.push_back(play_latency_ms(folder));
    }
    line("ogg32_streamed_engine_vs_vorbisfile", median(streamed), median(decoder), "vorbisfile");
    line("ogg32_engine_vs_sdl_mixer", median(engine), median(sdl), "SDL_mixer");
    line("play_latency", median(latency), FRAME_MS, "frame");
    std::printf("# peer output checksum %g\n", checksum);
    zv::destroy_engine_locks();
    std::filesystem::remove_all(folder);
    return 0;
}
