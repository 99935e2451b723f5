// Commands that report facts to scripts or only check their arguments:
//   SCRIPTINFO (94)  facts from the script list;
//   TASKINFO (97)    state of a task, including its task state text (script/task_state.h);
//   VARINFO (103)    type, shape and text facts of a variable, searches over it;
//   ARRAYCALC (61)   the position computation over one integer array into a real array;
//   EMOTECTL (12)    control of the animated-picture player attached to a layer;
//   ARGRESERVE1 (88), ARGRESERVE2 (99), MENURESERVE1-3 (66-68), OGVRESERVE (76) and
//   TRAYRESERVE (101): fetch and range-test their arguments, nothing else.
#pragma once
#include "script/command_handlers.h"

namespace zv {}  // namespace zv
