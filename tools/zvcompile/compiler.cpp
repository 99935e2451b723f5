/*
 * Compiles a set of script source files into the engine's binary tables. Compiler::run works in
 * two passes over every file. In pass 1, read_file applies directives and global/local
 * declarations at once and keeps each file's other lines. In pass 2, compile_script turns one
 * file's kept lines into one script body: instructions whose argument records point into a shared
 * data byte area. Labels, label uses and a stack of open IF/LOOP blocks are tracked along the way.
 * Errors become diagnostics rather than stopping the run, and build_tables emits the named tables
 * only when no diagnostic exists. compile_project writes those tables into a zvbin folder;
 * compile_files reads the source paths first.
 */
#include "compiler.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "expr.h"
#include "formats/arithmetic.h"
#include "formats/catalogue.h"
#include "formats/default_messages.h"
#include "formats/formats.h"
#include "formats/hash.h"
#include "lexer.h"
#include "text.h"

namespace zvc {

namespace tbl = zv::tables;

namespace {

// Texts of the C run-time error numbers 0-36, used by the engine in file error messages.
const char* const kErrnoTexts[tbl::ERRNO_TEXT_COUNT] = {
    "No error",
    "Operation not permitted",
    "No such file or directory",
    "No such process",
    "Interrupted function call",
    "Input/output error",
    "No such device or address",
    "Argument list too long",
    "Executable format error",
    "Bad file descriptor",
    "No child processes",
    "Resource temporarily unavailable",
    "Not enough memory",
    "Permission denied",
    "Bad address",
    "Block device required",
    "Device or resource busy",
    "File exists",
    "Cross-device link",
    "No such device",
    "Not a directory",
    "Is a directory",
    "Invalid argument",
    "Too many open files in system",
    "Too many open files",
    "Inappropriate I/O control operation",
    "Text file busy",
    "File too large",
    "No space left on device",
    "Invalid seek",
    "Read-only file system",
    "Too many links",
    "Broken pipe",
    "Argument outside the domain of the function",
    "Result too large",
    "Resource deadlock avoided",
    "File name too long",
};

// compile_command refuses an instruction with more argument records than this, checked only after
// every argument has been parsed.
constexpr size_t MAX_ARGUMENTS = 103;      // argument records of one instruction
// compile_command refuses any computed id above this. GOSUB values reach at most 1 + 16*2 + 15 =
// 48, so only catalogue positions could exceed it.
constexpr int MAX_ARGUMENT_ID = 127;       // the engine maps ids 0-127
// mNextVariable starts here, so the first declared variable gets number 1000, and build_tables
// never reports a highest number below it.
constexpr uint32_t FIRST_VARIABLE = 1000;  // 0-999 are system values
// Variable numbers are handed out sequentially up to this, so a project holds at most 65535 - 1000
// + 1 = 64536 declared variables.
constexpr uint32_t LAST_VARIABLE = 65535;  // variable numbers are 16-bit in the tables
// The limit applies to the product of all dimensions. For example [2000, 2000] gives 4000000 and
// passes, while [2000, 2001] fails.
constexpr uint64_t MAX_ELEMENTS = 4000000;
constexpr size_t MAX_DIMENSIONS = 8;
// Counted by cp932_length on the converted caption, not in bytes.
constexpr size_t MAX_CAPTION_CHARS = 128;  // a double-byte character counts as one
// Counted in bytes after conversion to cp932, so a double-byte character counts twice here.
constexpr size_t MAX_LABEL_BYTES = 255;
// Each file becomes script number f + 1, stored as a 16-bit value, so run refuses more files than
// this.
constexpr size_t MAX_SCRIPTS = 65535;
// The label where the engine starts the SYSTEM task.
constexpr const char* kStartLabel = "SYSTEM_START";

// Names that cannot be declared as variables.
const char* const kReservedNames[] = {"sys", "str", "num", "int", "real", "global", "local"};

// Assignment operators in the order of their LET operator codes 0-8.
// Every command name of the catalogue (for suggestions after a misspelt one).
const std::vector<std::string>& command_names() {
    // Built once, on the first call, from the catalogue entries that have a name. It feeds the
    // did_you_mean suggestion after an unknown command.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const zv::CommandDef& c : zv::command_catalogue())
            if (!c.name.empty()) n.push_back(c.name);
        return n;
    }();
    return names;
}

// The value of an argument written as a number literal (or a negated one).
bool literal_integer(const Expr& e, int64_t* value) {
    // A plain literal gives its value directly. Variables, sums and anything else return false, so
    // the range test in compile_command skips them and leaves the check to run time.
    if (e.kind == Expr::IntLit) {
        *value = e.ival;
        return true;
    }
    // A negated literal recurses, so -(-5) applies zv::wrap_neg twice. Negation goes through
    // wrap_neg rather than the unary minus operator.
    if (e.kind == Expr::Neg && literal_integer(*e.kids[0], value)) {
        *value = zv::wrap_neg(*value);
        return true;
    }
    return false;
}

// The range a test allows, as a message says it.
std::string describe_span(const zv::RangeSpan& span) {
    // A hi of INT64_MAX marks an open-ended test, giving for example "1 or more"; otherwise the
    // text reads like "0 to 255".
    if (span.hi == INT64_MAX) return std::to_string(span.lo) + " or more";
    return std::to_string(span.lo) + " to " + std::to_string(span.hi);
}

// The index is the operator code stored in an argument record's op. Named command arguments accept
// only codes 0-4.
const char* const kAssignOps[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
// Returns -1 for anything that is not punctuation or not one of the nine texts. compile_statement
// uses it to recognise assignment lines and compile_command to recognise named arguments.
int assignment_code(const Token& t) {
    if (t.kind != TokKind::Punct) return -1;
    for (int i = 0; i < 9; ++i)
        if (t.text == kAssignOps[i]) return i;
    return -1;
}

// The ParseError is caught once per line, in read_file, in compile_script and in opening_argument,
// and turned into a diagnostic for that line, so one bad line does not stop the file.
[[noreturn]] void fail(const std::string& message) { throw ParseError{message}; }

// A text that cannot be converted aborts the current line with the converter's problem text.
std::string to_cp932(const std::string& utf8) {
    std::string out, problem;
    if (!utf8_to_cp932(utf8, &out, &problem)) fail(problem);
    return out;
}

// One source line kept for pass 2: either its lexed tokens or, for a message line, its trimmed
// text.
struct Line {
    int number = 0;
    std::vector<Token> tokens;
    bool message = false;  // a "> text" line of a message
    std::string text;      // its text after the '>'
};

struct Diagnostic {
    size_t file;
    int line;
    std::string message;
};

// Label uses are checked only after every file is compiled, because a label may be defined later
// in the file or in another file.
struct LabelUse {
    std::string name;  // cp932
    size_t file;
    int line;
};

// Only the last #message site uses this type, to place the "more than 256 messages" error.
struct Location {  // where a statement stands, for errors found after all files are read
    size_t file = 0;
    int line = 0;
};

// Used for declarations and directives: with no variable visible, their expressions must be
// constant.
class ConstantScope : public ExprScope {
public:
    const Variable* find_variable(const std::string&) const override { return nullptr; }
    bool allows_variables() const override { return false; }
};

// What one script sees: its own locals first, then the globals.
class ScriptScope : public ExprScope {
public:
    // Holds references to the maps, so it must not outlive them. A local shadows a global of the
    // same name, because the locals are searched first.
    ScriptScope(const std::map<std::string, Variable*>& locals, const std::map<std::string, Variable*>& globals)
        : mLocals(locals), mGlobals(globals) {}
    const Variable* find_variable(const std::string& name) const override {
        auto it = mLocals.find(name);
        if (it != mLocals.end()) return it->second;
        it = mGlobals.find(name);
        return it != mGlobals.end() ? it->second : nullptr;
    }
    // Locals come first, then globals; a name declared both locally and globally appears twice in
    // the list.
    std::vector<std::string> variable_names() const override {
        std::vector<std::string> names;
        for (const auto* map : {&mLocals, &mGlobals})
            for (const auto& [name, var] : *map) names.push_back(name);
        return names;
    }

private:
    const std::map<std::string, Variable*>& mLocals;
    const std::map<std::string, Variable*>& mGlobals;
};

// Holds the state of one compilation; compile_sources creates one per call and calls run once.
class Compiler {
public:
    // mLines and mLocals get one slot per source file. The key map starts as identity, so key n
    // maps to n until a #keymap directive changes it.
    Compiler(const std::vector<SourceFile>& sources, const CompileOptions& options)
        : mSources(sources), mOptions(options), mLines(sources.size()), mLocals(sources.size()) {
        for (int n = 0; n < 256; ++n) mKeyMap[n] = uint8_t(n);
        // The slots are looked up once. A negative slot means the catalogue lacks that command,
        // which compile_assignment checks for LET.
        mSlotLet = zv::find_command("LET");
        mSlotGoto = zv::find_command("GOTO");
        mSlotGosub = zv::find_command("GOSUB");
        mSlotReturn = zv::find_command("RETURN");
        mSlotTextPut = zv::find_command("TEXTPUT");
        mSlotIf = zv::find_command("IF");
        mSlotElse = zv::find_command("ELSE");
        mSlotElseJump = zv::find_command("ELSEJUMP");
        mSlotEndIf = zv::find_command("ENDIF");
    }

    int run(std::vector<CompiledTable>* tables, std::vector<std::string>* errors);

private:
    // Pass 1: directives and declarations of every file.
    void read_file(size_t file);
    void compile_directive(const Line& line);
    void compile_declaration(const Line& line);
    // Pass 2: instructions and labels of each script.
    void compile_script(size_t file);
    void compile_statement(const Line& line);
    void define_label(const Line& line);
    void compile_assignment(const Line& line);
    void compile_command(const Line& line);
    void compile_message_line(const Line& line, bool first, bool last);
    // mMessageCount numbers messages from 1 and is never reset between scripts, so the numbers are
    // unique across the project. mMessageLine is the first line of the current message.
    uint32_t mMessageCount = 0;
    int mMessageLine = 0;
    // Tables.
    void check_label_uses();
    void check_start_label();
    void build_tables(std::vector<CompiledTable>* tables);

    tbl::ArgRecord add_argument(uint8_t id, uint8_t kind, uint8_t op, const Bytes& bytes);
    void add_instruction(tbl::Instruction ins);
    void use_labels(const Expr& e, int line);
    // Only records the problem; compilation goes on, and run decides the outcome from whether any
    // diagnostic exists.
    void error(size_t file, int line, const std::string& message) { mDiagnostics.push_back({file, line, message}); }

    const std::vector<SourceFile>& mSources;
    const CompileOptions mOptions;
    // The kept lines include message lines. Blank lines, directives and declarations are not among
    // them.
    std::vector<std::vector<Line>> mLines;  // per file: the lines left for pass 2
    std::vector<Diagnostic> mDiagnostics;

    // Variables.
    std::vector<std::unique_ptr<Variable>> mVariables;
    // Maps each global name to a Variable owned by mVariables. The unique_ptr keeps the pointee's
    // address stable while the vector grows.
    std::map<std::string, Variable*> mGlobals;
    std::vector<std::map<std::string, Variable*>> mLocals;  // per file
    // Holds the definitions in declaration order, across all files, in the order pass 1 reads
    // them.
    std::vector<tbl::VariableDef> mVariableDefs;
    uint32_t mNextVariable = FIRST_VARIABLE;

    // Project settings from directives.
    tbl::ProjectConfig mConfig;
    // Set by #project_count and passed to write_varsize_table.
    uint32_t mProjectCount = 0;
    std::array<uint8_t, 256> mKeyMap{};
    // A repeated #message number overwrites the earlier text. build_tables lets these texts
    // replace default messages that share the same number.
    std::map<uint32_t, std::string> mMessages;  // project texts (cp932)
    Location mLastMessage;

    // Labels.
    std::vector<tbl::LabelDef> mLabels;
    // Keyed by the cp932 name, across all files, so a duplicate label is refused even when it sits
    // in another script.
    std::map<std::string, std::pair<size_t, int>> mLabelSites;  // name -> definition site
    std::vector<LabelUse> mLabelUses;
    bool mHasStart = false;                     // a *SYSTEM_START line was seen
    std::vector<std::string> mStartLookalikes;  // "*System_Start at FILE:LINE": only the case differs

    // Code generation of the current script.
    std::vector<tbl::ScriptBody> mBodies;
    // Set by run in pass 1 and by compile_script in pass 2. Declarations use it to pick the local
    // map and the script number.
    size_t mFile = 0;
    // Each entry pairs a label's index in mLabels with its source line. add_instruction clears the
    // list, and any label still listed at the end of a script is reported.
    std::vector<std::pair<size_t, int>> mPendingLabels;  // labels waiting for an instruction
    // Open structured blocks and counted loops at the current point; labels record them.
    uint8_t mBlockDepth = 0;
    uint8_t mLoopDepth = 0;

    // Open IF blocks of the current script: where their targets are patched.
    struct ArgRef {
        size_t instruction;
        size_t arg;
    };
    struct OpenBlock {
        bool loop = false;  // a LOOP (else an IF)
        int line;
        // The index of the IF or LOOP instruction in the current body; close_block patches its end
        // target.
        size_t opening;            // the IF or LOOP instruction
        // For an IF this points at argument 1, the else target, of the IF itself. After an ELSE IF
        // it points at argument 1 of that ELSE instruction.
        bool has_pending = false;  // an else/next target still waiting for its place
        ArgRef pending{0, 0};
        bool plain_else = false;  // the branch without condition has been opened
    };
    // A stack: only the innermost open block can be continued or closed.
    std::vector<OpenBlock> mBlocks;
    bool compile_block(const Line& line);
    bool compile_split_closer(const Line& line);
    void close_block(const Line& line, bool loop);
    // A target record is added with empty data, so its length field is free and holds the index of
    // the target instruction.
    void patch_target(ArgRef at, uint32_t target) {
        mBodies.back().instructions[at.instruction].args[at.arg].length = target;
    }
    // The index the next added instruction will get in the current script body.
    uint32_t next_instruction() const { return uint32_t(mBodies.back().instructions.size()); }
    tbl::Instruction block_instruction(const char* name, int line);

    int mSlotLet, mSlotGoto, mSlotGosub, mSlotReturn, mSlotTextPut;
    int mSlotIf, mSlotElse, mSlotElseJump, mSlotEndIf;
};

// ---- pass 1 ---------------------------------------------------------------------------------

void Compiler::read_file(size_t file) {
    // The text is scanned as bytes; only a UTF-8 byte order mark at the very start is dropped.
    std::string_view text = mSources[file].text;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 byte order mark
    int number = 0;
    size_t start = 0;
    // The test uses <= so that the text after the last line feed also forms a line. A final empty
    // line lexes to End only and is skipped. number counts every physical line, so diagnostics
    // match the source.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(start, end - start);
        ++number;
        start = end + 1;

        Line line;
        line.number = number;
        // "> text" lines are message text; they are not lexed as statements.
        std::string_view lead = raw.substr(std::min(raw.find_first_not_of(" \t"), raw.size()));
        if (!lead.empty() && lead[0] == '>') {
            lead.remove_prefix(1);
            // One space after '>' is dropped, and trailing CR, spaces and tabs are trimmed, so
            // CRLF files work. For example "  > Hello \r" keeps the text "Hello".
            if (!lead.empty() && lead[0] == ' ') lead.remove_prefix(1);
            while (!lead.empty() && (lead.back() == '\r' || lead.back() == ' ' || lead.back() == '\t'))
                lead.remove_suffix(1);
            line.message = true;
            line.text = std::string(lead);
            mLines[file].push_back(std::move(line));
            continue;
        }
        std::string message;
        // A line that does not lex is reported and dropped, and reading goes on with the next
        // line.
        if (!lex_line(raw, &line.tokens, &message)) {
            error(file, number, message);
            continue;
        }
        // This relies on the token list ending with an End token. A line with no tokens has only
        // that token and is dropped.
        const Token& first = line.tokens[0];
        if (first.kind == TokKind::End) continue;
        try {
            // Directives and declarations take effect here in pass 1, so every script in pass 2
            // sees the globals declared in any file.
            if (first.is("#")) {
                compile_directive(line);
            } else if (first.is_ident("global") || first.is_ident("local")) {
                compile_declaration(line);
            } else {
                mLines[file].push_back(std::move(line));
            }
        } catch (const ParseError& e) {
            error(file, number, e.message);
        }
    }
}

// Parses "global|local TYPE NAME [dims] = init" with a parser starting after the first word.
// Nothing is registered until the whole line has passed, so a rejected declaration consumes no
// variable number.
void Compiler::compile_declaration(const Line& line) {
    ConstantScope constants;
    ExprParser p(line.tokens, 1, constants);
    bool local = line.tokens[0].text == "local";

    const Token& type_token = p.next();
    // Any word other than int, real or str leaves 0 and fails.
    uint8_t type = type_token.is_ident("int")    ? tbl::VT_INT
                   : type_token.is_ident("real") ? tbl::VT_REAL
                   : type_token.is_ident("str")  ? tbl::VT_STRING
                                                 : 0;
    if (type == 0) fail("expected the type int, real or str after '" + line.tokens[0].text + "'");
    const Token& name_token = p.next();
    if (name_token.kind != TokKind::Ident) fail("expected a variable name");
    const std::string name = name_token.text;
    // Compared case-sensitively, so "Int" is allowed as a name.
    for (const char* reserved : kReservedNames)
        if (name == reserved) fail("'" + name + "' is a reserved word");

    std::vector<uint32_t> dims;
    if (p.accept("[")) {
        uint64_t elements = 1;
        do {
            std::unique_ptr<Expr> e = p.parse_expression();
            if (e->type == ValueType::Text || e->real) fail("a dimension must be a constant integer");
            int64_t size = eval_const_int(*e);
            if (size < 1) fail("a dimension must be at least 1");
            // The size alone is tested before it is multiplied in; the short-circuit keeps the
            // product below 4e6 * 4e6, so the uint64 never overflows.
            if (size > int64_t(MAX_ELEMENTS) || (elements *= uint64_t(size)) > MAX_ELEMENTS)
                fail("'" + name + "' has more than 4000000 elements");
            dims.push_back(uint32_t(size));
        } while (p.accept(","));
        p.expect("]");
        // The count is checked only after the closing bracket, so a ninth dimension is parsed
        // before the line fails.
        if (dims.size() > MAX_DIMENSIONS) fail("more than 8 dimensions");
    }

    tbl::VariableDef def;
    def.type = type;
    def.dims = dims;
    // Types must match on both sides. For an int, a real value is truncated by the cast: 2.7 gives
    // 2 and -2.7 gives -2. A str keeps its initial value as emitted expression bytes and records
    // any labels it names.
    if (p.accept("=")) {
        std::unique_ptr<Expr> init = p.parse_expression();
        if ((type == tbl::VT_STRING) != (init->type == ValueType::Text))
            fail(type == tbl::VT_STRING ? "a str variable needs a text as its initial value"
                                        : "a number variable needs a number as its initial value");
        if (type == tbl::VT_INT) {
            def.init_int = init->real ? int64_t(eval_const_real(*init)) : eval_const_int(*init);
        } else if (type == tbl::VT_REAL) {
            def.init_real = init->real ? eval_const_real(*init) : double(eval_const_int(*init));
        } else {
            if (init->real) fail("the initial text cannot use real arithmetic");
            use_labels(*init, line.number);
            emit_expression(*init, def.init_tokens);
        }
    } else if (type == tbl::VT_STRING) {
        // A str without an initial value gets the tokens of an empty text literal, so every str
        // definition carries init tokens.
        Expr empty;
        empty.kind = Expr::TextLit;
        emit_expression(empty, def.init_tokens);
    }
    if (p.peek().kind != TokKind::End) fail("unexpected '" + p.peek().text + "' after the declaration");

    // Duplicates are checked within one scope only, so a local may reuse a global's name and
    // shadows it in that script.
    std::map<std::string, Variable*>& names = local ? mLocals[mFile] : mGlobals;
    if (names.count(name))
        fail("the " + std::string(local ? "local" : "global") + " variable '" + name + "' is already declared");
    if (mNextVariable > LAST_VARIABLE) fail("too many variables");

    auto var = std::make_unique<Variable>();
    var->name = name;
    // Numbers follow the order in which pass 1 reads the declarations, across all files.
    var->number = uint16_t(mNextVariable++);
    var->type = type;
    var->dims = dims;
    def.scope = local ? tbl::SCOPE_LOCAL : tbl::SCOPE_GLOBAL;
    // Locals carry their script number, file index + 1, matching the numbering in build_tables;
    // globals carry 0.
    def.script = local ? uint16_t(mFile + 1) : 0;
    def.number = var->number;
    mVariableDefs.push_back(std::move(def));
    names[name] = var.get();
    mVariables.push_back(std::move(var));
}

// Directive helpers: constant operands.
int64_t const_integer(ExprParser& p, int64_t min, int64_t max, const std::string& what) {
    std::unique_ptr<Expr> e = p.parse_expression();
    if (e->type == ValueType::Text || e->real) fail(what + " must be a constant integer");
    int64_t v = eval_const_int(*e);
    if (v < min || v > max)
        fail(what + " must be " + std::to_string(min) + "-" + std::to_string(max) + ", not " + std::to_string(v));
    return v;
}

// The token is checked before the parser advances. The text is converted from UTF-8 to cp932 first
// and then passed through unescape_cp932.
std::string const_text(ExprParser& p, const std::string& what) {
    const Token& t = p.peek();
    if (t.kind != TokKind::String) fail(what + " must be a text in double quotes");
    std::string text = unescape_cp932(to_cp932(t.text));
    p.next();
    return text;
}

// A lone '#' has the End token second, so it fails here with "expected a directive name".
void Compiler::compile_directive(const Line& line) {
    const Token& name_token = line.tokens[1];
    if (name_token.kind != TokKind::Ident) fail("expected a directive name after '#'");
    const std::string& name = name_token.text;
    ConstantScope constants;
    ExprParser p(line.tokens, 2, constants);
    // Sets a 0/1 field, refusing any other value with the directive's name in the message.
    auto flag = [&](int32_t* field) { *field = int32_t(const_integer(p, 0, 1, "#" + name)); };

    if (name == "screen") {
        int64_t w = const_integer(p, INT32_MIN, INT32_MAX, "the width");
        p.expect(",");
        int64_t h = const_integer(p, INT32_MIN, INT32_MAX, "the height");
        // The pair 0, 0 is the only value outside the ranges that is accepted; the message calls
        // it the desktop's size.
        if (!(w == 0 && h == 0) && (w < 128 || w > 8192 || h < 16 || h > 8192))
            fail("the screen must be 128-8192 wide and 16-8192 high (or 0, 0 for the desktop's size), not " +
                 std::to_string(w) + ", " + std::to_string(h));
        mConfig.width = int32_t(w);
        mConfig.height = int32_t(h);
    } else if (name == "caption") {
        std::string caption = const_text(p, "the caption");
        // The length is checked in characters after conversion.
        size_t length = cp932_length(caption);
        if (length > MAX_CAPTION_CHARS)
            fail("the caption is longer than 128 characters (" + std::to_string(length) + ")");
        mConfig.caption = caption;
    } else if (name == "show_window") {
        mConfig.show_window = uint32_t(const_integer(p, 0, 1, "#show_window"));
    } else if (name == "probe_pictures" || name == "probe_sounds") {
        // Values fill the picture or sound probe array from the start and the rest is zeroed. With
        // four slots, "#probe_pictures 1, 2" stores 1, 2, 0, 0.
        bool pictures = name == "probe_pictures";
        size_t count = pictures ? mConfig.picture_probe.size() : mConfig.sound_probe.size();
        std::vector<uint8_t> values;
        do {
            values.push_back(uint8_t(const_integer(p, 0, 255, "a probe value")));
        } while (p.accept(","));
        if (values.size() > count) fail("#" + name + " takes at most " + std::to_string(count) + " values");
        values.resize(count, 0);
        if (pictures)
            std::copy(values.begin(), values.end(), mConfig.picture_probe.begin());
        else
            std::copy(values.begin(), values.end(), mConfig.sound_probe.begin());
    } else if (name == "engine_thread") {
        flag(&mConfig.engine_thread);
    } else if (name == "debug") {
        flag(&mConfig.debug);
    } else if (name == "sound_check") {
        flag(&mConfig.sound_check);
    } else if (name == "loose_first_dev") {
        flag(&mConfig.loose_first_dev);
    } else if (name == "loose_first_packed") {
        flag(&mConfig.loose_first_packed);
    } else if (name == "window_option1" || name == "window_option2") {
        int32_t v = int32_t(const_integer(p, INT32_MIN, INT32_MAX, "#" + name));
        (name == "window_option1" ? mConfig.window_option1 : mConfig.window_option2) = v;
    } else if (name == "project_count") {
        // The int64 bounds hold the whole uint32 range, so the cast cannot wrap.
        mProjectCount = uint32_t(const_integer(p, 0, UINT32_MAX, "#project_count"));
    } else if (name == "message") {
        // The comma after the number is optional.
        uint32_t number = uint32_t(const_integer(p, 0, UINT32_MAX, "the message number"));
        p.accept(",");
        mMessages[number] = const_text(p, "the message");
        mLastMessage = {mFile, line.number};
    } else if (name == "keymap") {
        // The key is limited to 0-255, so it always indexes the 256-entry map.
        int64_t key = const_integer(p, 0, 255, "the script key number");
        p.expect("=");
        mKeyMap[key] = uint8_t(const_integer(p, 0, 255, "the key-table index"));
    } else {
        fail("unknown directive #" + name);
    }
    // Every directive must use its whole line.
    if (p.peek().kind != TokKind::End) fail("unexpected '" + p.peek().text + "' after #" + name);
}

// ---- pass 2 ---------------------------------------------------------------------------------

void Compiler::compile_script(size_t file) {
    // Per-script state is reset here. Bodies are added in file order, so mBodies[f] belongs to
    // file f.
    mFile = file;
    mBodies.emplace_back();
    mPendingLabels.clear();
    mBlockDepth = 0;
    mLoopDepth = 0;
    mBlocks.clear();
    const std::vector<Line>& lines = mLines[file];
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        try {
            if (line.message) {
                // first and last compare neighbours in mLines. Blank lines, directives and
                // declarations are not kept there, so message lines separated only by such lines
                // form one message.
                bool last = i + 1 == lines.size() || !lines[i + 1].message;
                bool first = i == 0 || !lines[i - 1].message;
                compile_message_line(line, first, last);
            } else {
                compile_statement(line);
            }
        } catch (const ParseError& e) {
            error(file, line.number, e.message);
        }
    }
    // Blocks still open and labels without a following instruction are reported once the whole
    // file is read.
    for (const OpenBlock& b : mBlocks) error(file, b.line, b.loop ? "LOOP without LOOPEND" : "IF without ENDIF");
    for (auto [label, line] : mPendingLabels)
        error(file, line, "label *" + cp932_to_utf8(mLabels[label].name) + " is not followed by an instruction");
}

