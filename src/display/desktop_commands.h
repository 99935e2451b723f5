// The commands that reach the desktop: the clipboard (CLIPSET, CLIPGET) and the registry
// (REGREAD, which finds nothing here: the system has no registry).
#pragma once
#include <string>
#include <string_view>
#include "script/command_handlers.h"

namespace zv {

// What CLIPGET stores of a clipboard text: at most its first 1024 bytes, without the bytes
// 0x00..0x1F, and never half of a two-byte character.
std::string clipboard_for_script(std::string_view text);

}  // namespace zv
