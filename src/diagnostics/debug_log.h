// The debug log: "debuglog.txt" in the game folder, a text file that scripts write lines to
// (SYSTEMCALL 52) and delete (SYSTEMCALL 51). Game makers and tests read script results from it.
//
// The first write of a run may replace the old file and starts with a header holding the local
// date and time. Every line is appended in binary (cp932 bytes as the script gave them) followed
// by "\n". Once a run has logged 10 MB, every further line is followed by a warning, which is
// also shown in a message box. Writes and the deletion hold the log's lock, so other threads may
// log too.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace zv {

inline constexpr std::string_view DEBUG_LOG_FILE = "debuglog.txt";
inline constexpr int64_t DEBUG_LOG_BUDGET = 10485760;  // bytes per run before the warning

// Path of a log file: the game folder (which ends with '/') and the file name.
std::string debug_log_path(std::string_view file_name);

// The three header lines for a local time (no final line feed):
//   "//" and 76 dashes, "//■yy/mm/dd time=hh:mm:ss", "//" and 76 dashes (cp932).
std::string debug_log_header(const std::tm& local);

// Writes one line. On the first write of the run the file is first deleted when delete_first is
// set, and the header is appended. When the run's total had reached the budget before this call,
// the warning follows the line in the file and in a message box (empty caption). Returns the
// number of bytes this call appended (header, line, warning and their line feeds); the caller
// adds it to the run's total (debug_log_line does both).
int64_t write_log_line(std::string_view file_name, bool delete_first, std::string_view text);

// The debug command's line: "debuglog.txt", delete-first set; the bytes count toward the total.
int64_t debug_log_line(std::string_view text);

// Deletes "debuglog.txt" in the game folder. Returns 0, or -1 when a file was there and could
// not be removed (a missing file is not a failure).
int delete_debug_log();

// Bytes logged in this run.
int64_t debug_log_total();
void add_debug_log_total(int64_t bytes);

// Start of a run (and tests): the next write is the first one again, the total becomes the
// given value.
void reset_debug_log(int64_t total = 0);

}  // namespace zv