// t[1] is always present, because a token list ends with End.
void Compiler::compile_statement(const Line& line) {
    const std::vector<Token>& t = line.tokens;
    // A "*name" line defines a label.
    if (t[0].kind == TokKind::LabelRef) {
        define_label(line);
    } else if (t[0].kind == TokKind::Ident && (t[1].is("[") || assignment_code(t[1]) >= 0)) {
        // NAME = …, NAME[…] op= …, sys[N] = …
        compile_assignment(line);
    } else if (t[0].kind == TokKind::Ident) {
        // Block keywords are tried first; anything else starting with a name is compiled as a
        // command.
        if (!compile_block(line)) compile_command(line);
    } else {
        fail("expected a command, an assignment, a label or a directive");
    }
}

void Compiler::define_label(const Line& line) {
    const Token& t = line.tokens[0];
    // Only the exact spelling counts as the start label. A spelling that differs only in case is
    // noted for the message of check_start_label.
    if (t.text == kStartLabel)
        mHasStart = true;
    else if (iequal_ascii(t.text, kStartLabel))
        mStartLookalikes.push_back("*" + t.text + " at " + mSources[mFile].path + ":" + std::to_string(line.number));
    if (line.tokens[1].kind != TokKind::End) fail("unexpected '" + line.tokens[1].text + "' after the label");
    std::string name = to_cp932(t.text);
    // The length is checked in cp932 bytes.
    if (name.size() > MAX_LABEL_BYTES) fail("label name longer than 255 bytes");
    auto it = mLabelSites.find(name);
    if (it != mLabelSites.end())
        fail("duplicate label *" + t.text + " (first defined at " + mSources[it->second.first].path + ":" +
             std::to_string(it->second.second) + ")");
    mLabelSites[name] = {mFile, line.number};

    tbl::LabelDef label;
    label.name = name;
    // The label points at the index of the next instruction; it stays pending until
    // add_instruction gives that index an instruction.
    label.instruction = uint32_t(mBodies.back().instructions.size());
    label.script = uint16_t(mFile + 1);
    // The block and loop depths at the label's position are stored with it.
    label.block_depth = mBlockDepth;
    label.loop_depth = mLoopDepth;
    mPendingLabels.push_back({mLabels.size(), line.number});
    mLabels.push_back(label);
}

