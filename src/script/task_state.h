// The task state text: a task's program position and its block, call and loop stacks written as
// one text, so a script can keep it (TASKINFO with its selector 19 writes it) and later put a
// task back where it was (TASK with its argument 35 restores it).
//
// Numbers are written as letters: 'a'..'p' are the hexadecimal digits 0..15, most significant
// digit first; a u8 takes 2 letters, a u16 4 and an s32 8. The text is, in order:
//   8 marker bytes 01 02 03 04 05 06 07 08;
//   u8 block depth, then per open block (outermost first) 18 letters:
//       u8 loop depth, s32 opening instruction, s32 end target;
//   u8 call depth, then per call level (frame 0 first) 20 letters:
//       u8 block depth, u8 loop depth, s32 return address, "aaaa" (not read back),
//       u16 return script;
//   u8 loop depth, then per open loop (outermost first) 34 letters:
//       u8 block depth, s32 body start, s32 end target, s32 counter, s32 count
//       (counter and count are kept as their low 32 bits and come back sign-extended);
//   s32 text-end word 1, s32 program position, s32 length of the script's source file name;
//   the source file name itself (cp932, no terminator).
// Its length is 8 + 2 + 18 x blocks + 2 + 20 x calls + 2 + 34 x loops + 24 + name length.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "script/machine.h"

namespace zv {

inline constexpr char TASK_STATE_MARKER[8] = {1, 2, 3, 4, 5, 6, 7, 8};
// Bytes of the script name that a restore looks at.
inline constexpr size_t TASK_STATE_NAME_MAX = 262;

// The state text of a task; the name is the source file name of the task's current script in
// the script list.
std::string write_task_state(const TaskContext& task);

// Puts a task back into the state a text describes: program position, text-end word 1, the
// depths and every listed block record, call frame (block depth, loop depth, return address
// and script) and loop record; records and frames that do not exist yet are created. When the
// named script differs from the task's current one the task switches to it (loading the body).
//
// The text is checked completely before the task is touched, so a refused text leaves the task
// as it was. Returns 0, or -1 after reporting:
//   900000  the text does not start with the marker, is cut short, holds a character that is
//           not a letter 'a'..'p' where a number belongs, or gives a depth above 63;
//   102130  the name matches no source file name of the script list (compared ignoring ASCII
//           case); the message names the TASK command and the name.
// The errors are reported with the current script position, as the TASK command raises them.
int restore_task_state(TaskContext* task, std::string_view text);

}  // namespace zv
