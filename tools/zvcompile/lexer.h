// Lexer of the script language: turns one source line into tokens. Comments (";" or "//"
// outside string literals) end the line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zvc {

enum class TokKind {
    End,       // end of the line
    Ident,     // name: letters, digits, "_" and non-ASCII characters, not starting with a digit
    Int,       // integer literal (decimal or 0x hexadecimal, a 64-bit pattern)
    Real,      // real literal: 1.5, 2., .5, 1e3
    String,    // "..." (text holds the source bytes between the quotes, escapes as written)
    LabelRef,  // *NAME where a value is expected (text holds NAME)
    Punct,     // operator or punctuation (text holds it)
};

struct Token {
    TokKind kind = TokKind::End;
    std::string text;
    uint64_t int_value = 0;
    double real_value = 0.0;
    size_t column = 0;  // 1-based byte column in the line

    bool is(std::string_view punct) const { return kind == TokKind::Punct && text == punct; }
    bool is_ident(std::string_view name) const { return kind == TokKind::Ident && text == name; }
};

// Lexes one line. On a lexical error returns false with a message in *error. The returned
// vector always ends with an End token.
bool lex_line(std::string_view line, std::vector<Token>* tokens, std::string* error);

// True for the bytes that may appear in names and labels.
bool is_name_byte(unsigned char c);

}  // namespace zvc
