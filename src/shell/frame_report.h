// Where the frame time goes: with --frame-report each tick's script passes, composition and
// presentation are timed (real time, whatever the engine's clock) and summarised on stderr when
// the engine closes, so a game maker finds what makes a scene slow and benchmarks read the
// engine's own figures.
#pragma once
#include <cstdio>
#include <vector>

namespace zv {

enum FramePhase { PHASE_SCRIPTS, PHASE_COMPOSITION, PHASE_PRESENTATION, PHASE_COUNT };

class FrameReport {
public:
    // A stopwatch for one phase of the current tick; counts only while the report is on.
    class Timing {
    public:
        Timing(FrameReport& report, FramePhase phase);
        ~Timing();
        Timing(const Timing&) = delete;
        Timing& operator=(const Timing&) = delete;

    private:
        FrameReport& mReport;
        FramePhase mPhase;
        double mStart = 0;
    };

    bool on = false;
    // One line per phase: ticks timed, median, mean and longest in ms.
    void print(std::FILE* out) const;

private:
    std::vector<double> mMs[PHASE_COUNT];
};

extern FrameReport g_frame_report;

}  // namespace zv
