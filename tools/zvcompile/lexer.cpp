/*
 * Splits one source line into tokens: strings, decimal, real and hex numbers, names, "*NAME" label
 * references and punctuation. A ";" or "//" outside a string ends the line. On success the list
 * always ends with an End token; on failure the list is cleared and *error is set. Whether "*"
 * starts a label reference or is multiplication depends only on the tokens before it, through
 * expects_operand.
 */
#include "lexer.h"

#include <cstdlib>

namespace zvc {

// Every byte of 0x80 and above counts, so a multibyte UTF-8 name lexes as one identifier.
bool is_name_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Operators and punctuation, longest first where one is a prefix of another.
const char* const kPuncts[] = {
    "==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "+", "-", "*",
    "/",  "%",  "(",  ")",  "[",  "]",  ",",  "=",  "!",  "<",  ">",  "&",  "|",  "^",  "@", "#"};

// After one of these tokens a "*" starts an operand, so "*NAME" is a label reference.
bool expects_operand(const std::vector<Token>& tokens) {
    // An empty line so far, or any punctuation except ")" and "]", means a value comes next, so
    // "(*A" and "= *A" give label references while "a) *b" multiplies.
    if (tokens.empty()) return true;
    const Token& prev = tokens.back();
    if (prev.kind == TokKind::Punct) return prev.text != ")" && prev.text != "]";
    // The command word at the start of a line: "GOTO *START".
    return tokens.size() == 1 && prev.kind == TokKind::Ident;
}

}  // namespace

// Columns are 1-based byte offsets into the line.
bool lex_line(std::string_view line, std::vector<Token>* tokens, std::string* error) {
    tokens->clear();
    size_t i = 0;
    const size_t n = line.size();
    auto fail = [&](const std::string& message) {
        *error = message;
        tokens->clear();
        return false;
    };
    while (i < n) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // Only reached between tokens, so ";" inside a string literal is kept as text.
        if (c == ';' || (c == '/' && i + 1 < n && line[i + 1] == '/')) break;  // comment

        Token t;
        t.column = i + 1;
        // A backslash skips the next byte, so escapes stay in the token text as written; an
        // escaped quote is rejected.
        if (c == '"') {
            size_t j = i + 1;
            while (j < n && line[j] != '"') {
                if (line[j] == '\\' && j + 1 < n) {
                    if (line[j + 1] == '"') return fail("a '\"' cannot appear inside a string literal");
                    ++j;
                }
                ++j;
            }
            if (j >= n) return fail("string literal without its closing '\"'");
            t.kind = TokKind::String;
            t.text = std::string(line.substr(i + 1, j - i - 1));
            i = j + 1;
        } else if (is_digit(c) || (c == '.' && i + 1 < n && is_digit(line[i + 1]))) {
            size_t j = i;
            if (c == '0' && i + 1 < n && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
                j = i + 2;
                uint64_t v = 0;
                while (j < n && is_hex_digit(line[j])) {
                    char h = line[j];
                    int d = is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10;
                    // More than 16 digits fail, so the value always fits in 64 bits.
                    if (j - (i + 2) >= 16) return fail("hexadecimal literal longer than 16 digits");
                    v = v << 4 | uint64_t(d);
                    ++j;
                }
                if (j == i + 2) return fail("hexadecimal literal without digits");
                t.kind = TokKind::Int;
                t.int_value = v;
            } else {
                bool real = false;
                while (j < n && is_digit(line[j])) ++j;
                if (j < n && line[j] == '.') {
                    real = true;
                    ++j;
                    while (j < n && is_digit(line[j])) ++j;
                }
                if (j < n && (line[j] == 'e' || line[j] == 'E')) {
                    size_t k = j + 1;
                    if (k < n && (line[k] == '+' || line[k] == '-')) ++k;
                    if (k < n && is_digit(line[k])) {
                        real = true;
                        j = k;
                        while (j < n && is_digit(line[j])) ++j;
                    }
                }
                std::string digits(line.substr(i, j - i));
                if (real) {
                    t.kind = TokKind::Real;
                    t.real_value = std::strtod(digits.c_str(), nullptr);
                } else {
                    uint64_t v = 0;
                    for (char d : digits) {
                        // Checked before multiplying: 9223372036854775807 is accepted,
                        // 9223372036854775808 fails.
                        if (v > (uint64_t(INT64_MAX) - uint64_t(d - '0')) / 10)
                            return fail("integer literal " + digits + " is too large");
                        v = v * 10 + uint64_t(d - '0');
                    }
                    t.kind = TokKind::Int;
                    t.int_value = v;
                }
            }
            // A name byte right after a number is an error: "12ab" reports "malformed number
            // '12a'".
            if (j < n && is_name_byte(static_cast<unsigned char>(line[j])))
                return fail("malformed number '" + std::string(line.substr(i, j - i + 1)) + "'");
            t.text = std::string(line.substr(i, j - i));
            i = j;
        } else if (is_name_byte(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < n && is_name_byte(static_cast<unsigned char>(line[j]))) ++j;
            t.kind = TokKind::Ident;
            t.text = std::string(line.substr(i, j - i));
            i = j;
        } else if (c == '*' && i + 1 < n && is_name_byte(static_cast<unsigned char>(line[i + 1])) &&
                   expects_operand(*tokens)) {
            size_t j = i + 1;
            while (j < n && is_name_byte(static_cast<unsigned char>(line[j]))) ++j;
            t.kind = TokKind::LabelRef;
            t.text = std::string(line.substr(i + 1, j - i - 1));
            i = j;
        } else {
            // kPuncts lists longer operators first, so "<=" is matched before "<".
            bool found = false;
            for (const char* p : kPuncts) {
                std::string_view punct(p);
                if (line.substr(i, punct.size()) == punct) {
                    t.kind = TokKind::Punct;
                    t.text = std::string(punct);
                    i += punct.size();
                    found = true;
                    break;
                }
            }
            if (!found) return fail(std::string("unexpected character '") + c + "'");
        }
        tokens->push_back(std::move(t));
    }
    // The End token's column is one past the last byte, for errors at the end of the line.
    Token end;
    end.column = n + 1;
    tokens->push_back(end);
    return true;
}

}  // namespace zvc