// Appends the bytes to the current body's data and returns a record with their offset and length;
// the caller adds the record to an instruction. Empty bytes give a placeholder whose length can
// later hold a target.
tbl::ArgRecord Compiler::add_argument(uint8_t id, uint8_t kind, uint8_t op, const Bytes& bytes) {
    Bytes& data = mBodies.back().data;
    tbl::ArgRecord rec;
    rec.id = id;
    rec.kind = kind;
    rec.op = op;
    rec.length = uint32_t(bytes.size());
    rec.offset = uint32_t(data.size());
    data.insert(data.end(), bytes.begin(), bytes.end());
    return rec;
}

// Adding an instruction settles every pending label, since each of them points at this index.
void Compiler::add_instruction(tbl::Instruction ins) {
    mBodies.back().instructions.push_back(std::move(ins));
    mPendingLabels.clear();
}

// Records every label named inside the expression, with the current file and the given line.
void Compiler::use_labels(const Expr& e, int line) {
    for (const std::string& name : e.labels) mLabelUses.push_back({name, mFile, line});
}

// Emits LET with argument 0 as the target, whose kind is the target's type and whose op is the
// operator code, and argument 1 as the value. For example "a[2] += 5" gives op 1.
void Compiler::compile_assignment(const Line& line) {
    if (mSlotLet < 0) fail("the command catalogue has no LET command");
    ScriptScope scope(mLocals[mFile], mGlobals);
    ExprParser p(line.tokens, 0, scope);
    // Only a primary is parsed, so the operator that follows is left for the assignment check.
    std::unique_ptr<Expr> target = p.parse_primary();
    if (target->kind != Expr::Var && target->kind != Expr::Element && target->kind != Expr::Whole &&
        target->kind != Expr::Sys)
        fail("only a variable, an element or a system value can be assigned");
    int op = assignment_code(p.peek());
    if (op < 0) fail("expected an assignment operator after the target");
    p.next();
    std::unique_ptr<Expr> value = p.parse_expression();
    if (p.peek().kind != TokKind::End) fail("unexpected '" + p.peek().text + "' after the value");

    // A system value has no Variable, so its type comes from system_value_type.
    uint8_t type = target->var ? target->var->type : system_value_type(target->sysnum);
    if (type == tbl::VT_STRING) {
        if (value->type != ValueType::Text)
            fail("text and number mixed: a text target takes a text (convert numbers with str())");
        // Texts allow only codes 0 ('=') and 1 ('+=').
        if (op > 1) fail("a text can only be assigned with '=' or appended with '+='");
    } else if (value->type != ValueType::Number) {
        fail("text and number mixed: a number target takes a number (convert texts with num())");
    }
    // A whole-variable target accepts only plain '='.
    if (target->kind == Expr::Whole && op != 0) fail("a whole variable can only be assigned with '='");
    use_labels(*target, line.number);
    use_labels(*value, line.number);

    Bytes target_tokens, value_tokens;
    emit_expression(*target, target_tokens);
    emit_expression(*value, value_tokens);
    tbl::Instruction ins;
    ins.opcode = uint8_t(mSlotLet);
    ins.line = uint32_t(line.number);
    ins.args.push_back(add_argument(0, type, uint8_t(op), target_tokens));
    ins.args.push_back(add_argument(1, evaluation_kind(*value), 0, value_tokens));
    add_instruction(std::move(ins));
}

