#include "display/desktop_commands.h"

#include "formats/commands.h"
#include "platform/codepage.h"
#include "platform/desktop.h"
#include "script/machine.h"
#include "script/variables.h"

namespace zv {

std::string clipboard_for_script(std::string_view text) {
    constexpr size_t LIMIT = 1024;
    std::string out;
    for (size_t i = 0; i < text.size() && i < LIMIT; ++i) {
        const uint8_t b = uint8_t(text[i]);
        if (platform::is_lead_byte(b)) {
            // A two-byte character goes in whole or not at all.
            if (i + 1 >= text.size() || i + 1 >= LIMIT) break;
            out.append(text.substr(i, 2));
            ++i;
        } else if (b >= 0x20) {
            out.push_back(char(b));
        }
    }
    return out;
}

int cmd_CLIPSET() {
    namespace CS = argid::CLIPSET;
    if (fetch_arguments(SLOT_CLIPSET) != 0) return -1;
    if (!has_arg(CS::enable) || arg(CS::enable).value == 0) return 0;
    // A desktop without a clipboard fails the command without a message.
    return platform::set_clipboard_text(arg_text(CS::text)) ? 0 : -1;
}

int cmd_CLIPGET() {
    namespace CG = argid::CLIPGET;
    if (fetch_arguments(SLOT_CLIPGET) != 0) return -1;
    if (!has_arg(CG::enable) || arg(CG::enable).value == 0 || !has_arg(CG::result)) return 0;
    const std::string text = platform::clipboard_text();
    // No text on the clipboard: the command fails without a message.
    if (text.empty()) return -1;
    return write_text_result(arg(CG::result).ref, clipboard_for_script(text)) == 0 ? 0 : -1;
}

int cmd_REGREAD() {
    namespace RR = argid::REGREAD;
    if (fetch_arguments(SLOT_REGREAD) != 0) return -1;
    if (!has_arg(RR::result)) return 0;
    // Only a path under one of the root keys asks anything; slashes count as backslashes.
    std::string path(arg_text(RR::key));
    for (char& c : path)
        if (c == '/') c = '\\';
    static constexpr std::string_view ROOTS[] = {
        "HKEY_CLASSES_ROOT\\",     "HKEY_CURRENT_USER\\",   "HKEY_LOCAL_MACHINE\\", "HKEY_USERS\\",
        "HKEY_PERFORMANCE_DATA\\", "HKEY_CURRENT_CONFIG\\", "HKEY_DYN_DATA\\"};
    bool rooted = false;
    for (std::string_view root : ROOTS) rooted = rooted || std::string_view(path).substr(0, root.size()) == root;
    if (!rooted) return 0;
    // There is no registry to open: every read is the failure, 0 or the empty text.
    const VarRef out = arg(RR::result).ref;
    const Variable* v = variable(out.num);
    if (v && v->type == VT_TEXT) return write_text_result(out, {}) == 0 ? 0 : -1;
    return write_int_result(out, 0) == 0 ? 0 : -1;
}

}  // namespace zv
