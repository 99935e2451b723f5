// Scanners for the text files scripts read: the comma-separated field scanner of CSVREAD and
// CSVCOUNT and the line splitter of TEXTREAD. Pure functions over bytes (cp932 text, any byte
// value allowed, NUL included): the commands, the fuzz target and the benchmark share them.
//
// Both walk their data once and hand out views into it; nothing is allocated per byte or per
// field.
//
// Field rules. A line ends at CR LF, a lone CR or a lone LF, also inside quote marks. A comma
// outside both quote states ends a field. A double quote mark toggles the double-quote state and a
// single quote mark the single-quote state; the marks stay part of the field. Spaces and tabs
// before the field's first text byte (anything but space, tab and the two quote marks) are
// dropped; later ones belong to the field. A cp932 lead byte takes the byte after it along, so a
// trail byte is never read as a comma or a line end. A line end closes the double-quote state but
// not the single-quote state: an unclosed single quote protects commas on the following lines
// until the next single quote. A line with no text byte and no unquoted comma is blank: its line
// end gives one empty field. Fields are numbered across the whole file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zv {

// The longest field CSVREAD stores: a longer field is cut to this many bytes, at a character
// boundary (a two-byte character that would straddle the cut is left out whole).
inline constexpr size_t CSV_FIELD_KEEP = 4095;
// The longest line TEXTREAD stores before the CR it appends (4094 + CR = 4095 bytes), cut in the
// same way.
inline constexpr size_t TEXT_LINE_KEEP = 4094;

// One field: its bytes (a view into the scanned data) and whether it stands for a blank line.
struct CsvField {
    std::string_view text;
    bool blank_line = false;
};

// Hands out the fields of comma-separated data in order. The end of the data ends its last line
// only when that line is not blank (CSVREAD appends CR LF to the file first, so for it the last
// line always ends with a line break; CSVCOUNT counts the data as it is).
class CsvScanner {
public:
    explicit CsvScanner(std::string_view data) : data_(data) {}
    // The next field; false when the data is exhausted.
    bool next(CsvField* field);

private:
    std::string_view data_;
    size_t pos_ = 0;
    size_t field_start_ = 0;
    bool double_quoted_ = false;
    bool single_quoted_ = false;
    bool field_has_text_ = false;
    bool line_blank_ = true;
    bool done_ = false;
};

// CSVCOUNT's count: the unquoted commas plus the line ends of lines that are not blank, the end of
// the data counting as a line end.
uint64_t count_csv_fields(std::string_view data);

// Splits text at CR LF, lone CR and lone LF. Data with k line breaks has k + 1 lines: a file
// ending with a line break has a last, empty line, and empty data is one empty line. TEXTREAD's
// rule (append CR LF, then take every line that a line break ends) gives exactly these lines.
class LineSplitter {
public:
    explicit LineSplitter(std::string_view data) : data_(data) {}
    // The next line without its line break; false after the last one.
    bool next(std::string_view* line);

private:
    std::string_view data_;
    size_t pos_ = 0;
    bool done_ = false;
};

// The longest prefix of text that holds at most limit bytes and does not end inside a two-byte
// cp932 character.
std::string_view cut_at_character(std::string_view text, size_t limit);

}  // namespace zv
