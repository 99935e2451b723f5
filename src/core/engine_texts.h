// The engine's own texts (the error dialog's position header and buttons, message boxes, file,
// pack, path and save messages) in the language of the game's messages: Japanese or English.
//
// The language is chosen once at start-up and may be refined once:
//   - `--messages ja|en` on the command line chooses it for the whole run;
//   - otherwise, until the game's message table is read, the user's language (Japanese when the
//     system says so, else English) serves the few texts start-up may show;
//   - then the message table decides: a table whose texts are mostly plain ASCII is English,
//     any other (every table a Japanese project compiles) Japanese.
// The numbered texts the engine builds in (file and pack errors) follow the same choice.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace zv {

enum class TextLanguage { Japanese, English };

enum class EngineText {
#define ZV_TEXT(name, ja, en) name,
#include "core/engine_texts.inc"
#undef ZV_TEXT
    COUNT
};

// The language of the engine's texts now.
TextLanguage text_language();
// `--messages`: the language for the whole run (the message table no longer decides); nullopt
// gives the choice back to the user's language and the message table.
void choose_text_language(std::optional<TextLanguage> language);
// The language a message table's texts are written in (cp932 texts): English when more of its
// texts are plain ASCII than not, Japanese otherwise (an empty table: Japanese).
TextLanguage language_of_messages(const std::vector<std::pair<uint32_t, std::string>>& entries);
// Follows the game's message table unless `--messages` chose already.
void follow_message_table(const std::vector<std::pair<uint32_t, std::string>>& entries);

// A text in the current language: UTF-8, or converted to cp932 (the engine's code page).
const char* text_utf8(EngineText id);
std::string text_cp932(EngineText id);
// Formats an engine text with printf arguments: in cp932 with cp932 texts, or in UTF-8 with
// UTF-8 texts (for start-up messages naming on-disk paths, which cp932 may not hold).
std::string format_text(EngineText id, std::initializer_list<MsgArg> args);
std::string format_text_utf8(EngineText id, std::initializer_list<MsgArg> args);
// A message box with the formatted text, no caption, an OK button.
void text_box(EngineText id, std::initializer_list<MsgArg> args = {});

}  // namespace zv
