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
// The functions:
//   1 result = 502.  3, 20021 result = 0.
//   5 result = whole days from the date n1 (year), n2 (month), n3 (day) at 00:00 to the local
//     date and time now, truncated toward zero (negative for a date ahead): both moments as
//     100-ns intervals since 1601-01-01 00:00, the difference divided by 864000000000.
//   6 for the date n1, n2, n3: -1 when it lies after today, else the completed years since it
//     * 1000 + the days since its last anniversary (this year's, or last year's while this year's
//     is ahead). A 29 February has its anniversary on 1 March in common years.
//     A date that is not on the calendar, or outside the years 1601..30827, gives 0 for 5 and -1
//     for 6.
//   7 result = the local date and time now as 100-ns intervals since 1601-01-01 00:00 (to the
//     millisecond).
//   10, 30, 31 removed functions: a message box "COM:10 Deleted." (30, 31 likewise), no caption.
//   12 copies the game file s1 (through the file access layer, errors shown) to the path s2,
//     created or replaced; nothing is written when the game file cannot be read.
//   15 writes s2 and one line feed to the file s1, replacing it.
//   21 lists the folder s1 (relative to the game folder when n1 is non-zero) into the dropped-file
//     list, replacing it: entry names in cp932, sorted ignoring case, "." and ".." left out; files
//     are kept when s2 is empty or the name ends with "." and s2 (ignoring case); folders are kept,
//     with a trailing "/", when n2 is non-zero. A folder that cannot be read gives an empty list.
//   22 splits the script line s1 into tokens (tokenize_line): token texts go into the string
//     elements from the one whose reference number is n1 on, kind codes into the integer elements
//     from n2's on: 1 word, 2 number, 3 quoted text (quotes included), 4 operator or punctuation,
//     5 comment (";" or "//" to the end of the line, or "/* */", or the part of one on this line).
//     n3's integer element holds the comment state (1 inside a "/* */" comment that goes on past
//     the line, else 0), read at the start and written at the end. result = the number of tokens
//     in the line; tokens past the end of an array are not stored. Spaces and tabs separate tokens
//     and are not stored. A reference naming a variable of the other type is error 108230.
//   23 n1 is the reference number of a string element, n2 that of an integer element: for
//     k = 0, 1, ... the byte length of string element (n1's + k) goes into integer element (n2's
//     + k), up to and including the first length 0 (or the end of the string variable); result =
//     the number of non-empty texts. Wrong types: error 108230.
//   24 lists the entry names of every registered pack into the dropped-file list, replacing it:
//     names whose first 9 bytes equal the first 9 bytes of s1 ignoring case (slashes in s1 count
//     as backslashes; a shorter s1 must equal the whole name), each name once ignoring case. A
//     pack that does not open reports error 901040 and the command returns -1 (list unchanged).
//   21 and 24 stop at 8192 names with the message "リストが 8192 個に達しました. ...".
//   25, 26 save-file picker for BMP or PNG files starting from s1; result = the chosen path, or
//     the empty text when cancelled or when no picker can be shown (platform/pickers.h).
//   21000 folder picker titled s2 starting from s1; result as for 25.
//   21031 result = the empty text (there is no Windows folder).
//   27, 28 set, clear g_system_options.compose_during_movie.
//   20011, 20012 set, clear g_system_options.pause_clocks_while_dragging.
//   20013, 20014 pause, resume the engine clocks (run_state.h; a second pause or a resume while
//     not paused changes nothing).
//   29 result = 1 for a packed game, else 0.
//   32 makes s1 the current folder.  34 result = free bytes for the user on the file system
//     holding s1 (0 when it cannot be asked).  38 result = 1 when running as root, else 0.
//   33, 36, 37, 80, 81, 1001, 1002 no effect (no GPU render target, no helper library here).
//   51 deletes the debug log, 52 writes s1 as a debug log line.
//   100, 110 show, hide the main window.  120 opens s1 with the desktop's program.
//   10201 a one-line text dialog drawn by the engine, starting with s1 (at most 256 bytes): OK
//     keeps the text and gives 1, Cancel gives 0; 10205 result = the text the last one kept.
//   10102 puts a one-line edit field on the main window (menus.h, display/edit_field.h): its text
//     s1, at client pixels (n1, n2) below the menu bar, n3 x n4 pixels, in 14-pixel text with a
//     thin sunken frame, holding at most 256 characters (a two-byte character is one); it
//     replaces a field already there and starts without the focus. 10103 removes it, 10104 sets
//     its text to s1 (held to 256 characters), 10105 result = its text (a number variable gets
//     0), 20005 gives it the keyboard focus, 20006 takes the focus away. Without a field they do
//     nothing, and 10105 gives the empty text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// Function numbers.
inline constexpr int SYSCALL_ENGINE_CODE = 1;
inline constexpr int SYSCALL_ZERO_A = 3;
inline constexpr int SYSCALL_DAYS_SINCE = 5;
inline constexpr int SYSCALL_AGE = 6;
inline constexpr int SYSCALL_LOCAL_TIME = 7;
inline constexpr int SYSCALL_REMOVED_10 = 10;
inline constexpr int SYSCALL_COPY_OUT = 12;
inline constexpr int SYSCALL_WRITE_TEXT_FILE = 15;
inline constexpr int SYSCALL_LIST_FOLDER = 21;
inline constexpr int SYSCALL_TOKENIZE = 22;
inline constexpr int SYSCALL_TEXT_LENGTHS = 23;
inline constexpr int SYSCALL_LIST_PACKS = 24;
inline constexpr int SYSCALL_SAVE_BMP_PICKER = 25;
inline constexpr int SYSCALL_SAVE_PNG_PICKER = 26;
inline constexpr int SYSCALL_COMPOSE_DURING_MOVIE_ON = 27;
inline constexpr int SYSCALL_COMPOSE_DURING_MOVIE_OFF = 28;
inline constexpr int SYSCALL_PACKED_GAME = 29;
inline constexpr int SYSCALL_REMOVED_30 = 30;
inline constexpr int SYSCALL_REMOVED_31 = 31;
inline constexpr int SYSCALL_CHANGE_FOLDER = 32;
inline constexpr int SYSCALL_NOTHING_33 = 33;
inline constexpr int SYSCALL_FREE_SPACE = 34;
inline constexpr int SYSCALL_NOTHING_36 = 36;
inline constexpr int SYSCALL_NOTHING_37 = 37;
inline constexpr int SYSCALL_ADMINISTRATOR = 38;
inline constexpr int SYSCALL_DELETE_DEBUG_LOG = 51;
inline constexpr int SYSCALL_WRITE_DEBUG_LOG = 52;
inline constexpr int SYSCALL_RENDER_TARGET_ON = 80;
inline constexpr int SYSCALL_RENDER_TARGET_OFF = 81;
inline constexpr int SYSCALL_SHOW_MAIN_WINDOW = 100;
inline constexpr int SYSCALL_HIDE_MAIN_WINDOW = 110;
inline constexpr int SYSCALL_OPEN_DOCUMENT = 120;
inline constexpr int SYSCALL_HELPER_ENTRY_1 = 1001;
inline constexpr int SYSCALL_HELPER_ENTRY_2 = 1002;
inline constexpr int SYSCALL_DRAG_PAUSE_ON = 20011;
inline constexpr int SYSCALL_DRAG_PAUSE_OFF = 20012;
inline constexpr int SYSCALL_PAUSE_CLOCKS = 20013;
inline constexpr int SYSCALL_RESUME_CLOCKS = 20014;
inline constexpr int SYSCALL_ZERO_B = 20021;
inline constexpr int SYSCALL_FOLDER_PICKER = 21000;
inline constexpr int SYSCALL_TEXT_DIALOG = 10201;
inline constexpr int SYSCALL_DIALOG_TEXT = 10205;
inline constexpr int SYSCALL_DIALOG_LIMIT = 256;    // bytes the text dialog's field holds
inline constexpr size_t SYSCALL_DIALOG_KEPT = 4096;  // bytes of its text that are kept
inline constexpr int SYSCALL_SYSTEM_FOLDER = 21031;
inline constexpr int SYSCALL_EDIT_OPEN = 10102;
inline constexpr int SYSCALL_EDIT_CLOSE = 10103;
inline constexpr int SYSCALL_EDIT_SET_TEXT = 10104;
inline constexpr int SYSCALL_EDIT_TEXT = 10105;
inline constexpr int SYSCALL_EDIT_FOCUS = 20005;
inline constexpr int SYSCALL_EDIT_UNFOCUS = 20006;

inline constexpr int SYSCALL_ENGINE_CODE_VALUE = 502;
// The most names 21 and 24 put into the dropped-file list.
inline constexpr size_t SYSCALL_LIST_LIMIT = 8192;

// Options the system functions set for other subsystems to read.
struct SystemOptions {
    uint8_t compose_during_movie = 0;         // keep composing while a window movie plays
    uint8_t pause_clocks_while_dragging = 0;  // pause the engine clocks while the window is dragged
};
extern SystemOptions g_system_options;

int cmd_SYSTEMCALL();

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
