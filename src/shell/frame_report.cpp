/*
 * Records wall-clock time per frame phase. A Timing object reads a steady clock when it is created
 * and, when it is destroyed, appends the elapsed milliseconds to its phase's list in the shared
 * report. print sorts a copy of each list and writes count, median, mean and longest. Both ends
 * check on, so it must be set before timing begins.
 */
#include "shell/frame_report.h"

#include <algorithm>
#include <chrono>

namespace zv {

FrameReport g_frame_report;

namespace {
double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

FrameReport::Timing::Timing(FrameReport& report, FramePhase phase) : mReport(report), mPhase(phase) {
    if (mReport.on) mStart = now_ms();
}

FrameReport::Timing::~Timing() {
    if (mReport.on) mReport.mMs[mPhase].push_back(now_ms() - mStart);
}

void FrameReport::print(std::FILE* out) const {
    if (!on) return;
    static const char* const names[PHASE_COUNT] = {"script passes", "composition", "presentation"};
    for (int p = 0; p < PHASE_COUNT; ++p) {
        std::vector<double> ms = mMs[p];
        if (ms.empty()) {
            std::fprintf(out, "frame report: %s: no ticks\n", names[p]);
            continue;
        }
        std::sort(ms.begin(), ms.end());
        double sum = 0;
        for (double v : ms) sum += v;
        // With an even count the median is the upper middle value: 4 sorted ticks print ms[2].
        std::fprintf(out, "frame report: %s: %zu ticks, median %.4f ms, mean %.4f ms, longest %.4f ms\n", names[p],
                     ms.size(), ms[ms.size() / 2], sum / double(ms.size()), ms.back());
    }
}

}  // namespace zv
