// Message text commands: TEXTPUT (108) appends literal text compiled into the script, TEXTVAL
// (112) appends the text of an expression value, TEXTEND (81) ends the message and yields.
//
// A message is built in the two shared text buffers of script/text_buffers.h:
//   g_shared_text[0]  the message text (cp932), system value 122;
//   g_shared_text[1]  one width code per character: '1' one-byte, '2' two-byte, and 'E' after
//                     the end of a message; system value 123.
// Each buffer has 8192 bytes of room including its terminator, so at most 8191 bytes are kept.
#pragma once
#include <cstdint>
#include <string_view>
#include "script/command_handlers.h"

namespace zv {

// Most bytes a shared buffer keeps (its size less the terminator).
inline constexpr size_t SHARED_TEXT_KEEP = 8191;
// Longest text of one TEXTVAL value.
inline constexpr size_t TEXT_VALUE_MAX = 1024;

// Set by TEXTEND: the buffers hold a finished message. Cleared with the buffers.
extern uint8_t g_text_ended;

// What a task whose clear-text flag is set does when it runs again (the flag itself is cleared
// by the caller): a finished message is cleared, with both buffers and the ended flag; a message
// still being built by another task is left alone.
void clear_ended_message();
// Clears both buffers and the ended flag unconditionally (start of a run, tests).
void reset_message_text();

// The work of TEXTPUT on the literal bytes: appends them with their width codes. Returns 0, or
// -1 after error 102000 (the text would not fit; nothing is appended).
int append_literal_text(std::string_view bytes);
// The work of TEXTVAL on a value's text: control bytes and every one-byte character from 0x7F
// up become spaces. Returns 0, or -1 after error 102000 or 102030 (nothing is appended).
int append_value_text(std::string_view text);

}  // namespace zv
