// Frame pacing with the real clock: 600 ticks at 60 fps. Prints the mean frame interval and the
// 99th percentile of the deviation from the ideal 1000/60 ms, for the engine's 16.16 pacing and
// for a naive loop that sleeps 16.667 ms per frame.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "shell/pacing.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Stats {
    double mean_ms;
    double p99_dev_ms;
};

Stats measure(const std::vector<Clock::time_point>& stamps) {
    std::vector<double> intervals, devs;
    const double ideal = 1000.0 / 60.0;
    for (size_t i = 1; i < stamps.size(); ++i) {
        double ms = std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count();
        intervals.push_back(ms);
    }
    double sum = 0;
    for (double v : intervals) sum += v;
    // Deviation of each frame's time stamp from where an exact 60 fps schedule puts it.
    for (size_t i = 0; i < stamps.size(); ++i) {
        double at = std::chrono::duration<double, std::milli>(stamps[i] - stamps[0]).count();
        devs.push_back(std::fabs(at - ideal * double(i)));
    }
    std::sort(devs.begin(), devs.end());
    return {sum / double(intervals.size()), devs[size_t(double(devs.size() - 1) * 0.99)]};
}

}  // namespace

int main(int argc, char** argv) {
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 600;
    std::vector<Clock::time_point> ours, naive;

    zv::Pacing p;
    zv::FrameMeter m;
    p.base = zv::platform::time_get_time();
    for (int i = 0; i < ticks; ++i) {
        zv::pace_frame(p, m);
        ours.push_back(Clock::now());
    }
    for (int i = 0; i < ticks; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(16667));
        naive.push_back(Clock::now());
    }
    Stats a = measure(ours), b = measure(naive);
    std::printf("spine/pacing_mean_interval: ratio %.3f (ours %.3f ms, naive-sleep %.3f ms)\n", a.mean_ms / b.mean_ms,
                a.mean_ms, b.mean_ms);
    std::printf("spine/pacing_p99_deviation: ratio %.3f (ours %.3f ms, naive-sleep %.3f ms)\n",
                a.p99_dev_ms / std::max(b.p99_dev_ms, 1e-9), a.p99_dev_ms, b.p99_dev_ms);
    return 0;
}
