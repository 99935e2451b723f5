// Movies on the engine's paths.
//
// Fixture: 60 pictures of 1280 x 720 (a moving gradient under blocks of noise, so the coders have
// work), made into a 2 s Theora movie and a 2 s MPEG-1 movie at 30 frames a second by zvmovie.
//
// 1. The layer movie: every frame decoded by the movie library (TheoraLib.so) through the
//    engine's callbacks and copied into a layer-sized buffer, as the frame tick does, in ms per
//    frame, against libavcodec decoding the same file's frames (no conversion, no output).
// 2. The window movie: the MPEG-1 movie decoded and scaled to a 1280 x 720 window picture in
//    real-time steps (30 times a second) with its frames converted, the CPU time against the
//    movie's 2 s (the share of one core it takes).
//
//   movie_bench [ROUNDS]   (default 3; the median round counts)
#include <dlfcn.h>
#include <png.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "display/movie_decoder.h"
#include "theoralib_api.h"

namespace fs = std::filesystem;

namespace {

using zv::bench::cpu_ms;
using zv::bench::median;

constexpr int W = 1280, H = 720, FRAMES = 60, FPS = 30;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "movie_bench: %s\n", what.c_str());
    std::exit(1);
}

std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void make_movies(const fs::path& dir) {
    std::string args;
    uint32_t seed = 12345;
    std::vector<uint8_t> px(size_t(W) * H * 3);
    for (int f = 0; f < FRAMES; ++f) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint8_t* p = &px[(size_t(y) * W + size_t(x)) * 3];
                p[0] = uint8_t(x + f * 4);
                p[1] = uint8_t(y + f * 2);
                p[2] = uint8_t((x + y) / 4);
            }
        for (int b = 0; b < 200; ++b) {  // blocks of noise that move from frame to frame
            seed = seed * 1664525u + 1013904223u;
            const int bx = int(seed % (W - 32)), by = int((seed >> 12) % (H - 32));
            for (int y = by; y < by + 32; ++y)
                for (int x = bx; x < bx + 32; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    px[(size_t(y) * W + size_t(x)) * 3 + (seed >> 30)] = uint8_t(seed >> 20);
                }
        }
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = W;
        image.height = H;
        image.format = PNG_FORMAT_RGB;
        const fs::path name = dir / ("f" + std::to_string(100 + f) + ".png");
        if (!png_image_write_to_file(&image, name.c_str(), 0, px.data(), 0, nullptr)) fail("cannot write a picture");
        args += " " + name.string();
    }
    for (const char* kind : {"theora", "mpeg1"}) {
        const std::string out = (dir / (std::string("m.") + kind)).string();
        const std::string cmd = std::string(ZV_ZVMOVIE_PATH) + " --" + kind + " " + out + " --fps " +
                                std::to_string(FPS) + args + " >/dev/null";
        if (std::system(cmd.c_str()) != 0) fail(std::string("zvmovie --") + kind + " failed");
    }
}

// ---- the layer movie through the movie library ---------------------------------------------------

struct Library {
    TheoraLibMCreateFn create;
    TheoraLibMFreeFn free;
    TheoraLibMLoadFn load;
    TheoraLibMSetVReversFn setvrevers;
    TheoraLibMTotalFrameFn totalframe;
    TheoraLibMDecodeFrameFn decodeframe;
};

// As the engine does for a layer at least as wide as the movie: the decode buffer is made at the
// size the library announces, and the rows go straight into the layer's pixels.
std::vector<uint8_t> g_file;
std::vector<uint32_t> g_decoded;
std::vector<uint32_t> g_layer;

uint32_t read_cb(void*, void* dst, uint64_t pos, uint32_t count) {
    if (pos >= g_file.size()) return 0;
    const uint32_t n = uint32_t(std::min<uint64_t>(count, g_file.size() - pos));
    std::memcpy(dst, g_file.data() + pos, n);
    return n;
}
uint64_t size_cb(void*) { return g_file.size(); }
void* row_cb(void*, int row) { return g_layer.data() + size_t(row) * size_t(W); }
int size_changed_cb(void*, int w, int h) {
    if (w != W || h != H) fail("the movie's size");
    g_decoded.assign(size_t(w) * size_t(h), 0);
    return 0;
}