// Fails when the catalogue has no command of that name, naming the command.
tbl::Instruction Compiler::block_instruction(const char* name, int line) {
    int slot = zv::find_command(name);
    if (slot < 0) fail(std::string("the command catalogue has no ") + name + " command");
    tbl::Instruction ins;
    ins.opcode = uint8_t(slot);
    ins.line = uint32_t(line);
    return ins;
}

// IF cond / ELSE IF cond / ELSE / ENDIF. The blocks compile to IF (condition, else target, end
// target), ELSEJUMP at the end of each taken branch, ELSE (condition, next target) at the start
// of each further branch, and ENDIF, which the end target names.
// LOOP count / BREAK [n] / NEXT [n] / LOOPEND: LOOP carries the count and the LOOPEND
// instruction as its end target.
//
// A condition, count or closer that has an error is reported and the block still opens or
// closes, so that one mistake gives one error and not also "IF without ENDIF" and the like.
bool Compiler::compile_block(const Line& line) {
    const std::vector<Token>& t = line.tokens;
    // Block keywords are matched without regard to case, so "endif" counts.
    auto kw = [](const Token& tok, const char* word) {
        return tok.kind == TokKind::Ident && iequal_ascii(tok.text, word);
    };
    // Split closers are checked first, so "END IF" is not reported as an unknown command END.
    if (compile_split_closer(line)) return true;
    bool is_if = kw(t[0], "IF");
    // "ELSE IF" is the two-word form of ELSEIF, with its condition starting at the third token.
    bool is_elseif = kw(t[0], "ELSEIF") || (kw(t[0], "ELSE") && kw(t[1], "IF"));
    bool is_else = kw(t[0], "ELSE") && !is_elseif;
    bool is_endif = kw(t[0], "ENDIF");
    bool is_loop = kw(t[0], "LOOP");
    bool is_loopend = kw(t[0], "LOOPEND") || kw(t[0], "ENDLOOP");
    bool is_break = kw(t[0], "BREAK");
    bool is_next = kw(t[0], "NEXT");
    if (kw(t[0], "ELSEJUMP")) fail("ELSEJUMP is written by the compiler; use ELSE or ELSE IF");
    // Not a block keyword: the caller compiles the line as a command.
    if (!is_if && !is_elseif && !is_else && !is_endif && !is_loop && !is_loopend && !is_break && !is_next) return false;
    // Parses from the given token to the end of the line, requires a number, records label uses
    // and returns the expression as argument record 0.
    auto expression = [&](size_t first, const char* what) {
        ScriptScope scope(mLocals[mFile], mGlobals);
        ExprParser p(t, first, scope);
        std::unique_ptr<Expr> e = p.parse_expression();
        if (p.peek().kind != TokKind::End) fail("unexpected '" + p.peek().text + "' after the " + what);
        if (e->type != ValueType::Number) fail(std::string("a ") + what + " must be a number");
        use_labels(*e, line.number);
        Bytes tokens;
        emit_expression(*e, tokens);
        return add_argument(0, evaluation_kind(*e), 0, tokens);
    };
    // The condition or count of an opening line; a placeholder after an error.
    auto opening_argument = [&](size_t first, const char* what, const std::string& keyword) {
        try {
            if (t[first].kind == TokKind::End)
                fail(is_loop ? "LOOP needs a count (-1 runs until BREAK)" : keyword + " needs a condition");
            if (!is_loop)
                for (size_t i = first; t[i].kind != TokKind::End; ++i)
                    if (t[i].is("=")) fail("'=' in the condition of " + keyword + ": write '==' to compare");
            return expression(first, what);
        } catch (const ParseError& e) {
            error(mFile, line.number, e.message);
            return add_argument(0, 0, 0, {});
        }
    };
    // The optional count becomes argument 0. A BREAK or NEXT outside a loop fails before it is
    // added, so pending labels stay pending.
    if (is_break || is_next) {
        // BREAK n / NEXT n leave or continue the n-th enclosing loop (default the innermost).
        tbl::Instruction ins = block_instruction(is_break ? "LOOPBREAK" : "LOOPNEXT", line.number);
        if (t[1].kind != TokKind::End) ins.args.push_back(expression(1, "loop count"));
        if (mLoopDepth == 0) fail(std::string(is_break ? "BREAK" : "NEXT") + " outside a LOOP");
        add_instruction(std::move(ins));
        return true;
    }
    // IF gets argument 0 (condition), 1 (else target) and 2 (end target). LOOP gets argument 0
    // (count) and 1 (end target). The targets are empty records that are patched later.
    if (is_if || is_loop) {
        if (is_if && mBlockDepth >= 63) fail("blocks nested deeper than 63");
        if (is_loop && mLoopDepth >= 63) fail("loops nested deeper than 63");
        tbl::Instruction ins = block_instruction(is_if ? "IF" : "LOOP", line.number);
        ins.args.push_back(opening_argument(1, is_if ? "condition" : "loop count", is_if ? "IF" : "LOOP"));
        ins.args.push_back(add_argument(1, 0, 0, {}));
        if (is_if) ins.args.push_back(add_argument(2, 0, 0, {}));
        OpenBlock b;
        b.loop = is_loop;
        b.line = line.number;
        // Read before the add, so it equals the index this IF or LOOP will get.
        b.opening = next_instruction();
        // A LOOP has no else target, so only an IF starts with argument 1 pending.
        b.has_pending = is_if;
        b.pending = {b.opening, 1};
        add_instruction(std::move(ins));
        mBlocks.push_back(b);
        if (is_if)
            mBlockDepth++;
        else
            mLoopDepth++;
        return true;
    }
    const char* closer = is_loopend ? "LOOPEND" : is_endif ? "ENDIF" : "ELSE";
    // A closer must match the innermost block, so ELSE or ENDIF while a LOOP is innermost fails,
    // as does LOOPEND inside an IF.
    if (mBlocks.empty() || mBlocks.back().loop != is_loopend)
        fail(std::string(closer) + (is_loopend ? " without LOOP" : " without IF") +
             (mBlocks.empty()       ? ""
              : mBlocks.back().loop ? " (a LOOP is open)"
                                    : " (an IF is open)"));
    OpenBlock& b = mBlocks.back();
    if (is_endif || is_loopend) {
        // Extra words after a closer are reported without throwing, so the block is still closed.
        if (t[1].kind != TokKind::End) error(mFile, line.number, "unexpected '" + t[1].text + "' after " + closer);
        close_block(line, is_loopend);
        return true;
    }
    // After a plain ELSE, both a further ELSE and an ELSE IF are refused.
    if (b.plain_else) fail("ELSE after the ELSE of the same IF");
    // The branch before this one ends by jumping to the end of the block.
    add_instruction(block_instruction("ELSEJUMP", line.number));
    // The pending target receives the index the ELSE below will get.
    if (b.has_pending) patch_target(b.pending, next_instruction());
    b.has_pending = false;
    tbl::Instruction ins = block_instruction("ELSE", line.number);
    if (is_elseif) {
        size_t first = kw(t[0], "ELSEIF") ? 1 : 2;
        ins.args.push_back(opening_argument(first, "condition", first == 1 ? "ELSEIF" : "ELSE IF"));
        ins.args.push_back(add_argument(1, 0, 0, {}));
        b.has_pending = true;
        // The pending target is argument 1 of the ELSE instruction added just below.
        b.pending = {next_instruction(), 1};
    } else {
        if (t[1].kind != TokKind::End) fail("unexpected '" + t[1].text + "' after ELSE");
        b.plain_else = true;
    }
    add_instruction(std::move(ins));
    return true;
}

