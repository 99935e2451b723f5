// Frame pacing: 16.16 fixed-point frame lengths, lateness and frame-skip rules, and the
// frame-rate meter.
#pragma once
#include <cstdint>

namespace zv {

struct Pacing {
    int32_t fps = 60;
    int32_t frame_skip = 1;
    uint32_t accumulator = 0;  // 16.16 milliseconds; the fraction carries over
    uint32_t base = 0;         // pacing base time (ms)
    uint32_t frame_time = 0;   // current frame time stamp (ms)
};

struct FrameMeter {
    uint32_t ticks = 0;
    uint32_t presents = 0;
    uint32_t last_ticks = 0;
    uint32_t last_presents = 0;
    uint32_t second = 0;
};

// Length of the next frame in ms (advances the accumulator).
uint32_t next_frame_length(Pacing& p);

// Outcome of one pacing step given the time read at its start.
struct PaceStep {
    uint32_t sleep_ms;    // how long to sleep (0 when late)
    bool skip_next_draw;  // late by three frames or more with frame skip on
};
// Pure pacing rule: updates base and frame_time as if the sleep ended exactly on time
// (callers that really sleep re-read the clock for frame_time).
PaceStep pace_step(Pacing& p, uint32_t frame_length, uint32_t now);

// Counts one tick in the meter for the frame time stamp.
void meter_tick(FrameMeter& m, uint32_t frame_time);
// FRAMERATE's meter reset.
void meter_reset(FrameMeter& m, uint32_t now);

// One full pacing step against the platform clock (sleeps); returns the skip-next-draw flag.
bool pace_frame(Pacing& p, FrameMeter& m);

}  // namespace zv
