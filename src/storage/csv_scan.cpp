#include "storage/csv_scan.h"

#include <array>

#include "platform/codepage.h"

namespace zv {

namespace {

// What each byte means to the field scanner. Most bytes of a file are ordinary text, so the scan
// is one table look-up and one branch per byte.
enum ByteClass : uint8_t {
    BC_TEXT = 0,
    BC_LEAD,    // cp932 lead byte: a text byte that takes the next byte along
    BC_BLANK,   // space or tab
    BC_DQUOTE,  // "
    BC_SQUOTE,  // '
    BC_COMMA,
    BC_CR,
    BC_LF,
};

constexpr std::array<uint8_t, 256> make_classes() {
    std::array<uint8_t, 256> t{};
    // The cp932 lead bytes (platform::is_lead_byte, which is not usable in a constant expression).
    for (int b = 0; b < 256; ++b)
        t[size_t(b)] = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC) ? BC_LEAD : BC_TEXT;
    t[' '] = BC_BLANK;
    t['\t'] = BC_BLANK;
    t['"'] = BC_DQUOTE;
    t['\''] = BC_SQUOTE;
    t[','] = BC_COMMA;
    t['\r'] = BC_CR;
    t['\n'] = BC_LF;
    return t;
}

constexpr std::array<uint8_t, 256> CLASSES = make_classes();

}  // namespace

bool CsvScanner::next(CsvField* field) {
    const auto* p = reinterpret_cast<const uint8_t*>(data_.data());
    const size_t n = data_.size();
    size_t i = pos_;
    while (i < n) {
        switch (CLASSES[p[i]]) {
            case BC_TEXT:
                field_has_text_ = true;
                line_blank_ = false;
                ++i;
                break;
            case BC_LEAD:
                field_has_text_ = true;
                line_blank_ = false;
                i += i + 1 < n ? 2 : 1;  // the trail byte, whatever it is, belongs to the character
                break;
            case BC_BLANK:
                if (!field_has_text_) field_start_ = i + 1;
                ++i;
                break;
            case BC_DQUOTE:
                double_quoted_ = !double_quoted_;
                ++i;
                break;
            case BC_SQUOTE:
                single_quoted_ = !single_quoted_;
                ++i;
                break;
            case BC_COMMA:
                if (double_quoted_ || single_quoted_) {
                    field_has_text_ = true;  // a protected comma is text like any other byte
                    line_blank_ = false;
                    ++i;
                    break;
                }
                field->text = data_.substr(field_start_, i - field_start_);
                field->blank_line = false;
                pos_ = field_start_ = i + 1;
                field_has_text_ = false;
                line_blank_ = false;
                return true;
            default: {  // CR or LF
                const size_t end = i;
                i += p[i] == '\r' && i + 1 < n && p[i + 1] == '\n' ? 2 : 1;
                field->blank_line = line_blank_;
                field->text = line_blank_ ? data_.substr(end, 0) : data_.substr(field_start_, end - field_start_);
                pos_ = field_start_ = i;
                double_quoted_ = false;
                field_has_text_ = false;
                line_blank_ = true;
                return true;
            }
        }
    }
    pos_ = i;
    if (done_ || line_blank_) {
        done_ = true;
        return false;
    }
    // The data ends inside a line that is not blank: the end closes it.
    done_ = true;
    field->text = data_.substr(field_start_, n - field_start_);
    field->blank_line = false;
    return true;
}

uint64_t count_csv_fields(std::string_view data) {
    CsvScanner scanner(data);
    CsvField field;
    uint64_t count = 0;
    while (scanner.next(&field))
        if (!field.blank_line) ++count;
    return count;
}

bool LineSplitter::next(std::string_view* line) {
    if (done_) return false;
    const char* p = data_.data();
    const size_t n = data_.size();
    size_t i = pos_;
    while (i < n && p[i] != '\r' && p[i] != '\n') ++i;
    *line = data_.substr(pos_, i - pos_);
    if (i == n) {
        done_ = true;  // the piece after the last line break (empty when the data ends with one)
        return true;
    }
    pos_ = i + (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n' ? 2 : 1);
    return true;
}

std::string_view cut_at_character(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t i = 0;
    while (i < limit) {
        const size_t step = platform::is_lead_byte(uint8_t(text[i])) && i + 1 < text.size() ? 2 : 1;
        if (i + step > limit) break;
        i += step;
    }
    return text.substr(0, i);
}

}  // namespace zv