void Compiler::close_block(const Line& line, bool loop) {
    const OpenBlock& b = mBlocks.back();
    // The target is argument 1 of a LOOP and argument 2 of an IF, and it receives the index of the
    // LOOPEND or ENDIF added next.
    patch_target({b.opening, loop ? size_t(1) : size_t(2)}, next_instruction());
    add_instruction(block_instruction(loop ? "LOOPEND" : "ENDIF", line.number));
    mBlocks.pop_back();
    if (loop)
        mLoopDepth--;
    else
        mBlockDepth--;
}

// Block closers are one word. "END IF", "END LOOP" and "LOOP END" (alone on their line, and
// the second word not a variable) are reported as the word they most likely mean, and close the
// open block as that word would.
bool Compiler::compile_split_closer(const Line& line) {
    // A split closer is exactly two words plus End; three tokens in total.
    const std::vector<Token>& t = line.tokens;
    struct Split {
        const char* first;
        const char* second;
        const char* joined;
        bool loop;
    };
    static const Split kSplits[] = {
        {"END", "IF", "ENDIF", false}, {"END", "LOOP", "ENDLOOP", true}, {"LOOP", "END", "LOOPEND", true}};
    if (t.size() != 3 || t[0].kind != TokKind::Ident || t[1].kind != TokKind::Ident) return false;
    for (const Split& split : kSplits) {
        if (!iequal_ascii(t[0].text, split.first) || !iequal_ascii(t[1].text, split.second)) continue;
        ScriptScope scope(mLocals[mFile], mGlobals);
        // When the second word is a declared variable, the line is left to the normal rules, for
        // example "LOOP END" as a LOOP counting END.
        if (scope.find_variable(t[1].text)) return false;
        error(mFile, line.number,
              "'" + t[0].text + " " + t[1].text + "' is likely meant as " + split.joined +
                  " (block closers are one word)");
        // The block is closed only when the innermost one is the right kind; the line counts as
        // handled either way.
        if (!mBlocks.empty() && mBlocks.back().loop == split.loop) close_block(line, split.loop);
        return true;
    }
    return false;
}

