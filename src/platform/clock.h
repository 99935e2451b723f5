// The engine's millisecond clock and sleep.
//
// time_get_time() is a 32-bit millisecond counter that wraps after about 49.7 days, so callers
// compare times by unsigned subtraction (now - then), never by "<". In fixed-clock mode (tests
// and --fixed-clock runs) time does not flow by itself: it advances only by sleep_ms(n) and
// advance_fixed_clock(n), which makes every run of a game take the same frame times.
#pragma once
#include <cstdint>

namespace zv::platform {

// Milliseconds of the monotonic clock (or the virtual clock in fixed-clock mode), wrapping.
uint32_t time_get_time();

// Sleeps ms milliseconds; sleep_ms(0) gives up the rest of the time slice. In fixed-clock mode
// it does not sleep: it advances the virtual clock by exactly ms and yields.
void sleep_ms(uint32_t ms);

// Switches fixed-clock mode on (the virtual clock starts at start_ms) or off.
void use_fixed_clock(bool on, uint32_t start_ms = 0);
bool fixed_clock();

// Advances the virtual clock by ms (nothing happens outside fixed-clock mode).
void advance_fixed_clock(uint32_t ms);

// The real clock and a real sleep, whatever the mode. Waits that guard against a hung thread
// (for example the 30-second sound start check) use these, so that a fixed-clock run does not
// race its virtual time forward while it polls another thread.
uint32_t real_time_get_time();
void real_sleep_ms(uint32_t ms);

}  // namespace zv::platform
