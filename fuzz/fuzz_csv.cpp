// Fuzz target for the text scanners of CSVREAD, CSVCOUNT and TEXTREAD: the input is the file.
// Any bytes must scan without reading past the data, and the results must agree with each other:
// every field and line is a view inside the data, a blank-line field is empty, the count equals
// the fields that are not blank lines (also over the data with CR LF appended, as CSVREAD reads
// it), the lines are one more than the line breaks and hold none, and a cut field keeps a prefix
// of at most the limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/csv_scan.h"

using namespace zv;

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

bool inside(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// The fields that are not blank lines, checking each field on the way.
uint64_t scan_fields(std::string_view data) {
    CsvScanner scanner(data);
    CsvField field;
    uint64_t not_blank = 0;
    const char* last_end = data.data();
    while (scanner.next(&field)) {
        require(field.text.empty() || inside(field.text, data));
        require(!field.blank_line || field.text.empty());
        if (!field.text.empty()) {
            require(field.text.data() >= last_end);  // fields come in order and never overlap
            last_end = field.text.data() + field.text.size();
        }
        const std::string_view cut = cut_at_character(field.text, CSV_FIELD_KEEP);
        require(cut.size() <= CSV_FIELD_KEEP && cut.size() + 1 >= std::min(field.text.size(), CSV_FIELD_KEEP));
        require(cut == field.text.substr(0, cut.size()));
        if (!field.blank_line) ++not_blank;
    }
    require(!scanner.next(&field));  // an exhausted scanner stays exhausted
    return not_blank;
}

void split_lines(std::string_view data) {
    size_t breaks = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
        if (data[i] == '\r' || data[i] == '\n') ++breaks;
    }
    LineSplitter lines(data);
    std::string_view line;
    size_t count = 0;
    while (lines.next(&line)) {
        require(line.empty() || inside(line, data));
        require(line.find_first_of("\r\n") == std::string_view::npos);
        const std::string_view cut = cut_at_character(line, TEXT_LINE_KEEP);
        require(cut.size() <= TEXT_LINE_KEEP && cut == line.substr(0, cut.size()));
        ++count;
    }
    require(count == breaks + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const uint64_t count = count_csv_fields(bytes);
    require(scan_fields(bytes) == count);
    std::string appended(bytes);
    appended += "\r\n";
    require(scan_fields(appended) == count);
    split_lines(bytes);
    return 0;
}
