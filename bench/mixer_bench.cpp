// The software mixer against real time: 32 voices of 44.1 kHz 16-bit stereo, each at its own
// level and pan, mixed into 60 seconds of 44.1 kHz float output in device-sized periods. The CPU
// time of the mixing is set against the 60 seconds the output lasts. A second line plays every
// voice at a changed frequency, so each output frame is interpolated instead of copied.
//
//   mixer_bench [ROUNDS]   (default 3; the median round counts)
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_clock.h"
#include "sound/mixer.h"

namespace {

using zv::bench::cpu_ms;
using zv::bench::median;

constexpr uint32_t RATE = 44100;
constexpr int VOICES = 32;
constexpr size_t SECONDS = 60;
constexpr size_t PERIOD = 1024;  // frames per device callback

// CPU milliseconds to mix SECONDS of output; *sum gathers the output so none of it is skipped.
double mix_once(bool resampled, double* sum) {
    zv::sound::Mixer mixer(RATE);
    for (int v = 0; v < VOICES; ++v) {
        const int id = mixer.add_voice({2, RATE, 16});
        if (id < 0) {
            std::fprintf(stderr, "mixer_bench: no voice %d\n", v);
            std::exit(1);
        }
        // A different tone on each side of each voice, a tenth of full scale.
        auto* ring = reinterpret_cast<int16_t*>(mixer.buffer(id));
        for (uint32_t i = 0; i < RATE; ++i) {
            ring[2 * i] = int16_t(3000 * std::sin(2 * M_PI * (110 + 20 * v) * i / RATE));
            ring[2 * i + 1] = int16_t(3000 * std::sin(2 * M_PI * (130 + 20 * v) * i / RATE));
        }
        mixer.set_volume(id, -100 * (v % 8));
        mixer.set_pan(id, -3000 + 200 * v);
        if (resampled) mixer.set_frequency(id, RATE + 37 * uint32_t(v + 1));
        mixer.play(id, true);
    }
    std::vector<float> out(2 * PERIOD);
    const double start = cpu_ms();
    for (size_t done = 0; done < SECONDS * RATE; done += PERIOD) {
        const size_t n = std::min(PERIOD, SECONDS * RATE - done);
        mixer.mix(out.data(), n);
        *sum += out[0] + out[2 * n - 1];
    }
    return cpu_ms() - start;
}

void report(const char* name, bool resampled, int rounds) {
    std::vector<double> times;
    double sum = 0;
    for (int r = 0; r < rounds; ++r) times.push_back(mix_once(resampled, &sum));
    std::sort(times.begin(), times.end());
    const double ours = times[times.size() / 2], real = SECONDS * 1000.0;
    std::printf("sound/%s: ratio %.4f (ours %.3f ms, real time %.0f ms)\n# output checksum %g\n", name, ours / real,
                ours, real, sum);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    report("mix_32_voices_60s", false, rounds);
    report("mix_32_voices_60s_resampled", true, rounds);
    return 0;
}
