#pragma once
#include "script/command_handlers.h"

namespace zv {}  // namespace zv
