// SYSTEMCALL (slot 116): numbered system and development functions. Argument 0 (func) selects the
// function, 1 (result) is the result variable, 2-5 (n1..n4) are numbers and 22-24 (s1..s3) texts.
// Numbers without a function here do nothing.
//
// Paths. Games write Windows paths; a path that names a place on this machine (the destination
// of 12, the files of 15, 21, 32 and 34, the pickers' starting points) has its backslashes turned
// into slashes (never the second byte of a two-byte character) and is converted from cp932 to the
// on-disk form; a relative one is relative to the current folder. Paths the pickers return come
// back as cp932 with backslashes, the form scripts read every other folder in.
//
// The functions, their numbers and what each does are the catalogue formats/systemcalls.inc
// (and the SYSTEMCALL section of docs/commands.md made from it): each runs through its handler
// sys_NAME below, found from the number in one step.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/command_handlers.h"

namespace zv {

// Function numbers: SYSCALL_NAME.
enum SysCallNumber : int {
#define ZV_SYSCALL(number, NAME, about) SYSCALL_##NAME = number,
#include "formats/systemcalls.inc"
#undef ZV_SYSCALL
};
inline constexpr int SYSCALL_DIALOG_LIMIT = 256;     // bytes the text dialog's field holds
inline constexpr size_t SYSCALL_DIALOG_KEPT = 4096;  // bytes of its text that are kept

inline constexpr int SYSCALL_ENGINE_CODE_VALUE = 502;
// The most names 21 and 24 put into the dropped-file list.
inline constexpr size_t SYSCALL_LIST_LIMIT = 8192;

// Options the system functions set for other subsystems to read.
struct SystemOptions {
    uint8_t compose_during_movie = 0;         // keep composing while a window movie plays
    uint8_t pause_clocks_while_dragging = 0;  // pause the engine clocks while the window is dragged
};
extern SystemOptions g_system_options;

// The handler of each function; `func` is its number.
#define ZV_SYSCALL(number, NAME, about) int sys_##NAME(int64_t func);
#include "formats/systemcalls.inc"
#undef ZV_SYSCALL

// ---- the date arithmetic of 5, 6 and 7, with "now" given ----------------------------------------

struct LocalDateTime {
    int64_t year = 1601, month = 1, day = 1;
    int64_t hour = 0, minute = 0, second = 0, millisecond = 0;
};
// The local date and time now.
LocalDateTime local_now();
// 100-ns intervals from 1601-01-01 00:00 to t; false when t is not a calendar date and time of the
// years 1601..30827.
bool intervals_since_1601(const LocalDateTime& t, int64_t* out);
// Functions 5 and 6.
int64_t days_since_date(int64_t year, int64_t month, int64_t day, const LocalDateTime& now);
int64_t age_since_date(int64_t year, int64_t month, int64_t day, const LocalDateTime& now);

// ---- the tokenizer of 22 ------------------------------------------------------------------------

// Kind codes (0 is left for "no token", the value of an untouched element).
enum SourceTokenKind : int64_t {
    TOKEN_WORD = 1,      // a name: letters, digits, "_" and non-ASCII characters, not starting with a digit
    TOKEN_NUMBER = 2,    // decimal, 0x hexadecimal or real (1.5, .5, 1e3, 1e-3)
    TOKEN_TEXT = 3,      // a quoted text with its quotes ("..." with "\" escapes; unclosed: to the line's end)
    TOKEN_OPERATOR = 4,  // an operator or punctuation; the two-character operators are one token
    TOKEN_COMMENT = 5,   // ";" or "//" to the line's end, or "/* ... */" (a part of one on this line)
};
struct SourceToken {
    std::string text;  // the bytes of the line it covers
    SourceTokenKind kind = TOKEN_WORD;
};
// Splits one line (cp932; a two-byte character is never split). *in_comment says whether the line
// starts inside a "/* */" comment and on return whether it ends inside one.
std::vector<SourceToken> tokenize_line(std::string_view line, bool* in_comment);

}  // namespace zv
