/*
 * Converts and measures the compiler's texts and suggests names for misspelt words. utf8_to_cp932
 * leaves the conversion to the platform and only describes the place where it stopped.
 * cp932_length and unescape_cp932 walk cp932 bytes and step over a lead byte together with its
 * trail byte, so a trail byte is never taken as a character of its own. did_you_mean ranks
 * candidates with a bounded edit distance, which gives up as soon as a whole row exceeds the
 * limit.
 */
#include "text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace zvc {

namespace {

using zv::platform::is_lead_byte;

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t utf8_sequence_length(unsigned char lead) {
    // Lead bytes are matched by their high bits: 110xxxxx starts 2 bytes, 1110xxxx starts 3 and
    // 11110xxx starts 4. A continuation byte 10xxxxxx or a byte from 0xF8 up counts as 1, so the
    // caller reports it as an invalid byte.
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

bool utf8_to_cp932(std::string_view utf8, std::string* out, std::string* problem) {
    out->clear();
    size_t at = 0;
    // `at` receives the offset at which conversion stopped; the code below reads the first byte
    // there.
    if (zv::platform::utf8_to_cp932_exact(utf8, out, &at)) return true;
    if (problem) {
        size_t n = utf8_sequence_length(static_cast<unsigned char>(utf8[at]));
        std::string ch(utf8.substr(at, n));
        // The byte is shown as a character only when it starts a multi-byte sequence that lies
        // wholly inside the input and whose following bytes are all 10xxxxxx. For example, a
        // trailing "\xE3\x81" has n = 3 but runs past the end, so it is reported as invalid byte
        // 0xE3.
        bool valid = n > 1 && at + n <= utf8.size();
        for (size_t k = 1; valid && k < n; ++k) valid = (static_cast<unsigned char>(ch[k]) & 0xC0) == 0x80;
        if (valid) {
            *problem = "the character '" + ch + "' cannot be written in cp932";
        } else {
            char buf[64];
            std::snprintf(buf, sizeof buf, "invalid UTF-8 byte 0x%02X", static_cast<unsigned char>(utf8[at]));
            *problem = buf;
        }
    }
    return false;
}

size_t cp932_length(std::string_view text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i, ++n)
        if (is_lead_byte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ++i;
    return n;
}

std::string unescape_cp932(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The pair is copied before the backslash test, so a trail byte equal to '\\' is never
        // read as an escape.
        if (is_lead_byte(c) && i + 1 < text.size()) {
            out += text.substr(i, 2);
            ++i;
            continue;
        }
        // A backslash at the end, or one before any other character, is copied as it is. The next
        // byte is then handled on the following pass.
        if (c == '\\' && i + 1 < text.size()) {
            char e = text[i + 1];
            if (e == '\\' || e == 'n' || e == 't') {
                out += e == 'n' ? '\n' : e == 't' ? '\t' : '\\';
                ++i;
                continue;
            }
        }
        out += char(c);
    }
    return out;
}

std::string base_name(std::string_view path) {
    size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

namespace {

// Edits (insertions, deletions, substitutions, and swaps of neighbours) from a to b, ASCII case
// ignored, or `limit` + 1 once it is clear that there are more.
size_t edit_distance(std::string_view a, std::string_view b, size_t limit) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    // The length difference alone needs that many edits, so a larger gap ends the search before
    // any rows are allocated.
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return limit + 1;
    // before holds row i-2, previous holds row i-1 and row is the current one; the swap test needs
    // row i-2.
    std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        size_t best = row[0];
        for (size_t j = 1; j <= b.size(); ++j) {
            const bool same = low(a[i - 1]) == low(b[j - 1]);
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
            // A swap of two neighbours costs one edit, so "ab" against "BA" gives 1 instead of 2.
            if (i > 1 && j > 1 && low(a[i - 1]) == low(b[j - 2]) && low(a[i - 2]) == low(b[j - 1]))
                row[j] = std::min(row[j], before[j - 2] + 1);
            best = std::min(best, row[j]);
        }
        // Stops once every entry of the current row exceeds the limit and reports limit + 1.
        if (best > limit) return limit + 1;
        before.swap(previous);
        previous.swap(row);
    }
    return previous[b.size()];
}

}  // namespace

std::string did_you_mean(std::string_view word, const std::vector<std::string>& candidates) {
    // One edit for short words, about one in three for longer ones.
    const size_t limit = std::max<size_t>(1, word.size() / 3);
    const std::string* best = nullptr;
    size_t best_distance = limit + 1;
    for (const std::string& c : candidates) {
        // Empty candidates are skipped, so they are never suggested.
        if (c.empty()) continue;
        const size_t d = edit_distance(word, c, limit);
        // The comparison is strict, so on a tie the earlier candidate wins. Distances above the
        // limit never beat the starting limit + 1.
        if (d < best_distance) {
            best_distance = d;
            best = &c;
        }
    }
    return best ? " (did you mean " + *best + "?)" : std::string();
}

}  // namespace zvc
