/*
 * Turns one line of tokens into a small Expr tree and from it into the engine's postfix token
 * stream. compile_expression lexes the line with lex_line, ExprParser descends from the loosest
 * operator level down to primaries, and each node folds its children's facts (type, real,
 * integer_ops, variables, labels) through absorb while it is built. evaluation_kind then picks the
 * arithmetic for the whole tree and emit_expression writes it children first. Every emitted token
 * is an opcode byte, a 16-bit payload length and the payload. Errors are thrown as ParseError
 * through fail and caught once, in compile_expression.
 */
#include "expr.h"

#include <cmath>

#include "formats/arithmetic.h"
#include "formats/bytes.h"
#include "formats/formats.h"
#include "text.h"

namespace zvc {

namespace tbl = zv::tables;

namespace {

// Counted in cp932 bytes after conversion, so a UTF-8 literal may be longer in the source.
constexpr size_t MAX_TEXT_BYTES = 4095;
constexpr size_t MAX_LABEL_BYTES = 255;
// Goes in the first payload byte of a variable token; plain values and system values get 0 there.
constexpr uint8_t REFERENCE_PREFIX = 0x60;  // "`": push the reference number, not the value

// Never returns; compile_expression catches the ParseError and hands its message back as the error
// string.
[[noreturn]] void fail(const std::string& message) { throw ParseError{message}; }

// A text that cp932 cannot hold becomes a ParseError carrying the converter's own message.
std::string to_cp932(const std::string& utf8) {
    std::string out, problem;
    if (!zvc::utf8_to_cp932(utf8, &out, &problem)) fail(problem);
    return out;
}

// Binary operator levels, loosest first; each level is left-associative.
const std::vector<std::vector<std::string_view>> kLevels = {
    {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="}, {"+", "-"}, {"*", "/", "%"},
};

// Any operator not matched above falls through to TK_BXOR, so callers must pass only the operators
// listed in kLevels.
uint8_t binary_opcode(const std::string& op) {
    if (op == "+") return zv::TK_ADD;
    if (op == "-") return zv::TK_SUB;
    if (op == "*") return zv::TK_MUL;
    if (op == "/") return zv::TK_DIV;
    if (op == "%") return zv::TK_MOD;
    if (op == "==") return zv::TK_EQ;
    if (op == "!=") return zv::TK_NE;
    if (op == "<") return zv::TK_LT;
    if (op == ">") return zv::TK_GT;
    if (op == "<=") return zv::TK_LE;
    if (op == ">=") return zv::TK_GE;
    if (op == "&&") return zv::TK_LAND;
    if (op == "||") return zv::TK_LOR;
    if (op == "&") return zv::TK_BAND;
    if (op == "|") return zv::TK_BOR;
    return zv::TK_BXOR;  // "^"
}

// These need integer arithmetic; the flag they set is checked against real in evaluation_kind.
bool is_integer_operator(const std::string& op) { return op == "%" || op == "&" || op == "|" || op == "^"; }

// Folds the facts of a child that is evaluated in the expression's own arithmetic.
void absorb(Expr& e, const Expr& kid) {
    // The flags only ever turn on: one real leaf anywhere in the evaluated tree makes the whole
    // expression real.
    e.real = e.real || kid.real;
    e.integer_ops = e.integer_ops || kid.integer_ops;
    e.uses_variables = e.uses_variables || kid.uses_variables;
    // Labels are appended in source order and duplicates are kept.
    e.labels.insert(e.labels.end(), kid.labels.begin(), kid.labels.end());
}

// Subscripts are always integer arithmetic: only variables and labels carry over.
void absorb_subscript(Expr& e, const Expr& kid) {
    // real and integer_ops stay out, so "a[i % 2] * 1.5" passes the check in evaluation_kind.
    e.uses_variables = e.uses_variables || kid.uses_variables;
    e.labels.insert(e.labels.end(), kid.labels.begin(), kid.labels.end());
}

// Token layout: opcode, payload length as u16, payload bytes; put_token(out, TK_NEG) writes an
// opcode and a zero length.
void put_token(Bytes& out, uint8_t opcode, const Bytes& payload = {}) {
    zv::ByteWriter w;
    w.u8(opcode);
    w.u16(uint16_t(payload.size()));
    w.bytes(payload.data(), payload.size());
    out.insert(out.end(), w.buffer().begin(), w.buffer().end());
}

// Payload is 3 bytes: the prefix, then the variable or system value number as u16.
void put_variable_token(Bytes& out, uint8_t opcode, uint8_t prefix, int number) {
    zv::ByteWriter payload;
    payload.u8(prefix);
    payload.u16(uint16_t(number));
    put_token(out, opcode, payload.buffer());
}

// The smallest of B, W, I and L that holds the value.
void put_integer(Bytes& out, int64_t v) {
    zv::ByteWriter payload;
    if (v >= INT8_MIN && v <= INT8_MAX) {
        payload.u8(uint8_t(v));
        put_token(out, zv::TK_BYTE, payload.buffer());
    } else if (v >= INT16_MIN && v <= INT16_MAX) {
        payload.u16(uint16_t(v));
        put_token(out, zv::TK_WORD, payload.buffer());
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
        payload.s32(int32_t(v));
        put_token(out, zv::TK_INT, payload.buffer());
    } else {
        payload.s64(v);
        put_token(out, zv::TK_LONG, payload.buffer());
    }
}

// Reals always take an 8-byte payload, even when the value is whole.
void put_real(Bytes& out, double v) {
    zv::ByteWriter payload;
    payload.f64(v);
    put_token(out, zv::TK_REAL, payload.buffer());
}

// A text literal: the quote character, the text, and the closing quote.
void put_text(Bytes& out, const std::string& text) {
    // The payload is the text length plus 2, and the text goes out with its escapes as written.
    zv::ByteWriter payload;
    payload.u8('"');
    payload.bytes(text);
    payload.u8('"');
    put_token(out, zv::TK_TEXT, payload.buffer());
}

// No opening token is written: the TK_SUBSCRIPT token before this opens the list, so a[1,2]
// becomes SUBSCRIPT(a) BYTE 1 COMMA BYTE 2 CLOSE.
void emit_subscripts(const Expr& e, Bytes& out) {
    for (size_t i = 0; i < e.kids.size(); ++i) {
        if (i > 0) put_token(out, zv::TK_COMMA);
        emit_expression(*e.kids[i], out);
    }
    put_token(out, zv::TK_CLOSE);
}

// Picks the message by the node's type so a text in a constant slot gets the clearer wording.
[[noreturn]] void not_constant(const Expr& e) {
    if (e.type == ValueType::Text) fail("a constant number is required here, not a text");
    fail("only constants are allowed here");
}

}  // namespace

// A fixed table of types by number: for example 10 gives VT_REAL, 105 gives VT_STRING, and an
// unlisted number such as 11 gives VT_INT.
uint8_t system_value_type(int n) {
    switch (n) {
        case 10:
        case 51:
        case 54:
        case 61:
        case 68: return tbl::VT_REAL;
        case 12:
        case 14:
        case 52:
        case 55:
        case 62:
        case 69:
        case 122:
        case 123:
        case 125: return tbl::VT_STRING;
        default:
            if ((n >= 103 && n <= 107) || (n >= 127 && n <= 131)) return tbl::VT_STRING;
            return tbl::VT_INT;
    }
}

// ---- parser ---------------------------------------------------------------------------------

const Token& ExprParser::peek(size_t ahead) const {
    // Reading past the end returns the last token, which lex_line always makes an End token, so
    // lookahead needs no bounds checks as long as the vector is not empty.
    size_t i = mPos + ahead;
    return i < mTokens.size() ? mTokens[i] : mTokens.back();
}

const Token& ExprParser::next() {
    const Token& t = peek();
    // The position never moves past the last token, so calling next at the end keeps returning
    // End.
    if (mPos < mTokens.size() - 1) ++mPos;
    return t;
}

bool ExprParser::accept(std::string_view punct) {
    if (!peek().is(punct)) return false;
    next();
    return true;
}

// The error names the token actually found, or says the line ended.
void ExprParser::expect(std::string_view punct) {
    if (!accept(punct)) {
        const Token& t = peek();
        fail("expected '" + std::string(punct) + "'" +
             (t.kind == TokKind::End ? " at the end of the line" : " before '" + t.text + "'"));
    }
}

// Level 0 is the loosest ("||"), so each call starts at the top of the precedence ladder.
std::unique_ptr<Expr> ExprParser::parse_expression() { return parse_binary(0); }

// Each level parses its operands one level tighter; the loop keeps folding into left, which makes
// "8 - 3 - 2" group as (8 - 3) - 2 = 3.
std::unique_ptr<Expr> ExprParser::parse_binary(int level) {
    if (level == int(kLevels.size())) return parse_unary();
    std::unique_ptr<Expr> left = parse_binary(level + 1);
    for (;;) {
        const Token& t = peek();
        // An identifier, literal or End after an operand ends this level and hands control back to
        // the looser one.
        if (t.kind != TokKind::Punct) return left;
        bool match = false;
        for (std::string_view op : kLevels[level]) match = match || t.text == op;
        if (!match) return left;
        std::string op = next().text;
        std::unique_ptr<Expr> right = parse_binary(level + 1);

        auto e = std::make_unique<Expr>();
        e->kind = Expr::Binary;
        e->op = op;
        bool left_text = left->type == ValueType::Text, right_text = right->type == ValueType::Text;
        // A node whose operands are both texts stays Number for "==" and "!=", since only "+" sets
        // the Text type.
        if (left_text != right_text) fail("text and number mixed in '" + op + "'");
        if (left_text) {
            if (op == "+")
                e->type = ValueType::Text;
            else if (op != "==" && op != "!=")
                fail("'" + op + "' does not take texts (texts take '+', '==' and '!=')");
        }
        // Set before absorbing so the flag covers this node's own operator as well as its
        // operands'.
        if (is_integer_operator(op)) e->integer_ops = true;
        absorb(*e, *left);
        absorb(*e, *right);
        e->kids.push_back(std::move(left));
        e->kids.push_back(std::move(right));
        left = std::move(e);
    }
}

// Prefix operators recurse into themselves, so "- -x" and "!-x" nest.
std::unique_ptr<Expr> ExprParser::parse_unary() {
    if (accept("-")) {
        std::unique_ptr<Expr> operand = parse_unary();
        if (operand->type == ValueType::Text) fail("'-' needs a number, not a text");
        // A minus before a literal is part of the literal.
        if (operand->kind == Expr::IntLit) {
            // Negated through uint64 so the wrap is defined; "-5" becomes one IntLit -5 and is
            // emitted as a single B token with no TK_NEG.
            operand->ival = int64_t(0 - uint64_t(operand->ival));
            return operand;
        }
        if (operand->kind == Expr::RealLit) {
            operand->rval = -operand->rval;
            return operand;
        }
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Neg;
        absorb(*e, *operand);
        e->kids.push_back(std::move(operand));
        return e;
    }
    if (accept("!")) {
        std::unique_ptr<Expr> operand = parse_unary();
        if (operand->type == ValueType::Text) fail("'!' needs a number, not a text");
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Not;
        absorb(*e, *operand);
        e->kids.push_back(std::move(operand));
        return e;
    }
    return parse_primary();
}

std::unique_ptr<Expr> ExprParser::parse_primary() {
    const Token& t = peek();
    auto e = std::make_unique<Expr>();
    switch (t.kind) {
        case TokKind::Int:
            e->kind = Expr::IntLit;
            // The lexer caps decimals at INT64_MAX, but a hex literal can exceed it:
            // 0xFFFFFFFFFFFFFFFF becomes -1 here.
            e->ival = int64_t(t.int_value);
            next();
            return e;
        case TokKind::Real:
            e->kind = Expr::RealLit;
            e->rval = t.real_value;
            e->real = true;
            next();
            return e;
        case TokKind::String:
            e->kind = Expr::TextLit;
            e->type = ValueType::Text;
            e->text = to_cp932(t.text);
            // The length limit is checked on the converted bytes, after to_cp932 has succeeded.
            if (e->text.size() > MAX_TEXT_BYTES) fail("string literal longer than 4095 bytes");
            next();
            return e;
        // "*NAME" is typed as a text and its cp932 name is also recorded in labels.
        case TokKind::LabelRef:
            e->kind = Expr::LabelLit;
            e->type = ValueType::Text;
            e->text = to_cp932(t.text);
            if (e->text.size() > MAX_LABEL_BYTES) fail("label name *" + t.text + " is longer than 255 bytes");
            e->labels.push_back(e->text);
            next();
            return e;
        case TokKind::Ident: {
            std::string name = t.text;
            // str and num are conversions only when "(" follows; otherwise the name is looked up
            // as an ordinary variable.
            if ((name == "str" || name == "num") && peek(1).is("(")) {
                next();
                next();
                std::unique_ptr<Expr> arg = parse_expression();
                expect(")");
                e->kind = name == "str" ? Expr::ToText : Expr::ToNumber;
                // Each conversion accepts only the other type, so str("a") and num(1) are errors.
                if (name == "str" && arg->type == ValueType::Text) fail("str() takes a number");
                if (name == "num" && arg->type == ValueType::Number) fail("num() takes a text");
                e->type = name == "str" ? ValueType::Text : ValueType::Number;
                absorb(*e, *arg);
                e->kids.push_back(std::move(arg));
                return e;
            }
            next();
            // "sys" without "[" is looked up as a variable name.
            if (name == "sys" && peek().is("[")) return parse_system_value(false);
            return parse_variable(name, false);
        }
        case TokKind::Punct:
            // Parentheses return the inner node itself; grouping leaves no node in the tree.
            if (t.text == "(") {
                next();
                std::unique_ptr<Expr> inner = parse_expression();
                expect(")");
                return inner;
            }
            // "@" must be directly followed by a name; "@(x)" or "@1" fail here.
            if (t.text == "@") {
                next();
                const Token& v = peek();
                if (v.kind != TokKind::Ident) fail("'@' must be followed by a variable");
                std::string name = next().text;
                if (name == "sys" && peek().is("[")) return parse_system_value(true);
                return parse_variable(name, true);
            }
            fail("expected a value before '" + t.text + "'");
        case TokKind::End: fail("expected a value at the end of the line");
    }
    fail("expected a value");
}

// The scope is checked before lookup, so in a constant-only place even a known variable is
// rejected.
std::unique_ptr<Expr> ExprParser::parse_variable(const std::string& name, bool reference) {
    if (!mScope.allows_variables()) fail("only constants are allowed here, not '" + name + "'");
    const Variable* var = mScope.find_variable(name);
    if (!var) fail("unknown variable '" + name + "'" + did_you_mean(name, mScope.variable_names()));
    auto e = std::make_unique<Expr>();
    e->var = var;
    e->uses_variables = true;
    e->kind = reference ? Expr::Ref : Expr::Var;
    // "name[]" is the whole variable (Whole), "name[i, ...]" one element (Element), plain "name"
    // its value (Var).
    if (accept("[")) {
        if (accept("]")) {
            if (reference) fail("'@' takes a variable or an element, not a whole variable");
            e->kind = Expr::Whole;
        } else {
            if (var->dims.empty()) fail("'" + name + "' is not an array");
            parse_subscripts(*e);
            // The count must match the declared dimensions: dims {3, 4} needs exactly two
            // subscripts.
            if (e->kids.size() != var->dims.size())
                fail("'" + name + "' needs " + std::to_string(var->dims.size()) + " subscript(s), not " +
                     std::to_string(e->kids.size()));
            if (!reference) e->kind = Expr::Element;
            e->subscripted = true;
        }
    }
    // A reference keeps the default Number type and real false whatever the variable's own type.
    if (reference) return e;  // a reference number is an integer whatever the variable
    e->type = var->type == tbl::VT_STRING ? ValueType::Text : ValueType::Number;
    e->real = var->type == tbl::VT_REAL;
    return e;
}

// The number is evaluated at compile time, so "sys[2 * 5]" reads system value 10.
std::unique_ptr<Expr> ExprParser::parse_system_value(bool reference) {
    if (!mScope.allows_variables()) fail("only constants are allowed here, not 'sys'");
    expect("[");
    std::unique_ptr<Expr> number = parse_expression();
    // Checked before evaluation so a variable or text gets this message rather than a generic one.
    if (number->uses_variables || number->type == ValueType::Text)
        fail("the number of a system value must be a constant integer");
    int64_t n = eval_const_int(*number);
    if (n < 0 || n > 999) fail("system value " + std::to_string(n) + " is outside 0-999");

    auto e = std::make_unique<Expr>();
    e->kind = reference ? Expr::Ref : Expr::Sys;
    e->sysnum = int(n);
    e->uses_variables = true;
    // Both spellings, sys[N, i] and sys[N][i], build the same subscripted node.
    if (accept(",")) {
        parse_subscripts(*e);  // sys[N, i, ...]
        e->subscripted = true;
    } else {
        expect("]");
        if (accept("[")) {  // sys[N][i, ...]
            parse_subscripts(*e);
            e->subscripted = true;
        }
    }
    if (reference) return e;
    uint8_t type = system_value_type(e->sysnum);
    e->type = type == tbl::VT_STRING ? ValueType::Text : ValueType::Number;
    e->real = type == tbl::VT_REAL;
    return e;
}

// Subscript expressions up to and including the closing "]".
void ExprParser::parse_subscripts(Expr& e) {
    // At least one subscript is parsed, so "a[,]" fails inside parse_expression.
    do {
        std::unique_ptr<Expr> sub = parse_expression();
        if (sub->type == ValueType::Text) fail("a subscript must be a number, not a text");
        absorb_subscript(e, *sub);
        e.kids.push_back(std::move(sub));
    } while (accept(","));
    expect("]");
    // The count is checked after the closing "]" has been consumed.
    if (e.kids.size() > 8) fail("more than 8 subscripts");
}

// ---- kinds and emission ----------------------------------------------------------------------

uint8_t evaluation_kind(const Expr& e) {
    // Runs on the finished tree: "1.5 + 3 % 2" fails, while "a[i % 2] * 1.5" passes because
    // subscripts carry neither flag.
    if (e.real && e.integer_ops)
        fail(
            "'%' and the bitwise operators need integer arithmetic, but this expression "
            "uses real values");
    // A text built from reals keeps real through absorb, so str(1.5) + "x" gets EK_STRING_REAL.
    if (e.type == ValueType::Text) return e.real ? zv::EK_STRING_REAL : zv::EK_STRING;
    return e.real ? zv::EK_REAL : zv::EK_INT;
}

// Postfix order, operands before operator: "1 + a" becomes BYTE 1, VAR a, ADD.
void emit_expression(const Expr& e, Bytes& out) {
    switch (e.kind) {
        case Expr::IntLit: put_integer(out, e.ival); break;
        case Expr::RealLit: put_real(out, e.rval); break;
        case Expr::TextLit:
        case Expr::LabelLit: put_text(out, e.text); break;
        case Expr::Var: put_variable_token(out, zv::TK_VAR, 0, e.var->number); break;
        case Expr::Element:
            put_variable_token(out, zv::TK_SUBSCRIPT, 0, e.var->number);
            emit_subscripts(e, out);
            break;
        case Expr::Whole: put_variable_token(out, zv::TK_WHOLE, 0, e.var->number); break;
        case Expr::Ref:
        case Expr::Sys: {
            uint8_t prefix = e.kind == Expr::Ref ? REFERENCE_PREFIX : 0;
            // A reference to a user variable carries var; a system value, referenced or not,
            // carries only sysnum.
            int number = e.var ? e.var->number : e.sysnum;
            if (e.subscripted) {
                put_variable_token(out, zv::TK_SUBSCRIPT, prefix, number);
                emit_subscripts(e, out);
            } else {
                put_variable_token(out, zv::TK_VAR, prefix, number);
            }
            break;
        }
        case Expr::Neg:
            emit_expression(*e.kids[0], out);
            put_token(out, zv::TK_NEG);
            break;
        // The emitted comparison yields 1 or 0 when the engine runs it.
        case Expr::Not:  // !x is x == 0
            emit_expression(*e.kids[0], out);
            put_integer(out, 0);
            put_token(out, zv::TK_EQ);
            break;
        case Expr::Binary:
            emit_expression(*e.kids[0], out);
            emit_expression(*e.kids[1], out);
            put_token(out, binary_opcode(e.op));
            break;
        case Expr::ToText:
            emit_expression(*e.kids[0], out);
            put_token(out, zv::TK_TOSTR);
            break;
        case Expr::ToNumber:
            emit_expression(*e.kids[0], out);
            put_token(out, zv::TK_TONUM);
            break;
    }
}

// ---- constant evaluation ---------------------------------------------------------------------

int64_t eval_const_int(const Expr& e) {
    // Folds the tree with the integer rules of zv::int_binary, which the header describes as
    // wrapping, with division by 0 giving 0.
    switch (e.kind) {
        case Expr::IntLit: return e.ival;
        case Expr::RealLit:
            // Written as "not less than" so NaN is rejected too; values in range are truncated
            // toward zero, 2.9 becoming 2.
            if (!(std::fabs(e.rval) < 9.2e18)) fail("real value out of the integer range");
            return int64_t(e.rval);
        case Expr::Neg: return zv::wrap_neg(eval_const_int(*e.kids[0]));
        // Yields 1 when the operand is 0, and 0 otherwise.
        case Expr::Not: return eval_const_int(*e.kids[0]) == 0;
        case Expr::Binary:
            // Texts were rejected as mixed while parsing, so checking the left operand covers
            // text-only binaries.
            if (e.kids[0]->type == ValueType::Text) not_constant(*e.kids[0]);
            return zv::int_binary(binary_opcode(e.op), eval_const_int(*e.kids[0]), eval_const_int(*e.kids[1]));
        default: not_constant(e);
    }
}

// Same walk in real arithmetic; integer literals are converted to double first.
double eval_const_real(const Expr& e) {
    switch (e.kind) {
        case Expr::IntLit: return double(e.ival);
        case Expr::RealLit: return e.rval;
        case Expr::Neg: return -eval_const_real(*e.kids[0]);
        case Expr::Not: return eval_const_real(*e.kids[0]) == 0.0 ? 1.0 : 0.0;
        case Expr::Binary:
            if (e.kids[0]->type == ValueType::Text) not_constant(*e.kids[0]);
            return zv::real_binary(binary_opcode(e.op), eval_const_real(*e.kids[0]), eval_const_real(*e.kids[1]));
        default: not_constant(e);
    }
}

// The whole line must be one expression; anything left before End is an error.
bool compile_expression(const std::string& source, const ExprScope& scope, CompiledExpr* out, std::string* error) {
    std::vector<Token> tokens;
    if (!lex_line(source, &tokens, error)) return false;
    try {
        ExprParser parser(tokens, 0, scope);
        std::unique_ptr<Expr> e = parser.parse_expression();
        // The parser starts at token 0, so any leftover token is reported by its own text.
        if (parser.peek().kind != TokKind::End) fail("unexpected '" + parser.peek().text + "' after the expression");
        // out is written only after parsing and the kind check succeed, so on failure it keeps its
        // old contents.
        out->kind = evaluation_kind(*e);
        out->type = e->type;
        out->tokens.clear();
        emit_expression(*e, out->tokens);
    } catch (const ParseError& err) {
        *error = err.message;
        return false;
    }
    return true;
}

}  // namespace zvc
