/*
 * Tests frame pacing. next_frame_length cuts 1000/60 ms into whole milliseconds and carries the
 * remainder into later frames. pace_step turns the base, a frame length and the clock into a sleep
 * time, a skip decision and a new base. FrameMeter rolls its tick and present counts over once a
 * wall second has passed.
 */
#include <gtest/gtest.h>

#include "shell/pacing.h"

namespace zv {
namespace {

TEST(Pacing, SixtyFpsCarriesTheFraction) {
    Pacing p;
    std::vector<uint32_t> lengths;
    for (int i = 0; i < 6; ++i) lengths.push_back(next_frame_length(p));
    // 16 + 17 + 17 = 50 ms covers three frames of 16.67 ms, so the pattern repeats without drift.
    EXPECT_EQ(lengths, (std::vector<uint32_t>{16, 17, 17, 16, 17, 17}));
    // 60 frames add up to exactly one second.
    Pacing q;
    uint32_t total = 0;
    for (int i = 0; i < 60; ++i) total += next_frame_length(q);
    EXPECT_EQ(total, 1000u);
}

TEST(Pacing, LatenessRules) {
    struct Case {
        const char* what;
        int32_t skip_switch;
        uint32_t base, now, length;
        uint32_t sleep;
        bool skip;
        uint32_t new_base;
    };
    // The frame is due at base + length = 1017. Now 1060 is 43 ms late, under 3 × 17 = 51, so
    // nothing is skipped. Now 1068 is exactly 51 ms late, which does skip.
    const Case cases[] = {
        {"early frame sleeps to its end", 1, 1000, 1005, 17, 12, false, 1017},
        {"exactly on time", 1, 1000, 1017, 17, 0, false, 1017},
        {"late by less than three frames", 1, 1000, 1060, 17, 0, false, 1103},
        {"late by three frames skips the next draw", 1, 1000, 1068, 17, 0, true, 1119},
        {"frame skip off never skips", 0, 1000, 1200, 17, 0, false, 1383},
        {"250 ms late counts as on time", 1, 1000, 1267, 17, 0, false, 1267},
        {"clock behind the base reads as very late", 1, 1000, 990, 17, 0, false, 990},
    };
    for (const Case& c : cases) {
        Pacing p;
        p.frame_skip = c.skip_switch;
        p.base = c.base;
        PaceStep s = pace_step(p, c.length, c.now);
        EXPECT_EQ(s.sleep_ms, c.sleep) << c.what;
        EXPECT_EQ(s.skip_next_draw, c.skip) << c.what;
        EXPECT_EQ(p.base, c.new_base) << c.what;
    }
}

TEST(Pacing, MeterMovesCountsAtEachWallSecond) {
    FrameMeter m;
    // Ten ticks arrive between 1000 and 1900, all inside one wall second.
    for (uint32_t t = 1000; t < 2000; t += 100) meter_tick(m, t);
    m.presents = 7;
    meter_tick(m, 2000);
    EXPECT_EQ(m.last_ticks, 10u);
    EXPECT_EQ(m.last_presents, 7u);
    // The tick at 2000 moves the ten counted ticks to last_ticks and then counts itself in the new
    // second.
    EXPECT_EQ(m.ticks, 1u);
    EXPECT_EQ(m.presents, 0u);
    // The reset moves the one pending tick into last_ticks and clears the running count.
    meter_reset(m, 2500);
    EXPECT_EQ(m.last_ticks, 1u);
    EXPECT_EQ(m.ticks, 0u);
}

}  // namespace
}  // namespace zv