double theora_engine_ms_per_frame(const Library& lib, const std::vector<uint8_t>& file) {
    g_file = file;
    g_layer.assign(size_t(W) * (H + 1) + 1, 0);
    const double start = cpu_ms();
    TheoraLibMovie* m = lib.create();
    lib.setvrevers(m, 1);
    if (lib.load(m, nullptr, read_cb, size_cb, nullptr, row_cb, size_changed_cb, 0) != THEORALIB_OK) fail("load");
    const int frames = lib.totalframe(m);
    for (int f = 0; f < frames; ++f) {
        if (lib.decodeframe(m, f) != 1) fail("decodeframe");
    }
    lib.free(m);
    const double ms = cpu_ms() - start;
    if (frames != FRAMES) fail("frame count " + std::to_string(frames));
    return ms / frames;
}

// ---- the same file through libavcodec -------------------------------------------------------------

double theora_ffmpeg_ms_per_frame(const fs::path& path) {
    const double start = cpu_ms();
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) fail("ffmpeg open");
    avformat_find_stream_info(fmt, nullptr);
    const int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vs < 0) fail("ffmpeg: no video");
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[vs]->codecpar->codec_id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, fmt->streams[vs]->codecpar);
    c->thread_count = 1;
    if (avcodec_open2(c, codec, nullptr) < 0) fail("ffmpeg codec");
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int frames = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(c, frame) == 0) ++frames;
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == vs) {
            avcodec_send_packet(c, pkt);
            drain();
        }
        av_packet_unref(pkt);
    }
    avcodec_send_packet(c, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_close_input(&fmt);
    const double ms = cpu_ms() - start;
    if (frames != FRAMES) fail("ffmpeg frame count " + std::to_string(frames));
    return ms / frames;
}

// ---- the window movie ---------------------------------------------------------------------------

double mpeg1_window_cpu_ms(const std::vector<uint8_t>& file) {
    const double start = cpu_ms();
    zv::MovieDecoder d;
    if (d.open(file, W, H, 44100) != 0) fail("MovieDecoder open");
    int64_t t = 0;
    while (!d.finished()) {
        d.advance(t);
        t += 1000 / FPS;
        if (t > 10000) fail("the movie does not end");
    }
    if (d.frames_shown() != uint64_t(FRAMES)) fail("pictures shown " + std::to_string(d.frames_shown()));
    return cpu_ms() - start;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    char tmpl[] = "/tmp/zvmoviebench-XXXXXX";
    if (!mkdtemp(tmpl)) fail("no temporary folder");
    const fs::path dir = tmpl;
    make_movies(dir);
    const std::string so = std::string(ZV_COMPANION_DIR_DEFAULT) + "/" + ZV_THEORA_FILE;
    void* h = dlopen(so.c_str(), RTLD_NOW);
    if (!h) fail("cannot load " + so);
    Library lib{reinterpret_cast<TheoraLibMCreateFn>(dlsym(h, THEORALIB_M_CREATE_SYMBOL)),
                reinterpret_cast<TheoraLibMFreeFn>(dlsym(h, THEORALIB_M_FREE_SYMBOL)),
                reinterpret_cast<TheoraLibMLoadFn>(dlsym(h, THEORALIB_M_LOAD_SYMBOL)),
                reinterpret_cast<TheoraLibMSetVReversFn>(dlsym(h, THEORALIB_M_SETVREVERS_SYMBOL)),
                reinterpret_cast<TheoraLibMTotalFrameFn>(dlsym(h, THEORALIB_M_TOTALFRAME_SYMBOL)),
                reinterpret_cast<TheoraLibMDecodeFrameFn>(dlsym(h, THEORALIB_M_DECODEFRAME_SYMBOL))};
    if (!lib.create || !lib.free || !lib.load || !lib.setvrevers || !lib.totalframe || !lib.decodeframe)
        fail("missing entry points");
    const std::vector<uint8_t> ogv = read_all(dir / "m.theora"), mpg = read_all(dir / "m.mpeg1");
    std::vector<double> ours, peer, window;
    for (int r = 0; r < rounds; ++r) {
        ours.push_back(theora_engine_ms_per_frame(lib, ogv));
        peer.push_back(theora_ffmpeg_ms_per_frame(dir / "m.theora"));
        window.push_back(mpeg1_window_cpu_ms(mpg));
    }
    const double movie_ms = 1000.0 * FRAMES / FPS;
    std::printf("movie/theora_720p_layer: ratio %.3f (ours %.3f ms, ffmpeg %.3f ms) per frame\n",
                median(ours) / median(peer), median(ours), median(peer));
    std::printf("movie/mpeg1_720p_window_cpu_share: ratio %.3f (ours %.3f ms, realtime %.3f ms)\n",
                median(window) / movie_ms, median(window), movie_ms);
    dlclose(h);
    fs::remove_all(dir);
    return 0;
}
