#include "shell/pacing.h"

#include "platform/clock.h"

namespace zv {

uint32_t next_frame_length(Pacing& p) {
    int32_t fps = p.fps > 0 ? p.fps : 1;
    // The step is rounded up so that the carried fraction reaches whole milliseconds on time:
    // 60 fps runs 16, 17, 17, 16, 17, 17 ... and 60 frames make exactly one second.
    uint32_t step = (65536000u + uint32_t(fps) - 1) / uint32_t(fps);
    p.accumulator = (p.accumulator & 0xFFFF) + step;
    return p.accumulator >> 16;
}

PaceStep pace_step(Pacing& p, uint32_t frame_length, uint32_t now) {
    uint32_t elapsed = now - p.base;  // unsigned: a clock behind the base reads as very late
    if (elapsed < frame_length) {
        uint32_t sleep = frame_length - elapsed;
        p.base += frame_length;
        p.frame_time = now + sleep;
        return {sleep, false};
    }
    uint32_t lateness = elapsed - frame_length;
    if (lateness >= 250) lateness = 0;
    bool skip = lateness >= 3 * frame_length && p.frame_skip != 0;
    p.frame_time = now + lateness;
    p.base = now + lateness;
    return {0, skip};
}

void meter_tick(FrameMeter& m, uint32_t frame_time) {
    uint32_t second = frame_time / 1000;
    if (second != m.second) {
        m.last_ticks = m.ticks;
        m.last_presents = m.presents;
        m.presents = 0;
        m.ticks = 0;
        m.second = second;
    }
    m.ticks++;
}

void meter_reset(FrameMeter& m, uint32_t now) {
    m.last_ticks = m.ticks;
    m.last_presents = m.presents;
    m.ticks = 0;
    m.presents = 0;
    m.second = now / 1000;
}

bool pace_frame(Pacing& p, FrameMeter& m) {
    uint32_t length = next_frame_length(p);
    uint32_t now = platform::time_get_time();
    PaceStep s = pace_step(p, length, now);
    if (s.sleep_ms) {
        platform::sleep_ms(s.sleep_ms);
        p.frame_time = platform::time_get_time();
    }
    meter_tick(m, p.frame_time);
    return s.skip_next_draw;
}

}  // namespace zv
