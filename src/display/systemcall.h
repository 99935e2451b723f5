// SYSTEMCALL (slot 116): numbered system and development functions. Argument 0 selects the
// function, 1 is the result variable, 2-5 are numbers and 22-24 texts.
//
// Handled so far: 51 deletes the debug log, 52 writes the first text as a debug log line.
// Every other number does nothing; further numbers join the switch in systemcall.cpp as their
// subsystems arrive.
#pragma once

namespace zv {

// Function numbers.
inline constexpr int SYSCALL_DELETE_DEBUG_LOG = 51;
inline constexpr int SYSCALL_WRITE_DEBUG_LOG = 52;

int cmd_SYSTEMCALL();

}  // namespace zv
