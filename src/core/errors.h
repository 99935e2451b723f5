// Numbered error reports: message lookup (built-in texts, then the project's message table),
// the script position header, printf-style arguments, the error dialog, and the quit decision.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// One message argument: a text (cp932) or a number. Formatting is type-safe: a conversion that
// does not match its argument converts the argument instead of reading the wrong type.
struct MsgArg {
    MsgArg(int64_t v) : is_text(false), num(v) {}
    MsgArg(int v) : is_text(false), num(v) {}
    MsgArg(uint32_t v) : is_text(false), num(v) {}
    MsgArg(uint64_t v) : is_text(false), num(int64_t(v)) {}
    MsgArg(const char* s) : is_text(true), text(s ? s : "") {}
    MsgArg(std::string_view s) : is_text(true), text(s) {}
    MsgArg(const std::string& s) : is_text(true), text(s) {}
    bool is_text;
    int64_t num = 0;
    std::string_view text;
};

// printf-style formatting of a cp932 format with typed arguments (%s %d %i %u %x %X %lld %c %%
// with flags, width and precision). Missing arguments format as empty text or 0.
std::string format_message(std::string_view format, std::initializer_list<MsgArg> args);
// The same for a UTF-8 format and UTF-8 texts (start-up messages, which name on-disk paths).
std::string format_message_utf8(std::string_view format, std::initializer_list<MsgArg> args);

// The message table of zvbin\zve.zbn: (number, text) pairs, at most 256. The engine's own texts
// follow its language (core/engine_texts.h).
void set_message_table(std::vector<std::pair<uint32_t, std::string>> entries);
// Text of message n: a built-in text, else the table's, else the fallback text (cp932).
std::string message_text(uint32_t n);

// The four error calls. Each stores quit into the engine's quit flag and shows the dialog
// (only the first time in a run). Positioned calls prefix the script position when a script is
// running.
void error_positioned_formatted(uint32_t number, int quit, std::initializer_list<MsgArg> args);
void error_formatted(uint32_t number, int quit, std::initializer_list<MsgArg> args);
void error_positioned(uint32_t number, int quit);
void error_plain(uint32_t number, int quit);

// Start-up message box (before the script runtime exists): formatted into a 1024-byte buffer.
// Texts are UTF-8 here (they are the engine's own) and converted for display.
int startup_message(std::string_view title_utf8, std::string_view text_utf8);

// Error dialog caption (cp932); start-up sets "License Information" for the licence notice.
void set_dialog_caption_utf8(std::string_view caption);

// Where the running script stands (file name in cp932, line), for the position header; false
// when no script is running. The script machine installs it.
using ScriptPositionSource = bool (*)(std::string* file, int* line);
void set_script_position_source(ScriptPositionSource source);
// Positions come from the thread that runs the scripts. A thread doing work the script thread
// waits for (a picture decode) positions its errors the same way while a ScriptErrorScope made
// with for_script set lives; any other thread's errors carry no position.
bool on_script_thread();
class ScriptErrorScope {
public:
    explicit ScriptErrorScope(bool for_script);
    ~ScriptErrorScope();
    ScriptErrorScope(const ScriptErrorScope&) = delete;
    ScriptErrorScope& operator=(const ScriptErrorScope&) = delete;

private:
    bool saved_;
};
// Opens a script source at a line: the error dialog's Edit button in debug games. The shell
// installs it; without it the button does nothing.
using EditorOpener = int (*)(const std::string& file_cp932, int line);
void set_editor_opener(EditorOpener opener);

// What the last error showed, for tests and the debug log.
struct ErrorState {
    bool dialog_shown = false;
    uint32_t last_number = 0;
    std::string last_text;        // full dialog text (cp932)
    std::string remembered_file;  // empty when the last error had no position
    int remembered_line = 1;
    int dialogs = 0;  // how many dialogs were opened (at most 1)
    int reports = 0;  // how many errors were reported
};
const ErrorState& error_state();
void reset_error_state();

// Converts the built-in texts to cp932 in the language of the engine's texts (again whenever
// that language changes).
void init_error_texts();

}  // namespace zv
