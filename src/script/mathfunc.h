// MATHFUNC (slot 60): one numeric function per instruction, chosen by the selector argument it
// carries, written into a variable. Also the engine's random generator (MT19937) and the
// integer text calculator, which only this command uses.
#pragma once
#include <cstdint>
#include <string_view>
#include "script/command_handlers.h"

namespace zv {

// The random generator: start-up seeds it with timeGetTime(); until then it runs from the
// generator's customary default seed 5489.
void seed_random(uint32_t seed);
uint32_t next_random();

// Random integer from min(a, b) to max(a, b), both included.
int64_t random_between(int64_t a, int64_t b);

// Reads a text as an integer formula: + - * / % and parentheses over signed 64-bit decimal
// numbers; parsing stops at the first token that does not fit or at a line feed.
int64_t calculate_text(std::string_view text);

}  // namespace zv
