#include "diagnostics/editor_link.h"

#include <cstdlib>

#include "platform/codepage.h"
#include "platform/process.h"

namespace zv {

// Starts $VISUAL or $EDITOR with "+LINE FILE", the form most editors understand.
int open_source_in_editor(const std::string& file_cp932, int line) {
    const char* editor = std::getenv("VISUAL");
    if (!editor || !*editor) editor = std::getenv("EDITOR");
    if (!editor || !*editor || file_cp932.empty()) return -1;
    std::vector<std::string> args = {"+" + std::to_string(line), platform::cp932_to_utf8(file_cp932)};
    return platform::start_process(editor, args, false, nullptr) ? 0 : -1;
}

}  // namespace zv