void Compiler::compile_command(const Line& line) {
    const std::string& word = line.tokens[0].text;
    int slot = zv::find_command(word);
    // Unknown words fail with a suggestion built from every catalogue command name.
    if (slot < 0) fail("unknown command '" + word + "'" + did_you_mean(word, command_names()));
    const zv::CommandDef& cmd = zv::command_catalogue()[size_t(slot)];
    // GOSUB and RETURN take their values by position and type: integers, reals and texts fill
    // their own sixteen ids each (GOSUB from id 1, after the label; RETURN from id 0).
    const bool call = slot == mSlotGosub || slot == mSlotReturn;
    const int value_base = slot == mSlotGosub ? 1 : 0;
    int next_value[3] = {0, 0, 0};

    struct Argument {
        int id;
        uint8_t op;
        std::unique_ptr<Expr> expr;
    };
    std::vector<Argument> args;
    ScriptScope scope(mLocals[mFile], mGlobals);
    ExprParser p(line.tokens, 1, scope);
    bool named = false;
    size_t position = 0;
    if (p.peek().kind != TokKind::End) {
        do {
            Argument a;
            // A name followed by an assignment operator marks a named argument.
            int code = p.peek().kind == TokKind::Ident ? assignment_code(p.peek(1)) : -1;
            if (code >= 0) {  // argname=EXPR, argname+=EXPR, ...
                std::string arg_name = p.next().text;
                p.next();
                // Only codes 0-4 ('=' to '/=') are allowed for a named argument.
                if (code > 4)
                    fail("an argument takes '=', '+=', '-=', '*=' or '/=', not '" + std::string(kAssignOps[code]) +
                         "'");
                a.id = cmd.arg_id(arg_name);
                if (a.id < 0) {
                    std::vector<std::string> names;
                    for (const zv::ArgDef& d : cmd.args) names.push_back(d.name);
                    fail(cmd.name + " has no argument '" + arg_name + "'" + did_you_mean(arg_name, names));
                }
                a.op = uint8_t(code);
                named = true;
            } else {
                if (named) fail("positional arguments must come before named ones");
                a.op = 0;
                // For GOSUB or RETURN values the id is the base + 16 * type + the type's count so
                // far. Example: "GOSUB *L, 5, 2.5, "x", 7" gives label 0, then 1, 17, 33 and 2;
                // RETURN 5 gives 0.
                if (call && !(slot == mSlotGosub && position == 0)) {
                    a.expr = p.parse_expression();
                    int kind = a.expr->type == ValueType::Text ? 2 : a.expr->real ? 1 : 0;
                    if (next_value[kind] >= 16) fail(cmd.name + " takes at most 16 values of each type");
                    a.id = value_base + 16 * kind + next_value[kind]++;
                    position++;
                } else {
                    // Other positionals take the catalogue position as their id; that position
                    // must exist and have a name.
                    if (position >= cmd.args.size() || cmd.args[position].name.empty())
                        fail(cmd.name + " has no argument at position " + std::to_string(position + 1));
                    a.id = int(position++);
                }
            }
            if (a.id > MAX_ARGUMENT_ID) fail("argument id above 127");
            for (const Argument& other : args)
                if (other.id == a.id) fail("argument '" + cmd.args[a.id].name + "' given twice");
            // Named arguments and catalogue positionals parse their value here; call values were
            // parsed above to learn their type.
            if (!a.expr) a.expr = p.parse_expression();
            args.push_back(std::move(a));
        } while (p.accept(","));
    }
    if (p.peek().kind != TokKind::End) fail("unexpected '" + p.peek().text + "' (arguments are separated by ',')");
    if (args.size() > MAX_ARGUMENTS) fail("more than 103 arguments");

    bool jump = slot == mSlotGoto || slot == mSlotGosub;
    if (jump) {
        // GOTO and GOSUB must have argument id 0, given by position or by name.
        bool has_label = std::any_of(args.begin(), args.end(), [](const Argument& a) { return a.id == 0; });
        if (!has_label) fail(cmd.name + " needs a label");
    }
    tbl::Instruction ins;
    ins.opcode = uint8_t(slot);
    ins.line = uint32_t(line.number);
    if (call) {
        // The value counts travel in the extra word: integers in bits 3-7, reals in bits 0-2
        // (times four) plus bits 14-15, texts in bits 9-13. A count covers the highest value given.
        int counts[3] = {0, 0, 0};
        for (const Argument& a : args) {
            int rel = a.id - value_base;
            if (rel < 0 || rel >= 48) continue;
            counts[rel / 16] = std::max(counts[rel / 16], rel % 16 + 1);
        }
        ins.extra = uint16_t(counts[0] << 3 | (counts[1] / 4) | (counts[1] % 4) << 14 | counts[2] << 9);
    }
    for (const Argument& a : args) {
        const zv::ArgDef& def = cmd.args[size_t(a.id)];
        const Expr& e = *a.expr;
        // TEXTPUT appends its bytes unevaluated: they are the literal text itself.
        if (slot == mSlotTextPut && a.id == 0) {
            if (e.kind != Expr::TextLit) fail("TEXTPUT takes a text literal");
            std::string text = unescape_cp932(e.text);
            Bytes bytes(text.begin(), text.end());
            ins.args.push_back(add_argument(0, zv::EK_STRING, a.op, bytes));
            continue;
        }
        // A numeric argument may name a text variable: commands that write results take the
        // variable's reference from it.
        bool names_variable = e.kind == Expr::Var || e.kind == Expr::Element || e.kind == Expr::Whole;
        if (def.type == zv::AT_NUMERIC && e.type == ValueType::Text && !names_variable)
            fail("argument '" + def.name + "' of " + cmd.name + " takes a number, not a text");
        if (def.type == zv::AT_STRING && e.type == ValueType::Number)
            fail("argument '" + def.name + "' of " + cmd.name +
                 " takes a text, not a number (convert numbers with str())");
        if (def.type == zv::AT_RAW && call && e.type == ValueType::Text)
            fail("argument '" + def.name + "' of " + cmd.name + " takes a number, not a text");
        // A literal the engine's range test would refuse when the line runs is refused now. (The
        // picture-size tests wait for the run: the screen may be the desktop's.)
        int64_t literal = 0;
        zv::RangeSpan span{};
        // Only literal values are tested, and not the ANY or picture-coordinate tests. For example
        // 300 against a 0-255 test fails with "must be 0 to 255, not 300".
        if (def.type == zv::AT_NUMERIC && def.test != zv::RANGE_ANY && def.test != zv::RANGE_PICTURE_X &&
            def.test != zv::RANGE_PICTURE_Y && literal_integer(e, &literal) &&
            !zv::passes_range_test(def.test, literal, 0, &span))
            fail("argument '" + def.name + "' of " + cmd.name + " must be " + describe_span(span) + ", not " +
                 std::to_string(literal));
        use_labels(e, line.number);
        // A GOTO or GOSUB label written as a text literal is checked like any other label use.
        if (jump && a.id == 0 && e.kind == Expr::TextLit) mLabelUses.push_back({e.text, mFile, line.number});
        Bytes tokens;
        emit_expression(e, tokens);
        ins.args.push_back(add_argument(uint8_t(a.id), evaluation_kind(e), a.op, tokens));
    }
    add_instruction(std::move(ins));
}

