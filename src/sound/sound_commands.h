// The sound commands: SOUND creates, loads, plays, stops, pauses and adjusts a sound object or a
// group, SOUNDDELETE removes objects, SOUNDINFO reads one property into a variable. They turn
// their arguments into requests for the sound engine and wait where the script must see the
// effect before it goes on. Without sound they do nothing (SOUNDINFO then finds nothing).
#pragma once
#include "script/command_handlers.h"

namespace zv {}  // namespace zv
