// The frame animation commands: ANIMLOAD attaches an animation file to a picture layer and shows
// one of its frames, ANIMFREE detaches it, ANIMINFO reads its frame count and header values.
#pragma once
#include "script/command_handlers.h"

namespace zv {}  // namespace zv
