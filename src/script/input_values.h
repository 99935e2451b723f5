// The input system values: cursor positions, the key table's hold and press counters (through
// the project's key map or directly), the last key and click codes, and the entry numbers.
//
//   133, 134 / 138, 139   cursor x / y of the main window in picture coordinates
//   135..137 / 140..142   cursor x / y of display windows 1..3
//   143                   0
//   144[i]                hold counter of entry i (1..1023; other subscripts read 0)
//   145, 146              last key code, last click code
//   147 + n (n 0..128)    hold counter of the entry key map byte n names
//   276 + d [j]           hold counter of joystick j's direction d (left, right, up, down)
//   280[s]                hold counter of joystick s / 32's button s % 32
//   281 + n (n 0..127)    press counter through the key map
//   410 + d [j], 414[s]   press counters of the joystick entries
//   415 + n (n 0..127)    key map byte n; 543 + d [j], 547[s] the joystick entry numbers
// Hold counters take assignments by the hold rule (core/input.h); press counters and the last
// codes take any value; the others cannot be assigned.
#pragma once
#include <cstdint>

namespace zv {

// True when num is an input value; *value then holds it.
bool input_value(uint32_t num, int64_t index, int64_t* value);
// Assigns the result of `op` on an input value. 1 when assigned, 0 when num is an input value
// that cannot be assigned, -1 when num is no input value.
int assign_input_value(uint32_t num, int64_t index, uint8_t op, int64_t operand);

}  // namespace zv