// Message text: consecutive "> text" lines form one message, joined by line feeds. Literal text
// becomes TEXTPUT, each {expression} a TEXTVAL ("{{" and "}}" stand for braces), and the end of
// the message a TEXTEND whose record carries the message number (word 1) and its first source
// line (word 2).
void Compiler::compile_message_line(const Line& line, bool first, bool last) {
    // A missing TEXTPUT, TEXTVAL or TEXTEND fails every message line.
    int put = zv::find_command("TEXTPUT"), val = zv::find_command("TEXTVAL"), end = zv::find_command("TEXTEND");
    if (put < 0 || val < 0 || end < 0) fail("the command catalogue lacks the message text commands");
    // Only the first line of a group numbers the message and remembers its source line.
    if (first) {
        mMessageCount++;
        mMessageLine = line.number;
    }
    // Empty literal runs add no instruction.
    auto put_text = [&](const std::string& utf8) {
        if (utf8.empty()) return;
        std::string bytes = to_cp932(utf8);
        tbl::Instruction ins;
        ins.opcode = uint8_t(put);
        ins.line = uint32_t(line.number);
        ins.args.push_back(add_argument(0, zv::EK_STRING, 0, Bytes(bytes.begin(), bytes.end())));
        add_instruction(std::move(ins));
    };
    std::string literal;
    const std::string& text = line.text;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A doubled brace is kept as one literal brace character.
        if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
            literal.push_back(c);
            ++i;
            continue;
        }
        if (c == '}') fail("'}' without '{' in message text (write '}}' for a brace)");
        if (c != '{') {
            literal.push_back(c);
            continue;
        }
        // The first '}' after '{' ends the value; its inside is lexed and parsed as one
        // expression.
        size_t close = text.find('}', i + 1);
        if (close == std::string::npos) fail("'{' without '}' in message text");
        put_text(literal);
        literal.clear();
        std::vector<Token> tokens;
        std::string problem;
        if (!lex_line(text.substr(i + 1, close - i - 1), &tokens, &problem)) fail(problem);
        ScriptScope scope(mLocals[mFile], mGlobals);
        ExprParser p(tokens, 0, scope);
        std::unique_ptr<Expr> e = p.parse_expression();
        if (p.peek().kind != TokKind::End) fail("unexpected '" + p.peek().text + "' in a {value} of message text");
        use_labels(*e, line.number);
        Bytes bytes;
        emit_expression(*e, bytes);
        tbl::Instruction ins;
        ins.opcode = uint8_t(val);
        ins.line = uint32_t(line.number);
        uint8_t kind = evaluation_kind(*e);
        if (kind == zv::EK_STRING_REAL)
            fail("a text built with real arithmetic cannot stand in message text; assign it to a str variable first");
        ins.args.push_back(add_argument(0, kind, 0, bytes));
        add_instruction(std::move(ins));
        // The loop's ++ then moves past the closing brace.
        i = close;
    }
    // Every line but the last ends with a line feed. For example "> Hi" then "> {name}!" gives
    // TEXTPUT "Hi\n", TEXTVAL name, TEXTPUT "!" and TEXTEND.
    if (!last) literal.push_back('\n');
    put_text(literal);
    if (last) {
        tbl::Instruction ins;
        ins.opcode = uint8_t(end);
        ins.line = uint32_t(line.number);
        tbl::ArgRecord rec;
        // The 32-bit message number is spread over the id, spare, kind and op bytes, low byte
        // first. length holds the first line, and offset is the current data size, since no bytes
        // are added.
        rec.id = uint8_t(mMessageCount);
        rec.spare = uint8_t(mMessageCount >> 8);
        rec.kind = uint8_t(mMessageCount >> 16);
        rec.op = uint8_t(mMessageCount >> 24);
        rec.length = uint32_t(mMessageLine);
        rec.offset = uint32_t(mBodies.back().data.size());
        ins.args.push_back(rec);
        add_instruction(std::move(ins));
    }
}

