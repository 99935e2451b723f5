// Opening a script source in the user's text editor at a line (from the error dialog).
#pragma once
#include <string>

namespace zv {

// Returns 0 when an editor was started, -1 otherwise.
int open_source_in_editor(const std::string& file_cp932, int line);

}  // namespace zv
