// Expressions of the script language: parsing into a small tree, type checking, constant
// evaluation and emission of the engine's postfix token stream.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/tables.h"
#include "lexer.h"

namespace zvc {

using zv::tables::Bytes;

// A declared user variable.
struct Variable {
    std::string name;
    uint16_t number = 0;                // 1000 and above
    uint8_t type = zv::tables::VT_INT;  // VT_INT, VT_REAL, VT_STRING
    std::vector<uint32_t> dims;         // empty for a single value
};

// Type of the value an expression pushes: a number or a text.
enum class ValueType { Number, Text };

struct Expr {
    enum Kind {
        IntLit,    // ival
        RealLit,   // rval
        TextLit,   // text (cp932, escapes as written)
        LabelLit,  // text: label name (cp932) written as a text literal
        Var,       // var: its value (element 0)
        Element,   // var[kids...]
        Whole,     // var[]: the whole variable
        Ref,       // @var or @var[kids...]: the reference number
        Sys,       // sys[sysnum] or sys[sysnum][kids...]
        Neg,       // -kids[0]
        Not,       // !kids[0]
        Binary,    // kids[0] op kids[1]
        ToText,    // str(kids[0])
        ToNumber,  // num(kids[0])
    };
    Kind kind = IntLit;
    int64_t ival = 0;
    double rval = 0.0;
    std::string text;
    std::string op;                 // Binary: the source operator
    const Variable* var = nullptr;  // Var, Element, Whole, Ref (user variables)
    int sysnum = -1;                // Sys, and Ref of a system value
    bool subscripted = false;       // Sys/Ref: written with subscripts
    std::vector<std::unique_ptr<Expr>> kids;

    // Facts worked out while parsing.
    ValueType type = ValueType::Number;
    bool real = false;         // a real literal, variable or system value outside subscripts
    bool integer_ops = false;  // "%" or a bitwise operator outside subscripts
    bool uses_variables = false;
    std::vector<std::string> labels;  // label literals used (cp932 names)
};

// What the expression parser asks of the code around it.
class ExprScope {
public:
    virtual ~ExprScope() = default;
    // The variable visible under `name`, or nullptr.
    virtual const Variable* find_variable(const std::string& name) const = 0;
    // False where only constants are allowed (declarations, directives).
    virtual bool allows_variables() const { return true; }
    // Every visible variable name (for suggestions after a misspelt one).
    virtual std::vector<std::string> variable_names() const { return {}; }
};

// Thrown by the parser; the statement compiler turns it into "FILE:LINE: message".
struct ParseError {
    std::string message;
};

// Type of a system value 0-999: VT_INT, VT_REAL or VT_STRING.
uint8_t system_value_type(int number);

// Recursive-descent parser over the tokens of one line.
class ExprParser {
public:
    ExprParser(const std::vector<Token>& tokens, size_t pos, const ExprScope& scope)
        : mTokens(tokens), mPos(pos), mScope(scope) {}

    std::unique_ptr<Expr> parse_expression();
    // A primary expression only (used for assignment targets).
    std::unique_ptr<Expr> parse_primary();

    size_t position() const { return mPos; }
    const Token& peek(size_t ahead = 0) const;
    const Token& next();
    bool accept(std::string_view punct);
    void expect(std::string_view punct);

private:
    std::unique_ptr<Expr> parse_binary(int level);
    std::unique_ptr<Expr> parse_unary();
    std::unique_ptr<Expr> parse_variable(const std::string& name, bool reference);
    std::unique_ptr<Expr> parse_system_value(bool reference);
    void parse_subscripts(Expr& e);

    const std::vector<Token>& mTokens;
    size_t mPos;
    const ExprScope& mScope;
};

// Evaluation kind of an argument holding `e` (1 integer, 2 real, 3 text, 4 text with real
// arithmetic). Throws ParseError when real arithmetic would meet "%" or a bitwise operator.
uint8_t evaluation_kind(const Expr& e);

// Appends the postfix token stream of `e`.
void emit_expression(const Expr& e, Bytes& out);

// Evaluates a constant numeric expression the way the engine would: integer arithmetic
// (wrapping, division by 0 gives 0) or real arithmetic. Throws ParseError for anything
// that is not a constant number.
int64_t eval_const_int(const Expr& e);
double eval_const_real(const Expr& e);

// One-call helper: parses the whole of `source` (one line of text) as an expression in
// `scope` and returns its tokens, type and kind. Returns false with *error set on failure.
struct CompiledExpr {
    Bytes tokens;
    ValueType type = ValueType::Number;
    uint8_t kind = 1;
};
bool compile_expression(const std::string& source, const ExprScope& scope, CompiledExpr* out, std::string* error);

}  // namespace zvc