// ---- tables ---------------------------------------------------------------------------------

void Compiler::check_label_uses() {
    // Each unknown use is reported at its own site, with suggestions drawn from every defined
    // label.
    for (const LabelUse& use : mLabelUses)
        if (!mLabelSites.count(use.name)) {
            std::vector<std::string> labels;
            for (const auto& [name, site] : mLabelSites) labels.push_back("*" + cp932_to_utf8(name));
            error(use.file, use.line,
                  "unknown label *" + cp932_to_utf8(use.name) + did_you_mean("*" + cp932_to_utf8(use.name), labels));
        }
}

// The engine starts the game at *SYSTEM_START: a project without it is reported at the first
// line of the first source (with any label that differs only in case).
void Compiler::check_start_label() {
    if (mHasStart) return;
    std::string message = std::string("no *") + kStartLabel + " label: the engine starts the game there";
    for (const std::string& lookalike : mStartLookalikes)
        message += " (" + lookalike + " differs in case; labels are case-sensitive)";
    error(0, 1, message);
}

void Compiler::build_tables(std::vector<CompiledTable>* tables) {
    // zve.zbn: the defaults, replaced or extended by the project's messages.
    std::map<uint32_t, std::string> messages;
    // Defaults are taken in the chosen language, converted to cp932, then replaced by project
    // messages of the same number.
    for (const zv::DefaultMessage& m : zv::default_messages()) {
        std::string text, problem;
        const char* utf8 = mOptions.messages == MessageLanguage::English ? m.en : m.ja;
        if (!utf8_to_cp932(utf8, &text, &problem)) {
            error(0, 0, "default message " + std::to_string(m.number) + ": " + problem);
            continue;
        }
        messages[m.number] = text;
    }
    for (const auto& [number, text] : mMessages) messages[number] = text;
    if (messages.size() > tbl::MAX_MESSAGES)
        error(mLastMessage.file, mLastMessage.line,
              "more than 256 messages (" + std::to_string(messages.size()) + " with the default ones)");
    std::vector<tbl::MessageEntry> entries;
    for (const auto& [number, text] : messages) entries.push_back({number, text});

    std::vector<std::string> errno_texts(std::begin(kErrnoTexts), std::end(kErrnoTexts));

    std::vector<tbl::ScriptListEntry> scripts;
    // One list entry per file: script number f + 1, its base name in cp932 and its instruction
    // count.
    for (size_t f = 0; f < mSources.size(); ++f) {
        std::string name, problem;
        if (!utf8_to_cp932(base_name(mSources[f].path), &name, &problem))
            error(f, 1, "the file name cannot be stored: " + problem);
        scripts.push_back({uint32_t(f + 1), name, int32_t(mBodies[f].instructions.size())});
    }
    // Any diagnostic from either pass or from this function stops table output.
    if (!mDiagnostics.empty()) return;

    // With no declarations mNextVariable - 1 is 999, so the max gives 1000; three declarations
    // give 1002.
    uint32_t highest = std::max<uint32_t>(FIRST_VARIABLE, mNextVariable - 1);
    tables->push_back({"zve.zbn", tbl::write_message_table(entries)});
    tables->push_back({"zvc.zbn", tbl::write_command_table(zv::command_catalogue(), errno_texts, mKeyMap)});
    tables->push_back({"zvt.zbn", tbl::write_varsize_table(highest, mProjectCount)});
    tables->push_back({"zvt_list.zbn", tbl::write_script_list(scripts)});
    tables->push_back({"zvv.zbn", tbl::write_variable_table(mVariableDefs)});
    tables->push_back({"zvl.zbn", tbl::write_label_table(mLabels)});
    tables->push_back({"zvcfg.zbn", tbl::write_config_table(mConfig)});
    const std::array<uint8_t, 4> key = zv::script_key();
    for (size_t f = 0; f < mBodies.size(); ++f) {
        char name[32];
        // Script bodies are named zvt00001.zbn, zvt00002.zbn and so on, each written with the
        // script key.
        std::snprintf(name, sizeof name, "zvt%05u.zbn", unsigned(f + 1));
        tables->push_back({name, tbl::write_script_body(mBodies[f], key)});
    }
}

// Pass 1 must finish for every file before pass 2, so declarations and directives from all files
// are known when any script compiles.
int Compiler::run(std::vector<CompiledTable>* tables, std::vector<std::string>* errors) {
    tables->clear();
    if (mSources.empty()) {
        errors->push_back("zvcompile: no source files");
        return -1;
    }
    if (mSources.size() > MAX_SCRIPTS) {
        errors->push_back("zvcompile: more than 65535 source files");
        return -1;
    }
    for (size_t f = 0; f < mSources.size(); ++f) {
        mFile = f;
        read_file(f);
    }
    for (size_t f = 0; f < mSources.size(); ++f) compile_script(f);
    check_label_uses();
    check_start_label();
    build_tables(tables);
    if (mDiagnostics.empty()) return 0;

    tables->clear();
    // Diagnostics are sorted by file, then line; stable_sort keeps the order found within one
    // line.
    std::stable_sort(mDiagnostics.begin(), mDiagnostics.end(), [](const Diagnostic& a, const Diagnostic& b) {
        return a.file != b.file ? a.file < b.file : a.line < b.line;
    });
    for (const Diagnostic& d : mDiagnostics)
        errors->push_back(mSources[d.file].path + ":" + std::to_string(d.line) + ": " + d.message);
    return -1;
}

}  // namespace

// Compiles in memory; returns 0 with the tables, or -1 with errors and no tables.
int compile_sources(const std::vector<SourceFile>& sources, std::vector<CompiledTable>* tables,
                    std::vector<std::string>* errors, const CompileOptions& options) {
    Compiler compiler(sources, options);
    return compiler.run(tables, errors);
}

// Files are written only after a clean compile. The first failed write stops the run, and tables
// already written stay on disk.
int compile_project(const std::vector<SourceFile>& sources, const std::string& out_dir,
                    std::vector<std::string>* errors, const CompileOptions& options) {
    std::vector<CompiledTable> tables;
    if (compile_sources(sources, &tables, errors, options) != 0) return -1;
    namespace fs = std::filesystem;
    fs::path dir = fs::path(out_dir) / "zvbin";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        errors->push_back(dir.string() + ": cannot create the folder: " + ec.message());
        return -1;
    }
    for (const CompiledTable& t : tables) {
        fs::path path = dir / t.name;
        // trunc replaces any earlier table of the same name.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(t.bytes.data()), std::streamsize(t.bytes.size()));
        out.close();
        if (!out) {
            errors->push_back(path.string() + ": cannot write the file");
            return -1;
        }
    }
    return 0;
}

// Every unreadable path is reported before giving up. Files are read in binary, so their bytes
// reach the compiler unchanged.
int compile_files(const std::vector<std::string>& paths, const std::string& out_dir, std::vector<std::string>* errors,
                  const CompileOptions& options) {
    std::vector<SourceFile> sources;
    bool ok = true;
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            errors->push_back(path + ": cannot read the file");
            ok = false;
            continue;
        }
        std::ostringstream text;
        text << in.rdbuf();
        sources.push_back({path, text.str()});
    }
    if (!ok) return -1;
    return compile_project(sources, out_dir, errors, options);
}

}  // namespace zvc
