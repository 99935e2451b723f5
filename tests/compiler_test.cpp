// Tests of zvcompile: expression tokens, the table writers and whole-project compiles, checked
// against bytes worked out by hand from the table layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "compiler.h"
#include "core/error_numbers.h"
#include "expr.h"
#include "formats/bytes.h"
#include "formats/catalogue.h"
#include "formats/default_messages.h"
#include "formats/formats.h"
#include "formats/hash.h"
#include "formats/tables.h"

namespace {

using zv::tables::Bytes;

// "42 01 00 05" -> bytes.
Bytes hex(const std::string& text) {
    // Reads two hex digits at a time and skips single spaces, so "42 01 00 05" gives 0x42, 0x01,
    // 0x00, 0x05; the digits of a byte must stand together.
    Bytes out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Writes bytes back as lowercase hex separated by single spaces, so comparing two of these strings
// prints both byte runs readably when they differ.
std::string to_hex(const Bytes& b) {
    std::string s;
    // Room for a space, two digits and the terminating zero.
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", b[i]);
        s += buf;
    }
    return s;
}

// Appends v in little-endian order: 555 gives 2b 02 00 00.
void le32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The eight bytes that open the tables checked here; zvt.zbn is the exception and starts with only
// ZVBI.
const Bytes kSignature = {'Z', 'V', 'B', 'I', 'N', '1', 0, 0};

// Variables of the expression tests: i int (1000), r real (1001), s str (1002),
// a int[3, 4] (1003), t str[5] (1004).
class TestScope : public zvc::ExprScope {
public:
    // Numbers 1000 to 1004 show up in the token bytes as e8 03 to ec 03, the number as a
    // little-endian u16.
    TestScope() {
        add("i", 1000, zv::tables::VT_INT, {});
        add("r", 1001, zv::tables::VT_REAL, {});
        add("s", 1002, zv::tables::VT_STRING, {});
        add("a", 1003, zv::tables::VT_INT, {3, 4});
        add("t", 1004, zv::tables::VT_STRING, {5});
    }
    // Returns a pointer into mVars, or null for an unknown name; the pointer stays good while the
    // scope lives.
    const zvc::Variable* find_variable(const std::string& name) const override {
        auto it = mVars.find(name);
        return it == mVars.end() ? nullptr : &it->second;
    }

private:
    // Each variable keeps its number, type and dimension sizes; an empty dimension list is a plain
    // variable.
    void add(const std::string& name, uint16_t number, uint8_t type, std::vector<uint32_t> dims) {
        mVars[name] = zvc::Variable{name, number, type, std::move(dims)};
    }
    std::map<std::string, zvc::Variable> mVars;
};

// A source expression with its expected token bytes and kind: 1 integer, 2 real, 3 text, and 4 a
// text whose value uses real arithmetic, as str(1.5 * i) does.
struct ExprCase {
    const char* source;
    const char* tokens;
    uint8_t kind;
};

// Token bytes worked out from the token format: opcode, u16 payload length, payload.
const ExprCase kExprCases[] = {
    // Integer literals take the smallest of B, W, I, L; a minus before a literal folds into it.
    {"5", "42 01 00 05", 1},
    {"-1", "42 01 00 ff", 1},
    {"127", "42 01 00 7f", 1},
    {"128", "57 02 00 80 00", 1},
    {"-129", "57 02 00 7f ff", 1},
    {"0x7FFF", "57 02 00 ff 7f", 1},
    {"0x8000", "49 04 00 00 80 00 00", 1},
    {"-2147483648", "49 04 00 00 00 00 80", 1},
    {"2147483648", "4c 08 00 00 00 00 80 00 00 00 00", 1},
    {"0xFFFFFFFFFFFFFFFF", "42 01 00 ff", 1},
    // Precedence and associativity.
    {"1 + 2 * 3", "42 01 00 01 42 01 00 02 42 01 00 03 2a 00 00 2b 00 00", 1},
    {"(1 + 2) * 3", "42 01 00 01 42 01 00 02 2b 00 00 42 01 00 03 2a 00 00", 1},
    {"1 - 2 - 3", "42 01 00 01 42 01 00 02 2d 00 00 42 01 00 03 2d 00 00", 1},
    {"7 / 2 % 3", "42 01 00 07 42 01 00 02 2f 00 00 42 01 00 03 25 00 00", 1},
    {"i < 2 == 1", "48 03 00 00 e8 03 42 01 00 02 3c 00 00 42 01 00 01 3d 00 00", 1},
    {"i <= 1 != i >= 2", "48 03 00 00 e8 03 42 01 00 01 53 00 00 48 03 00 00 e8 03 42 01 00 02 5a 00 00 21 00 00", 1},
    {"1 | 2 ^ 3 & 4", "42 01 00 01 42 01 00 02 42 01 00 03 42 01 00 04 41 00 00 5e 00 00 4f 00 00", 1},
    {"i && 1 || 0", "48 03 00 00 e8 03 42 01 00 01 26 00 00 42 01 00 00 7c 00 00", 1},
    {"1 || 2 && 3", "42 01 00 01 42 01 00 02 42 01 00 03 26 00 00 7c 00 00", 1},
    {"i > 1 & 1", "48 03 00 00 e8 03 42 01 00 01 3e 00 00 42 01 00 01 41 00 00", 1},
    // Unary operators: "!" is "== 0".
    {"!i", "48 03 00 00 e8 03 42 01 00 00 3d 00 00", 1},
    {"-i", "48 03 00 00 e8 03 52 00 00", 1},
    {"-(1 + i)", "42 01 00 01 48 03 00 00 e8 03 2b 00 00 52 00 00", 1},
    // Reals make the expression real; inside subscripts they do not.
    {"1.5", "46 08 00 00 00 00 00 00 00 f8 3f", 2},
    {"-2.", "46 08 00 00 00 00 00 00 00 00 c0", 2},
    {"1e3", "46 08 00 00 00 00 00 00 40 8f 40", 2},
    {"r * 2", "48 03 00 00 e9 03 42 01 00 02 2a 00 00", 2},
    {"a[r, 1]", "56 03 00 00 eb 03 48 03 00 00 e9 03 2c 00 00 42 01 00 01 29 00 00", 1},
    {"a[i, 2] + 1", "56 03 00 00 eb 03 48 03 00 00 e8 03 2c 00 00 42 01 00 02 29 00 00 42 01 00 01 2b 00 00", 1},
    // Texts: the quote, the source bytes with escapes as written, the quote; cp932 text.
    {"s", "48 03 00 00 ea 03", 3},
    {"\"a\\n\" + s", "4d 05 00 22 61 5c 6e 22 48 03 00 00 ea 03 2b 00 00", 3},
    {"\"\\\\\\t\"", "4d 06 00 22 5c 5c 5c 74 22", 3},
    {"\"日本\"", "4d 06 00 22 93 fa 96 7b 22", 3},
    {"\"\"", "4d 02 00 22 22", 3},
    {"t[4] == \"x\"", "56 03 00 00 ec 03 42 01 00 04 29 00 00 4d 03 00 22 78 22 3d 00 00", 1},
    {"str(i)", "48 03 00 00 e8 03 73 00 00", 3},
    {"str(1.5 * i)", "46 08 00 00 00 00 00 00 00 f8 3f 48 03 00 00 e8 03 2a 00 00 73 00 00", 4},
    {"num(\"12\") + 1", "4d 04 00 22 31 32 22 69 00 00 42 01 00 01 2b 00 00", 1},
    {"*START", "4d 07 00 22 53 54 41 52 54 22", 3},
    // Whole variables and references.
    {"a[]", "76 03 00 00 eb 03", 1},
    {"t[]", "76 03 00 00 ec 03", 3},
    {"@i", "48 03 00 60 e8 03", 1},
    {"@r", "48 03 00 60 e9 03", 1},
    {"@a[1, 2]", "56 03 00 60 eb 03 42 01 00 01 2c 00 00 42 01 00 02 29 00 00", 1},
    // System values with their types.
    {"sys[0]", "48 03 00 00 00 00", 1},
    {"sys[0][4]", "56 03 00 00 00 00 42 01 00 04 29 00 00", 1},
    {"sys[10]", "48 03 00 00 0a 00", 2},
    {"sys[12, 1]", "56 03 00 00 0c 00 42 01 00 01 29 00 00", 3},
    {"sys[104]", "48 03 00 00 68 00", 3},
    {"sys[50][@a[0, 1]]", "56 03 00 00 32 00 56 03 00 60 eb 03 42 01 00 00 2c 00 00 42 01 00 01 29 00 00 29 00 00", 1},
    {"sys[51, @r]", "56 03 00 00 33 00 48 03 00 60 e9 03 29 00 00", 2},
};

// Tokens are in postfix order: for 1 + 2 * 3 the three literals come first, then 2a for the
// multiplication, then 2b for the addition. Each case compiles against the same scope, so the
// variable numbers in the expected bytes stay fixed.
TEST(CompilerExpression, TokenBytesAndKinds) {
    TestScope scope;
    for (const ExprCase& c : kExprCases) {
        zvc::CompiledExpr out;
        std::string error;
        // An assertion, so a failed compile stops the test before its output is read.
        ASSERT_TRUE(zvc::compile_expression(c.source, scope, &out, &error)) << c.source << ": " << error;
        EXPECT_EQ(to_hex(out.tokens), to_hex(hex(c.tokens))) << c.source;
        EXPECT_EQ(out.kind, c.kind) << c.source;
    }
}

// Only the listed system value numbers are real or text; every other number, up to 999 and past
// it, counts as an integer.
TEST(CompilerExpression, SystemValueTypes) {
    const int reals[] = {10, 51, 54, 61, 68};
    const int texts[] = {12, 14, 52, 55, 62, 69, 103, 104, 105, 106, 107, 122, 123, 125, 127, 128, 129, 130, 131};
    for (int n : reals) EXPECT_EQ(zvc::system_value_type(n), zv::tables::VT_REAL) << n;
    for (int n : texts) EXPECT_EQ(zvc::system_value_type(n), zv::tables::VT_STRING) << n;
    for (int n : {0, 1, 11, 13, 15, 50, 53, 70, 102, 108, 124, 126, 132, 999})
        EXPECT_EQ(zvc::system_value_type(n), zv::tables::VT_INT) << n;
}

// An expression the compiler must refuse, with a part of the message it must give.
struct BadExpr {
    const char* source;
    const char* message;  // a part of the message
};

const BadExpr kBadExprs[] = {
    {"\"a\" + 1", "text and number mixed"},
    {"i == s", "text and number mixed"},
    {"s - s", "does not take texts"},
    {"s < s", "does not take texts"},
    {"-s", "needs a number"},
    {"!s", "needs a number"},
    {"str(s)", "str() takes a number"},
    {"num(1)", "num() takes a text"},
    {"i % 1.5", "integer arithmetic"},
    {"str(r & 1)", "integer arithmetic"},
    {"a[1]", "needs 2 subscript"},
    {"i[1]", "not an array"},
    {"a[\"x\", 1]", "subscript must be a number"},
    {"nosuch + 1", "unknown variable 'nosuch'"},
    {"sys[1000]", "outside 0-999"},
    {"sys[i]", "must be a constant"},
    {"@a[]", "whole variable"},
    {"(1 + 2", "expected ')'"},
    {"1 +", "expected a value"},
    {"1 2", "unexpected '2'"},
    {"\"abc", "closing"},
    {"\"a\\\"b\"", "cannot appear inside a string"},
    {"12ab", "malformed number"},
    {"0x", "without digits"},
    {"0x11112222333344445", "longer than 16 digits"},
    {"9223372036854775808", "too large"},
};

// Each source must fail, and its error need only contain the listed text, so a message can gain
// words without breaking the case.
TEST(CompilerExpression, Errors) {
    TestScope scope;
    for (const BadExpr& c : kBadExprs) {
        zvc::CompiledExpr out;
        std::string error;
        EXPECT_FALSE(zvc::compile_expression(c.source, scope, &out, &error)) << c.source;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.source << " gave: " << error;
    }
}

// ---- table writers ----------------------------------------------------------------------------

TEST(CompilerTables, LabelTableBytes) {
    // Hashes (MurmurHash2, seed 0) of the names, worked out independently.
    const uint32_t hash_start = 0x89f33553, hash_a = 0x25f31569, hash_menu = 0xa2d86f77, hash_c = 0x7f1a5b02;
    // The hashes are checked first, so a wrong hash fails here and not as a puzzling byte
    // difference further down.
    ASSERT_EQ(zv::murmur2("START"), hash_start);
    ASSERT_EQ(zv::murmur2("A"), hash_a);
    ASSERT_EQ(zv::murmur2("menu_2"), hash_menu);
    ASSERT_EQ(zv::murmur2("C"), hash_c);

    // The fields follow the order the record lambda writes them: name, instruction index, script
    // number, then the block and loop bytes.
    std::vector<zv::tables::LabelDef> labels = {
        {"START", 0, 1, 0, 0}, {"A", 7, 1, 1, 2}, {"menu_2", 3, 2, 0, 0}, {"C", 65536, 3, 0, 1}};
    std::vector<size_t> order;
    // Order receives, for each record as written, the index of its label in the input, so callers
    // can match records back to their labels.
    Bytes table = zv::tables::write_label_table(labels, &order);

    // Sorted by hash: A (0x25…), C (0x7f…), START (0x89…), menu_2 (0xa2…).
    EXPECT_EQ(order, (std::vector<size_t>{1, 3, 0, 2}));
    // Header: signature, the label count 4, then 256 u32 entries. Entry b is the index of the
    // first record whose hash has a top byte of at least b; b = 0x26 gives 1 because only A (0x25)
    // lies below it, and every b past 0xa2 gives 4, the count.
    Bytes expected = kSignature;
    le32(expected, 4);
    for (uint32_t b = 0; b < 256; ++b)
        le32(expected, b <= 0x25 ? 0 : b <= 0x7f ? 1 : b <= 0x89 ? 2 : b <= 0xa2 ? 3 : 4);
    // A record: one byte of name length, the name with no terminator, the hash, the instruction
    // index, the script as a little-endian u16, then the block and loop bytes.
    auto record = [&](const std::string& name, uint32_t hash, uint32_t index, uint16_t script, uint8_t block,
                      uint8_t loop) {
        expected.push_back(uint8_t(name.size()));
        expected.insert(expected.end(), name.begin(), name.end());
        le32(expected, hash);
        le32(expected, index);
        expected.push_back(uint8_t(script));
        expected.push_back(uint8_t(script >> 8));
        expected.push_back(block);
        expected.push_back(loop);
    };
    // Records follow in hash order, not in the order the labels were given.
    record("A", hash_a, 7, 1, 1, 2);
    record("C", hash_c, 65536, 3, 0, 1);
    record("START", hash_start, 0, 1, 0, 0);
    record("menu_2", hash_menu, 3, 2, 0, 0);
    EXPECT_EQ(to_hex(table), to_hex(expected));
}

// 8 bytes of signature, 4 of count and 1024 of hash index; with no labels the count and every
// index entry are zero, and no records follow.
TEST(CompilerTables, EmptyLabelTable) {
    Bytes table = zv::tables::write_label_table({});
    ASSERT_EQ(table.size(), 12u + 1024u);
    for (size_t i = 8; i < table.size(); ++i) EXPECT_EQ(table[i], 0) << i;
}

// ---- whole projects -----------------------------------------------------------------------

std::map<std::string, Bytes> compile_ok(const std::vector<zvc::SourceFile>& sources) {
    // All errors are joined into one failure message. A failed compile is only recorded, so the
    // caller still gets a map, with only the tables that were made.
    std::vector<zvc::CompiledTable> tables;
    std::vector<std::string> errors;
    int rc = zvc::compile_sources(sources, &tables, &errors);
    std::string all;
    for (const std::string& e : errors) all += e + "\n";
    EXPECT_EQ(rc, 0) << all;
    std::map<std::string, Bytes> out;
    for (zvc::CompiledTable& t : tables) out[t.name] = std::move(t.bytes);
    return out;
}

// Every game needs *SYSTEM_START; tests about other things end their sources with this.
const std::string kStart = "*SYSTEM_START\nEND\n";

// A failed compile must hand back no tables at all, not a partial set.
std::vector<std::string> compile_errors(const std::vector<zvc::SourceFile>& sources) {
    std::vector<zvc::CompiledTable> tables;
    std::vector<std::string> errors;
    EXPECT_NE(zvc::compile_sources(sources, &tables, &errors), 0);
    EXPECT_TRUE(tables.empty());
    return errors;
}

// A 12-byte argument record: the argument id, an unused byte, the kind, the assignment operator,
// then a u32 length and a u32 offset into the data section.
struct DecodedArg {
    uint8_t id, unused, kind, op;
    uint32_t length;
    Bytes bytes;
};
// A 4-byte instruction record holds the opcode, the argument count and the extra u16; the line
// comes from the line section at the same position.
struct DecodedInstruction {
    uint8_t opcode;
    uint16_t extra;
    uint32_t line;
    std::vector<DecodedArg> args;
};

// Reads a script body the way the engine's loader does: header, then the four sections
// unscrambled with the script key.
std::vector<DecodedInstruction> decode_body(const Bytes& file) {
    // A 32-byte header: the signature, then six u32s for the instruction count, the four section
    // sizes and a reserved word.
    zv::ByteReader r(file);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), kSignature);
    r.seek(8);
    uint32_t count = r.u32(), ins_size = r.u32(), arg_size = r.u32(), data_size = r.u32(), line_size = r.u32(),
             reserved = r.u32();
    // Both the instruction and the line section hold one 4-byte entry for each instruction.
    EXPECT_EQ(ins_size, 4 * count);
    EXPECT_EQ(line_size, 4 * count);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(file.size(), 32u + ins_size + arg_size + data_size + line_size);
    // Each section is XORed with the 4-byte key, counting from the section's own first byte: the
    // sixth byte of the argument section takes key[1] wherever the section sits in the file.
    const std::array<uint8_t, 4> key = zv::script_key();
    auto section = [&](size_t start, size_t size) {
        Bytes s(file.begin() + long(start), file.begin() + long(start + size));
        for (size_t j = 0; j < s.size(); ++j) s[j] ^= key[j % 4];
        return s;
    };
    Bytes ins = section(32, ins_size), args = section(32 + ins_size, arg_size),
          data = section(32 + ins_size + arg_size, data_size),
          lines = section(32 + ins_size + arg_size + data_size, line_size);
    std::vector<DecodedInstruction> out;
    zv::ByteReader ir(ins), ar(args), lr(lines);
    for (uint32_t i = 0; i < count; ++i) {
        DecodedInstruction d;
        d.opcode = ir.u8();
        uint8_t argc = ir.u8();
        d.extra = ir.u16();
        d.line = lr.u32();
        // Argument records lie back to back in instruction order, so the remaining check after the
        // loop also shows the argument counts add up.
        for (uint8_t k = 0; k < argc; ++k) {
            DecodedArg a;
            a.id = ar.u8();
            a.unused = ar.u8();
            a.kind = ar.u8();
            a.op = ar.u8();
            uint32_t length = ar.u32(), offset = ar.u32();
            a.length = length;
            // Records of kind 0 carry a number in their length word (a jump target, a line),
            // not bytes.
            if (a.kind != 0) {
                EXPECT_LE(size_t(offset) + length, data.size());
            }
            // Bytes are copied only when the range lies in the data section, because a kind 0
            // length is a number that may point past it.
            if (size_t(offset) + length <= data.size())
                a.bytes.assign(data.begin() + offset, data.begin() + offset + length);
            d.args.push_back(std::move(a));
        }
        out.push_back(std::move(d));
    }
    EXPECT_TRUE(ir.ok() && ar.ok() && lr.ok());
    EXPECT_EQ(ar.remaining(), 0u);
    return out;
}

// A command's slot in the catalogue is its opcode; an unknown name gives a negative slot and a
// failed expectation.
int slot(const char* name) {
    int s = zv::find_command(name);
    EXPECT_GE(s, 0) << name;
    return s;
}
// The catalogue id of a named argument of the command.
int arg_id(const char* command, const char* arg) { return zv::command_catalogue()[size_t(slot(command))].arg_id(arg); }

// Five source lines yield four instructions: the declaration, the label and the blank line make
// none, and the text after ';' is dropped, since the value stays 3.
TEST(CompilerProject, BodyRoundTrip) {
    auto tables = compile_ok({{"game/main.zvs",
                               "global int n = 2\n"
                               "*SYSTEM_START\n"
                               "n += 3 ; add\n"
                               "wait ms=100, frames=n\n"
                               "\n"
                               "GOTO *SYSTEM_START\n"
                               "sys[122] = \"a\" + str(n * 1.5)\n"}});
    // The script body of the first source is zvt00001.zbn.
    ASSERT_TRUE(tables.count("zvt00001.zbn"));
    std::vector<DecodedInstruction> body = decode_body(tables["zvt00001.zbn"]);
    ASSERT_EQ(body.size(), 4u);

    // n += 3: LET with the target (operator 1) and the value.
    EXPECT_EQ(body[0].opcode, slot("LET"));
    // An assignment has no extra value in its instruction.
    EXPECT_EQ(body[0].extra, 0);
    EXPECT_EQ(body[0].line, 3u);
    ASSERT_EQ(body[0].args.size(), 2u);
    EXPECT_EQ(body[0].args[0].id, 0);
    EXPECT_EQ(body[0].args[0].kind, 1);
    EXPECT_EQ(body[0].args[0].op, 1);
    // The target n is variable 1000 (e8 03).
    EXPECT_EQ(to_hex(body[0].args[0].bytes), "48 03 00 00 e8 03");
    EXPECT_EQ(body[0].args[1].id, 1);
    EXPECT_EQ(body[0].args[1].op, 0);
    EXPECT_EQ(to_hex(body[0].args[1].bytes), "42 01 00 03");

    // Named arguments keep the order they were written in, with their catalogue ids.
    EXPECT_EQ(body[1].opcode, slot("WAIT"));
    EXPECT_EQ(body[1].line, 4u);
    ASSERT_EQ(body[1].args.size(), 2u);
    EXPECT_EQ(body[1].args[0].id, arg_id("WAIT", "ms"));
    // 100 is 0x64, small enough for a one-byte literal.
    EXPECT_EQ(to_hex(body[1].args[0].bytes), "42 01 00 64");
    EXPECT_EQ(body[1].args[1].id, arg_id("WAIT", "frames"));
    EXPECT_EQ(to_hex(body[1].args[1].bytes), "48 03 00 00 e8 03");
    for (const DecodedArg& a : body[1].args) {
        EXPECT_EQ(a.kind, 1);
        EXPECT_EQ(a.unused, 0);
    }

    // GOTO *LABEL: the label name as a text literal, id 0.
    EXPECT_EQ(body[2].opcode, slot("GOTO"));
    EXPECT_EQ(body[2].line, 6u);
    ASSERT_EQ(body[2].args.size(), 1u);
    EXPECT_EQ(body[2].args[0].id, 0);
    EXPECT_EQ(body[2].args[0].kind, 3);
    // The label name without its '*', quoted: 0x0e is 14, two quotes and the twelve letters of
    // SYSTEM_START.
    EXPECT_EQ(to_hex(body[2].args[0].bytes), to_hex(hex("4d 0e 00 22 53 59 53 54 45 4d 5f 53 54 41 52 54 22")));

    // A text system value as the target; real arithmetic in the value makes it kind 4.
    EXPECT_EQ(body[3].opcode, slot("LET"));
    EXPECT_EQ(body[3].args[0].kind, 3);
    // System value 122 (7a 00) is a text, so the target is kind 3.
    EXPECT_EQ(to_hex(body[3].args[0].bytes), "48 03 00 00 7a 00");
    EXPECT_EQ(body[3].args[1].kind, 4);
}

// The operator byte gives 0 for '=', 1 '+=', 2 '-=', 3 '*=' and 4 '/='. Positional arguments take
// ids 0 and 1 in the order written; named ones take their catalogue ids.
TEST(CompilerProject, ArgumentOperatorsAndPositions) {
    auto tables = compile_ok({{"main.zvs",
                               "*SYSTEM_START\n"
                               "WAIT 1, 2\n"
                               "WAIT 1, ms+=2\n"
                               "WAIT frames-=1, ms*=2\n"
                               "WAIT ms/=4\n"
                               "WAIT\n"}});
    std::vector<DecodedInstruction> body = decode_body(tables["zvt00001.zbn"]);
    ASSERT_EQ(body.size(), 5u);
    struct Expected {
        size_t ins, arg;
        int id;
        uint8_t op;
    };
    const Expected expected[] = {
        {0, 0, 0, 0},
        {0, 1, 1, 0},
        {1, 0, 0, 0},
        {1, 1, arg_id("WAIT", "ms"), 1},
        {2, 0, arg_id("WAIT", "frames"), 2},
        {2, 1, arg_id("WAIT", "ms"), 3},
        {3, 0, arg_id("WAIT", "ms"), 4},
    };
    // The cases name an instruction, the position of its argument, and the id and operator
    // expected there.
    for (const Expected& e : expected) {
        ASSERT_LT(e.arg, body[e.ins].args.size());
        EXPECT_EQ(body[e.ins].args[e.arg].id, e.id) << e.ins << "/" << e.arg;
        EXPECT_EQ(body[e.ins].args[e.arg].op, e.op) << e.ins << "/" << e.arg;
    }
    // WAIT with nothing after it compiles to an instruction with no arguments.
    EXPECT_TRUE(body[4].args.empty());
}

TEST(CompilerProject, AssignmentOperators) {
    std::string source = "global int v\nglobal str s\n*SYSTEM_START\n";
    const char* ops[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
    for (const char* op : ops) source += std::string("v ") + op + " 1\n";
    source += "s = \"x\"\ns += \"y\"\n";
    auto tables = compile_ok({{"main.zvs", source}});
    std::vector<DecodedInstruction> body = decode_body(tables["zvt00001.zbn"]);
    ASSERT_EQ(body.size(), 11u);
    for (uint8_t code = 0; code < 9; ++code) {
        EXPECT_EQ(body[code].args[0].op, code);
        EXPECT_EQ(body[code].line, 4u + code);
    }
    // Text takes '=' as 0 and '+=' as 1, both sides of kind 3.
    EXPECT_EQ(body[9].args[0].op, 0);
    EXPECT_EQ(body[10].args[0].op, 1);
    EXPECT_EQ(body[10].args[0].kind, 3);
    EXPECT_EQ(body[10].args[1].kind, 3);
}

// Four variables are numbered 1000 to 1003 in declaration order across both files, and the local
// count in second.zvs is a separate variable from the global one.
TEST(CompilerProject, VariablesScriptsAndLabels) {
    auto tables = compile_ok({
        {"dir/first.zvs",
         "global int count = 0x10 + 1\n"
         "global real speed[4] = -0.5\n"
         "local str name[2, 3] = \"名無し\"\n"
         "*SYSTEM_START\n"
         "count = 1\n"
         "GOSUB *helper\n"},
        {"second.zvs",
         "local int count = 7\n"  // shadows the global in this script
         "WAIT 1\n"
         "count = 2\n"
         "*helper\n"
         "RETURN\n"
         "#project_count 42\n"},
    });

    // zvt.zbn: version at offset 4, highest variable number, project count.
    Bytes expected_size = {'Z', 'V', 'B', 'I'};
    // 555 at offset 4, then 1003, the highest variable number, then 42 from #project_count in
    // second.zvs.
    le32(expected_size, 555);
    le32(expected_size, 1003);
    le32(expected_size, 42);
    EXPECT_EQ(to_hex(tables["zvt.zbn"]), to_hex(expected_size));

    // zvv.zbn: four records in declaration order.
    Bytes vars = kSignature;
    // The variable count as a little-endian u16.
    vars.insert(vars.end(), {4, 0});
    // A record: 1 for a global or 2 for a local, the declaring script (0 for a global), the
    // variable number, the type (1 int, 2 real, 3 text) and the dimension count, one u32 per
    // dimension, then the initial value; 0x11 is 0x10 + 1 folded into an 8-byte integer.
    vars.insert(vars.end(), {1, 0, 0, 0, 0xe8, 0x03, 1, 0});  // global int count
    vars.insert(vars.end(), {0x11, 0, 0, 0, 0, 0, 0, 0});
    vars.insert(vars.end(), {1, 0, 0, 0, 0xe9, 0x03, 2, 1, 4, 0, 0, 0});  // global real speed[4]
    // -0.5 as an 8-byte little-endian double.
    vars.insert(vars.end(), {0, 0, 0, 0, 0, 0, 0xe0, 0xbf});
    vars.insert(vars.end(), {2, 0, 1, 0, 0xea, 0x03, 3, 2, 2, 0, 0, 0, 3, 0, 0, 0});  // local str
    // A text's initial value is its literal token in cp932, preceded by the token length as a u16.
    Bytes init = hex("4d 08 00 22 96 bc 96 b3 82 b5 22");
    vars.insert(vars.end(), {uint8_t(init.size()), 0});
    vars.insert(vars.end(), init.begin(), init.end());
    vars.insert(vars.end(), {2, 0, 2, 0, 0xeb, 0x03, 1, 0, 7, 0, 0, 0, 0, 0, 0, 0});  // local int
    EXPECT_EQ(to_hex(tables["zvv.zbn"]), to_hex(vars));

    // zvt_list.zbn: base names, script numbers 1..C, instruction counts.
    Bytes list = kSignature;
    // Script count 2, then per script its number, the name length, the name without the dir/
    // folder, sixteen zero bytes and the instruction count: 2 for first.zvs (the assignment and
    // GOSUB), 3 for second.zvs.
    le32(list, 2);
    le32(list, 1);
    le32(list, 9);
    for (char c : std::string("first.zvs")) list.push_back(uint8_t(c));
    list.insert(list.end(), 16, 0);
    le32(list, 2);
    le32(list, 2);
    le32(list, 10);
    for (char c : std::string("second.zvs")) list.push_back(uint8_t(c));
    list.insert(list.end(), 16, 0);
    le32(list, 3);
    EXPECT_EQ(to_hex(tables["zvt_list.zbn"]), to_hex(list));

    // The local shadows the global in the second script.
    std::vector<DecodedInstruction> second = decode_body(tables["zvt00002.zbn"]);
    ASSERT_EQ(second.size(), 3u);
    // The assignment in the second script targets the local 1003 (eb 03).
    EXPECT_EQ(to_hex(second[1].args[0].bytes), "48 03 00 00 eb 03");
    std::vector<DecodedInstruction> first = decode_body(tables["zvt00001.zbn"]);
    ASSERT_EQ(first.size(), 2u);
    // The first script still writes the global 1000 (e8 03).
    EXPECT_EQ(to_hex(first[0].args[0].bytes), "48 03 00 00 e8 03");
    EXPECT_EQ(first[1].opcode, slot("GOSUB"));
    EXPECT_EQ(first[1].extra, 0);

    // zvl.zbn: each label with its script and the index of the instruction after it.
    zv::ByteReader r(tables["zvl.zbn"]);
    r.seek(8);
    ASSERT_EQ(r.u32(), 2u);
    // 1036 = 8 + 4 + 1024 skips the signature, the count and the hash index, landing on the first
    // record.
    r.seek(1036);
    std::map<std::string, std::pair<uint32_t, uint16_t>> labels;
    for (int k = 0; k < 2; ++k) {
        uint8_t len = r.u8();
        std::string name(reinterpret_cast<const char*>(r.bytes(len)), len);
        EXPECT_EQ(r.u32(), zv::murmur2(name));
        uint32_t index = r.u32();
        uint16_t script = r.u16();
        EXPECT_EQ(r.u8(), 0);
        EXPECT_EQ(r.u8(), 0);
        labels[name] = {index, script};
    }
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(labels["SYSTEM_START"], (std::pair<uint32_t, uint16_t>{0, 1}));
    // helper is instruction 2 of script 2: WAIT is 0, the assignment 1, RETURN 2.
    EXPECT_EQ(labels["helper"], (std::pair<uint32_t, uint16_t>{2, 2}));
}

// Project configuration fields in the order and at the offsets of zvcfg.zbn.
Bytes config_bytes(int32_t w, int32_t h, uint32_t show, std::vector<uint8_t> pictures, std::vector<uint8_t> sounds,
                   std::vector<int32_t> switches, const std::string& caption) {
    // Signature and eight zero bytes, then width, height and the window flag at 16, 20 and 24,
    // eight picture bytes at 28, four sound bytes at 36, eight switches, a zero word at 72, and
    // the caption with a u16 length.
    Bytes out = kSignature;
    out.insert(out.end(), 8, 0);
    le32(out, uint32_t(w));
    le32(out, uint32_t(h));
    le32(out, show);
    // Picture and sound lists are padded with zeros to their fixed slot counts.
    pictures.resize(8, 0);
    sounds.resize(4, 0);
    out.insert(out.end(), pictures.begin(), pictures.end());
    out.insert(out.end(), sounds.begin(), sounds.end());
    for (int32_t s : switches) le32(out, uint32_t(s));  // offsets 40-68
    le32(out, 0);                                       // 72
    out.push_back(uint8_t(caption.size()));
    out.push_back(uint8_t(caption.size() >> 8));
    out.insert(out.end(), caption.begin(), caption.end());
    return out;
}

// The first case has no directives, so it shows the defaults: 800 x 600, a shown window, pictures
// 1, 2, 3, 4, 6, sounds 1, 2, and a seventh switch of 1. In the second case #loose_first_dev 0
// clears that switch, and the \t escape becomes a real tab byte in the caption.
TEST(CompilerProject, ConfigurationTable) {
    struct Case {
        const char* source;
        Bytes expected;
    };
    const Case cases[] = {
        {"WAIT 1\n", config_bytes(800, 600, 1, {1, 2, 3, 4, 6}, {1, 2}, {0, 0, 0, 0, 0, 0, 1, 0}, "")},
        {"#screen 1280, 720\n"
         "#caption \"Demo\\tゲーム\"\n"
         "#show_window 0\n"
         "#probe_pictures 2, 1\n"
         "#probe_sounds 2\n"
         "#engine_thread 1\n"
         "#debug 1\n"
         "#sound_check 1\n"
         "#window_option1 -3\n"
         "#window_option2 0x20\n"
         "#loose_first_dev 0\n"
         "#loose_first_packed 1\n",
         config_bytes(1280, 720, 0, {2, 1}, {2}, {1, 1, 1, -3, 0x20, 0, 0, 1}, "Demo\t\x83\x51\x81\x5b\x83\x80")},
        // Later values win; 0 x 0 is the desktop size.
        {"#screen 640, 480\n#screen 0, 0\n#caption \"a\"\n#caption \"\"\n",
         config_bytes(0, 0, 1, {1, 2, 3, 4, 6}, {1, 2}, {0, 0, 0, 0, 0, 0, 1, 0}, "")},
    };
    for (const Case& c : cases) {
        auto tables = compile_ok({{"main.zvs", c.source + kStart}});
        EXPECT_EQ(to_hex(tables["zvcfg.zbn"]), to_hex(c.expected)) << c.source;
    }

    // The caption limit counts characters: 128 double-byte characters (256 bytes) fit.
    std::string source = "#caption \"", caption;
    // 128 hiragana characters are 256 bytes in cp932, a length written as 00 01, and still within
    // the limit counted in characters.
    for (int i = 0; i < 128; ++i) {
        source += "あ";
        caption += "\x82\xa0";
    }
    auto tables = compile_ok({{"main.zvs", source + "\"\n" + kStart}});
    EXPECT_EQ(to_hex(tables["zvcfg.zbn"]),
              to_hex(config_bytes(800, 600, 1, {1, 2, 3, 4, 6}, {1, 2}, {0, 0, 0, 0, 0, 0, 1, 0}, caption)));
}

// #keymap 3 = 200 changes one entry of the 256-byte key map; the two #message lines replace one
// default text and add a number that has none.
TEST(CompilerProject, CommandAndMessageTables) {
    auto tables = compile_ok({{"main.zvs",
                               "#message 108180 \"ラベル%sがない\\n\"\n"
                               "#message 5 \"own\"\n"
                               "#keymap 3 = 200\n" +
                                   kStart}});

    // zvc.zbn: every slot of the catalogue, then 37 texts, then the key map.
    const Bytes& zvc = tables["zvc.zbn"];
    zv::ByteReader r(zvc);
    EXPECT_EQ(Bytes(zvc.begin(), zvc.begin() + 8), kSignature);
    r.seek(8);
    // The command count sits at offset 8; the walk begins at 16, so the four bytes at 12 are not
    // read.
    ASSERT_EQ(r.u32(), uint32_t(zv::COMMAND_SLOTS));
    r.seek(16);
    // Each command: its name ending in a zero byte, a byte of argument count, then each argument's
    // name, type byte and test byte.
    for (const zv::CommandDef& c : zv::command_catalogue()) {
        EXPECT_EQ(r.cstr(), c.name);
        ASSERT_EQ(r.u8(), c.args.size()) << c.name;
        for (const zv::ArgDef& a : c.args) {
            EXPECT_EQ(r.cstr(), a.name);
            EXPECT_EQ(r.u8(), a.type);
            EXPECT_EQ(r.u8(), a.test);
        }
    }
    // 37 zero-terminated texts follow the commands; only the first two are checked word for word,
    // the rest must not be empty.
    EXPECT_EQ(r.cstr(), "No error");
    EXPECT_EQ(r.cstr(), "Operation not permitted");
    for (int i = 2; i < 37; ++i) EXPECT_FALSE(r.cstr().empty()) << i;
    // The table ends with exactly the 256-byte key map, which is the identity except where #keymap
    // changed entry 3.
    ASSERT_EQ(r.remaining(), 256u);
    for (int n = 0; n < 256; ++n) EXPECT_EQ(r.u8(), n == 3 ? 200 : n) << n;

    // zve.zbn: entries sorted by number; the project text replaces the default one.
    const Bytes& zve = tables["zve.zbn"];
    // Count at offset 8, entries from offset 16: a u32 number and a zero-terminated text, with
    // numbers strictly rising.
    zv::ByteReader m(zve);
    m.seek(8);
    uint32_t count = m.u32();
    // 256 entries at most, the limit that MessageTableLimit runs into.
    EXPECT_LE(count, 256u);
    m.seek(16);
    std::map<uint32_t, std::string> texts;
    uint32_t previous = 0;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t number = m.u32();
        if (k > 0) {
            EXPECT_GT(number, previous);
        }
        previous = number;
        texts[number] = m.cstr();
    }
    EXPECT_TRUE(m.ok());
    EXPECT_EQ(m.remaining(), 0u);
    // The \n escape became a real newline byte; %s stays as written for the engine to fill.
    EXPECT_EQ(texts[108180], "\x83\x89\x83\x78\x83\x8b%s\x82\xaa\x82\xc8\x82\xa2\n");
    EXPECT_EQ(texts[5], "own");
    // "未定義のコマンドです。" in cp932.
    EXPECT_EQ(texts[900050],
              "\x96\xa2\x92\xe8\x8b\x60\x82\xcc\x83\x52\x83\x7d"
              "\x83\x93\x83\x68\x82\xc5\x82\xb7\x81\x42");
    // Every number the script runtime and the file layer raise has a text.
    for (uint32_t n :
         {100010u, 101000u, 101010u, 101020u, 101030u, 101100u, 101110u, 101140u, 101150u, 101210u, 101220u, 101293u,
          101300u, 101400u, 101420u, 101600u, 102130u, 105000u, 107010u, 107020u, 108010u, 108120u, 108180u, 108210u,
          108230u, 160010u, 900000u, 900030u, 900050u, 900070u, 901000u, 901020u, 901030u, 104010u, 104030u, 104060u,
          104100u, 104110u, 104111u, 104120u, 104130u, 104140u, 104150u, 106010u, 900040u, 901040u})
        EXPECT_FALSE(texts[n].empty()) << n;
}

// ---- default messages -------------------------------------------------------------------------

// The printf conversions of a format, each as written ("%-08.3lld"): flags, width, precision,
// length, type. "%%" is no conversion.
std::vector<std::string> conversions(const std::string& format) {
    // Each conversion takes, after '%', flags, then a width, then '.' and a precision, then a
    // length, then one type character. "%-08.3lld" reads "-0", "8", ".3", "ll" and d; the 0 of 08
    // is taken as a flag. For "%%" the type is '%', which is not pushed, and i moves onto it so it
    // is not read again.
    std::vector<std::string> out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        size_t j = i + 1;
        auto skip = [&](const char* set) {
            while (j < format.size() && std::string(set).find(format[j]) != std::string::npos) ++j;
        };
        skip("-+ #0");
        skip("0123456789*");
        if (j < format.size() && format[j] == '.') {
            ++j;
            skip("0123456789*");
        }
        // I64 and I32 are taken as a whole; any other run of the letters hlLqjztI counts as the
        // length, so "%Id" has length I.
        if (format.compare(j, 3, "I64") == 0 || format.compare(j, 3, "I32") == 0)
            j += 3;
        else
            skip("hlLqjztI");
        if (j >= format.size()) {
            out.push_back(format.substr(i));  // cut off: kept so that it cannot match
            break;
        }
        if (format[j] != '%') out.push_back(format.substr(i, j + 1 - i));
        i = j;
    }
    return out;
}

// What the engine passes for one conversion type: s a text, n a number.
char argument_kind(const std::string& conversion) {
    // A conversion ending in anything else, such as the cut-off "%l", gives '?', so it can match
    // no entry of the argument table.
    char type = conversion.back();
    if (type == 's') return 's';
    if (std::string("diuxXocfeEgG").find(type) != std::string::npos) return 'n';
    return '?';
}

// The last case ends inside a conversion; the remainder is kept as it stands rather than lost.
TEST(CompilerMessages, ConversionParser) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"no conversions", {}},
        {"100%% done", {}},
        {"[%s] %d %lld", {"%s", "%d", "%lld"}},
        {"%-08.3lld|%+5d|% x|%#o|%.2f|%*d", {"%-08.3lld", "%+5d", "% x", "%#o", "%.2f", "%*d"}},
        {"%hhd %zu %I64d %I32x %Id %Lf", {"%hhd", "%zu", "%I64d", "%I32x", "%Id", "%Lf"}},
        {"%s%%%s", {"%s", "%s"}},
        {"\xe5\x80\xa4 %lld \xe3\x81\xa7\xe3\x81\x99", {"%lld"}},  // UTF-8 text around a conversion
        {"tail %l", {"%l"}},
    };
    for (const auto& [format, expected] : cases) EXPECT_EQ(conversions(format), expected) << format;
}

// Default texts must have unique numbers that the engine raises and be sorted by number; every
// engine number but the licence notice must have a non-empty text in both languages.
TEST(CompilerMessages, EveryErrorNumberHasTextsInBothLanguages) {
    const std::span<const zv::DefaultMessage> messages = zv::default_messages();
    std::map<uint32_t, const zv::DefaultMessage*> by_number;
    for (const zv::DefaultMessage& m : messages) {
        // Emplace reports false for a number already present, which flags a duplicate default
        // text.
        EXPECT_TRUE(by_number.emplace(m.number, &m).second) << "twice: " << m.number;
        EXPECT_TRUE(std::find(std::begin(zv::ALL_ERROR_NUMBERS), std::end(zv::ALL_ERROR_NUMBERS), m.number) !=
                    std::end(zv::ALL_ERROR_NUMBERS))
            << "not an error number of the engine: " << m.number;
    }
    EXPECT_TRUE(std::is_sorted(messages.begin(), messages.end(),
                               [](const auto& a, const auto& b) { return a.number < b.number; }));
    for (uint32_t number : zv::ALL_ERROR_NUMBERS) {
        auto it = by_number.find(number);
        if (number == zv::ERR_LICENCE_NOTICE) {  // the engine's own text
            EXPECT_EQ(it, by_number.end());
            continue;
        }
        ASSERT_NE(it, by_number.end()) << "no default text for " << number;
        ASSERT_NE(it->second->ja, nullptr);
        ASSERT_NE(it->second->en, nullptr);
        EXPECT_STRNE(it->second->ja, "") << number;
        EXPECT_STRNE(it->second->en, "") << number;
        // English texts are plain ASCII, so they reach the engine unchanged.
        for (const char* c = it->second->en; *c; ++c) EXPECT_LT(static_cast<unsigned char>(*c), 0x80u) << number;
    }
}

// Both texts of a number take the same conversions in the same order, and these fit the
// arguments the engine passes with that number (worked out from its calls: s a text, n a
// number).
TEST(CompilerMessages, ConversionsMatchAcrossLanguagesAndTheEngineArguments) {
    // The argument kinds the engine passes with each number, one letter per conversion in order;
    // "" means no conversion may appear.
    const std::map<uint32_t, std::string> arguments = {
        {100010, ""},       {100070, "s"},     {100080, "s"},    {100090, "s"},    {100091, "s"},   {100092, "s"},
        {100200, "s"},      {100220, "s"},     {100230, "s"},    {100240, "s"},    {100242, "s"},   {100243, "s"},
        {100310, "snnsnn"}, {101000, "ssnnn"}, {101010, "ssnn"}, {101020, "ssn"},  {101030, "ssn"}, {101100, "n"},
        {101110, ""},       {101140, ""},      {101150, ""},     {101210, "ssnn"}, {101220, "ssn"}, {101230, "ss"},
        {101240, "nn"},     {101250, "ss"},    {101280, "s"},    {101281, "ss"},   {101282, "ss"},  {101283, "ss"},
        {101284, "ss"},     {101291, "ss"},    {101296, "ss"},   {101297, "ss"},   {101298, "ss"},  {102040, ""},
        {101293, "ss"},     {101295, "ss"},    {101300, "sss"},  {101400, "ss"},   {101420, "s"},   {101450, "ss"},
        {101600, "ssn"},    {102000, ""},      {102030, ""},     {102130, "ss"},   {104010, "s"},   {104030, "s"},
        {104060, "s"},      {104100, "ss"},    {104110, ""},     {104111, ""},     {104120, "s"},   {104130, "n"},
        {104140, "n"},      {104150, "s"},     {105000, ""},     {106010, "s"},    {107010, ""},    {107020, ""},
        {108010, ""},       {108120, ""},      {108180, "s"},    {108200, ""},     {108210, ""},    {108220, ""},
        {108230, ""},       {120010, ""},      {120020, ""},     {120110, ""},     {120120, ""},    {160010, ""},
        {900000, ""},       {900020, ""},      {900030, ""},     {900040, "s"},    {900050, ""},    {900060, ""},
        {900070, ""},       {900080, ""},      {901000, ""},     {901020, ""},     {901030, ""},    {901040, "s"},
        {100260, "ss"},     {101310, "ss"},    {101320, "s"},    {101330, "sn"},   {105210, ""},    {102100, "s"},
        {102110, "sn"},     {102120, ""},      {102150, "s"},    {102160, "s"},    {102170, "n"},   {108050, ""},
        {108070, ""},       {108080, ""},      {108090, ""},     {108100, ""},     {100030, "s"},   {101292, "ss"},
        {110200, ""},       {101510, "s"},     {101520, "s"},    {108130, "sn"},   {108140, "ss"},  {100221, "s"},
    };
    for (const zv::DefaultMessage& m : zv::default_messages()) {
        // The conversions must match as written, so "%d" in one language and "%lld" in the other
        // fail even though both take a number.
        std::vector<std::string> ja = conversions(m.ja), en = conversions(m.en);
        EXPECT_EQ(ja, en) << m.number;
        std::string kinds;
        for (const std::string& c : ja) kinds += argument_kind(c);
        auto it = arguments.find(m.number);
        // An assertion, so a default text added without an entry here stops the test.
        ASSERT_NE(it, arguments.end()) << "work out the arguments of " << m.number;
        EXPECT_EQ(kinds, it->second) << m.number << ": " << m.ja;
    }
}

// zve.zbn as number -> text.
std::map<uint32_t, std::string> read_message_table(const Bytes& file) {
    // Reads the count and entries the same way the tables test does, without checking their order;
    // a repeated number would keep its last text.
    zv::ByteReader m(file);
    m.seek(8);
    uint32_t count = m.u32();
    m.seek(16);
    std::map<uint32_t, std::string> texts;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t number = m.u32();
        texts[number] = m.cstr();
    }
    EXPECT_TRUE(m.ok());
    EXPECT_EQ(m.remaining(), 0u);
    return texts;
}

// Reads the whole file as bytes; a missing file gives a failed expectation and no bytes.
Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    return Bytes(s.begin(), s.end());
}

// compile_files with the language of the default texts: English texts go in as they are, the
// Japanese ones in cp932; a #message line replaces a default in either language.
TEST(CompilerMessages, LanguageOptionChoosesTheTexts) {
    namespace fs = std::filesystem;
    // The folder is removed before use, so tables from an earlier run cannot pass for this one.
    fs::path root = fs::path(::testing::TempDir()) / "zvcompile_messages";
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string source = (root / "main.zvs").string();
    {
        std::ofstream out(source, std::ios::binary);
        out << "#message 108180 \"own %s\"\n" << kStart;
    }
    struct Case {
        const char* dir;
        bool set;
        zvc::MessageLanguage language;
    };
    const Case cases[] = {{"default", false, zvc::MessageLanguage::Japanese},
                          {"ja", true, zvc::MessageLanguage::Japanese},
                          {"en", true, zvc::MessageLanguage::English}};
    std::map<std::string, std::map<uint32_t, std::string>> tables;
    for (const Case& c : cases) {
        std::vector<std::string> errors;
        zvc::CompileOptions options;
        if (c.set) options.messages = c.language;
        // The default case calls the overload without options, so it shows the language used when
        // none is given: Japanese.
        int rc = c.set ? zvc::compile_files({source}, (root / c.dir).string(), &errors, options)
                       : zvc::compile_files({source}, (root / c.dir).string(), &errors);
        ASSERT_EQ(rc, 0) << (errors.empty() ? "" : errors[0]);
        tables[c.dir] = read_message_table(read_file(root / c.dir / "zvbin" / "zve.zbn"));
    }
    // "未定義のコマンドです。" and "メモリ不足です。" in cp932.
    const std::string undefined_command_ja =
        "\x96\xa2\x92\xe8\x8b\x60\x82\xcc\x83\x52\x83\x7d\x83\x93\x83\x68\x82\xc5\x82\xb7\x81\x42";
    const std::string out_of_memory_ja = "\x83\x81\x83\x82\x83\x8a\x95\x73\x91\xab\x82\xc5\x82\xb7\x81\x42";
    // With no option and with Japanese, the defaults come out in cp932, and the #message line
    // replaces 108180 in both.
    for (const char* dir : {"default", "ja"}) {
        EXPECT_EQ(tables[dir][900050], undefined_command_ja) << dir;
        EXPECT_EQ(tables[dir][100010], out_of_memory_ja) << dir;
        EXPECT_EQ(tables[dir][108180], "own %s") << dir;
    }
    std::map<uint32_t, std::string>& en = tables["en"];
    EXPECT_EQ(en[900050], "Undefined command.");
    EXPECT_EQ(en[108180], "own %s");
    // Every English default except the replaced one reaches the table unchanged.
    for (const zv::DefaultMessage& m : zv::default_messages())
        if (m.number != 108180) {
            EXPECT_EQ(en[m.number], m.en) << m.number;
        }
    // Both languages give tables with the same number of entries.
    EXPECT_EQ(en.size(), tables["ja"].size());
    fs::remove_all(root);
}

// ---- compile errors -------------------------------------------------------------------------

struct ErrorCase {
    // Sources that must fail, the FILE:LINE: the error must start with, and a part of its message.
    std::vector<zvc::SourceFile> sources;
    const char* prefix;   // "FILE:LINE:"
    const char* message;  // a part of the message
};

TEST(CompilerProject, ErrorsCarryFileAndLine) {
    // 129 one-byte characters and 129 two-byte characters both give (129), so the caption limit
    // counts characters, not bytes.
    const std::string long_caption(129, 'x');
    std::string long_kana;  // 129 double-byte characters
    for (int i = 0; i < 129; ++i) long_kana += "あ";
    // A duplicate label is reported at its second definition, naming where the first one is; GOSUB
    // is checked once for the message and once with its command name.
    const ErrorCase cases[] = {
        {{{"main.zvs", "WAIT 1\nFROBNICATE 1\n"}}, "main.zvs:2:", "unknown command 'FROBNICATE'"},
        {{{"main.zvs", "WAIT nosuch=1\n"}}, "main.zvs:1:", "no argument 'nosuch'"},
        {{{"main.zvs", "WAIT 1, 2, 3\n"}}, "main.zvs:1:", "no argument at position 3"},
        {{{"main.zvs", "WAIT frames=1, frames=2\n"}}, "main.zvs:1:", "given twice"},
        {{{"main.zvs", "WAIT frames=1, 2\n"}}, "main.zvs:1:", "positional arguments must come before"},
        {{{"main.zvs", "WAIT frames%=1\n"}}, "main.zvs:1:", "an argument takes"},
        {{{"main.zvs", "WAIT \"1\"\n"}}, "main.zvs:1:", "takes a number, not a text"},
        {{{"main.zvs", "GOTO label=1\n"}}, "main.zvs:1:", "takes a text, not a number"},
        {{{"main.zvs", "*A\nWAIT 1\n\nGOTO *NOWHERE\n"}}, "main.zvs:4:", "unknown label *NOWHERE"},
        {{{"main.zvs", "*A\nGOTO label=\"B\"\n"}}, "main.zvs:2:", "unknown label *B"},
        {{{"main.zvs", "GOSUB\n"}}, "main.zvs:1:", "needs a label"},
        {{{"main.zvs", "global str s\ns = \"a\" + 1\n"}}, "main.zvs:2:", "text and number mixed"},
        {{{"main.zvs", "global int n\nn = \"a\"\n"}}, "main.zvs:2:", "text and number mixed"},
        {{{"main.zvs", "global str s\ns -= \"a\"\n"}}, "main.zvs:2:", "appended with '+='"},
        {{{"main.zvs", "global int n[2]\nn[] += 1\n"}}, "main.zvs:2:", "whole variable"},
        {{{"main.zvs", "undeclared = 1\n"}}, "main.zvs:1:", "unknown variable 'undeclared'"},
        {{{"a.zvs", "*START\nWAIT 1\n"}, {"b.zvs", "WAIT 1\n\n*START\nWAIT 2\n"}},
         "b.zvs:3:",
         "duplicate label *START (first defined at a.zvs:1)"},
        {{{"main.zvs", "WAIT 1\n*END_OF_FILE\n"}}, "main.zvs:2:", "not followed by an instruction"},
        {{{"main.zvs", "#caption \"" + long_caption + "\"\n"}}, "main.zvs:1:", "longer than 128 characters (129)"},
        {{{"main.zvs", "#caption \"" + long_kana + "\"\n"}}, "main.zvs:1:", "longer than 128 characters (129)"},
        {{{"main.zvs", "#caption \"😀\"\n"}}, "main.zvs:1:", "cannot be written in cp932"},
        {{{"main.zvs", "#screen 100, 600\n"}}, "main.zvs:1:", "the screen must be"},
        {{{"main.zvs", "#engine_thread 2\n"}}, "main.zvs:1:", "must be 0-1"},
        {{{"main.zvs", "#probe_sounds 1, 2, 1\n"}}, "main.zvs:1:", "at most 2 values"},
        {{{"main.zvs", "#nosuch 1\n"}}, "main.zvs:1:", "unknown directive #nosuch"},
        {{{"main.zvs", "global int big[2000, 2001]\n"}}, "main.zvs:1:", "more than 4000000 elements"},
        {{{"main.zvs", "global int x\nlocal int x\nglobal real x\n"}}, "main.zvs:3:", "already declared"},
        {{{"main.zvs", "global int x = y\n"}}, "main.zvs:1:", "only constants"},
        {{{"main.zvs", "global int sys\n"}}, "main.zvs:1:", "reserved word"},
        {{{"main.zvs", "global int n = \"a\"\n"}}, "main.zvs:1:", "needs a number"},
        {{{"main.zvs", "GOSUB\n"}}, "main.zvs:1:", "GOSUB needs a label"},
        {{{"main.zvs", "*s\nRETURN 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17\n"}},
         "main.zvs:2:",
         "at most 16 values"},
        {{{"main.zvs", "LOOP 3\nENDIF\n"}}, "main.zvs:2:", "ENDIF without IF (a LOOP is open)"},
        {{{"main.zvs", "BREAK\n"}}, "main.zvs:1:", "BREAK outside a LOOP"},
        {{{"main.zvs", "> {1.5 * 2}{str(1.5)}\n"}}, "main.zvs:1:", "real arithmetic cannot stand in message text"},
        {{{"main.zvs", "\n\nIF 1\n"}}, "main.zvs:3:", "IF without ENDIF"},
        {{{"main.zvs", "WAIT 1\nENDIF\n"}}, "main.zvs:2:", "ENDIF without IF"},
        {{{"main.zvs", "IF 1\nELSE\nELSE IF 2\nENDIF\n"}}, "main.zvs:3:", "ELSE after the ELSE"},
        {{{"main.zvs", "IF \"a\"\nENDIF\n"}}, "main.zvs:1:", "condition must be a number"},
        {{{"main.zvs", "WAIT 1 2\n"}}, "main.zvs:1:", "unexpected '2'"},
    };
    // A case passes when any one of the errors starts with the prefix and holds the message; other
    // errors may come with it.
    for (const ErrorCase& c : cases) {
        std::vector<std::string> errors = compile_errors(c.sources);
        ASSERT_FALSE(errors.empty()) << c.prefix << " " << c.message;
        bool found = false;
        for (const std::string& e : errors)
            found = found || (e.rfind(c.prefix, 0) == 0 && e.find(c.message) != std::string::npos);
        std::string all;
        for (const std::string& e : errors) all += e + "\n";
        EXPECT_TRUE(found) << "wanted " << c.prefix << " ... " << c.message << "\ngot:\n" << all;
    }
}

// A misspelt command, argument, label or variable names the likely one, and a literal argument
// the engine's range test would refuse is an error with the range before the game runs.
TEST(CompilerProject, SuggestionsAndLiteralRanges) {
    // Here each source gives exactly one error, matched as a whole.
    struct Case {
        std::string source;
        const char* error;  // the whole error
    };
    const Case cases[] = {
        {"WAITT frames=1\n", "main.zvs:1: unknown command 'WAITT' (did you mean WAIT?)"},
        {"wiat frames=1\n", "main.zvs:1: unknown command 'wiat' (did you mean WAIT?)"},
        {"WAIT frmaes=1\n", "main.zvs:1: WAIT has no argument 'frmaes' (did you mean frames?)"},
        {"FROBNICATE 1\n", "main.zvs:1: unknown command 'FROBNICATE'"},
        {"*TITLE_MENU\nWAIT 1\nGOTO *TITLE_MEUN\n",
         "main.zvs:3: unknown label *TITLE_MEUN (did you mean *TITLE_MENU?)"},
        {"global int answer\nanswre = 1\n", "main.zvs:2: unknown variable 'answre' (did you mean answer?)"},
        {"global int answer\nzzz = 1\n", "main.zvs:2: unknown variable 'zzz'"},
        {"LAYER \"a\", opacity=300\n", "main.zvs:1: argument 'opacity' of LAYER must be 0 to 256, not 300"},
        {"LAYER \"a\", opacity=-1\n", "main.zvs:1: argument 'opacity' of LAYER must be 0 to 256, not -1"},
        {"#screen 9000, 600\n",
         "main.zvs:1: the screen must be 128-8192 wide and 16-8192 high (or 0, 0 for the "
         "desktop's size), not 9000, 600"},
    };
    for (const Case& c : cases) {
        // start.zvs supplies *SYSTEM_START, so its absence does not add a second error.
        const std::vector<std::string> errors = compile_errors({{"main.zvs", c.source}, {"start.zvs", kStart}});
        ASSERT_EQ(errors.size(), 1u) << c.source;
        EXPECT_EQ(errors[0], c.error) << c.source;
    }
    // In range, or computed: left to the run.
    std::vector<zvc::CompiledTable> tables;
    std::vector<std::string> errors;
    // 256 is still in range, and opacity=n+300 is computed, so neither is checked at compile time.
    EXPECT_EQ(
        zvc::compile_sources({{"main.zvs", "global int n\nLAYER \"a\", opacity=256\nLAYER \"a\", opacity=n+300\n"},
                              {"start.zvs", kStart}},
                             &tables, &errors),
        0)
        << (errors.empty() ? "" : errors[0]);
}

TEST(CompilerProject, ReportsEveryErrorInOrder) {
    std::vector<std::string> errors = compile_errors({{"main.zvs",
                                                       "GOTO *MISSING\n"
                                                       "NOPE\n"
                                                       "WAIT 1\n"
                                                       "#screen 1, 1\n"},
                                                      {"start.zvs", kStart}});
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].rfind("main.zvs:1: unknown label *MISSING", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1].rfind("main.zvs:2: unknown command", 0), 0u) << errors[1];
    EXPECT_EQ(errors[2].rfind("main.zvs:4:", 0), 0u) << errors[2];
}

// Common mistakes give one error that says what was meant, and nothing after it: a block whose
// opening or closing line is wrong still opens or closes.
TEST(CompilerProject, MistakesGiveOneClearError) {
    // Exactly one error must come back, word for word, so an error that follows from the first
    // mistake fails the test.
    struct Case {
        std::vector<zvc::SourceFile> sources;
        const char* error;  // the whole error
    };
    const Case cases[] = {
        {{{"main.zvs", "global int a\n*SYSTEM_START\nIF a = 1\n    WAIT 1\nENDIF\n"}},
         "main.zvs:3: '=' in the condition of IF: write '==' to compare"},
        {{{"main.zvs", "global int a\n*SYSTEM_START\nIF a == 1\n    WAIT 1\nELSE IF a = 2\n    WAIT 2\nENDIF\n"}},
         "main.zvs:5: '=' in the condition of ELSE IF: write '==' to compare"},
        // The '=' is the mistake reported, even when the names are wrong too.
        {{{"main.zvs", "*SYSTEM_START\nIF 1\nELSEIF b=2\nENDIF\n"}},
         "main.zvs:3: '=' in the condition of ELSEIF: write '==' to compare"},
        {{{"main.zvs", "*SYSTEM_START\nLOOP 2\n    IF sys[48] = 2\n        BREAK\n    ENDIF\nLOOPEND\n"}},
         "main.zvs:3: '=' in the condition of IF: write '==' to compare"},
        {{{"main.zvs", "*SYSTEM_START\nIF 1\n    WAIT 1\nEND IF\n"}},
         "main.zvs:4: 'END IF' is likely meant as ENDIF (block closers are one word)"},
        {{{"main.zvs", "*SYSTEM_START\nLOOP 3\n    WAIT 1\nEnd Loop\n"}},
         "main.zvs:4: 'End Loop' is likely meant as ENDLOOP (block closers are one word)"},
        {{{"main.zvs", "*SYSTEM_START\nLOOP 3\n    WAIT 1\nLOOP END\n"}},
         "main.zvs:4: 'LOOP END' is likely meant as LOOPEND (block closers are one word)"},
        // The split closer closes the innermost block, so the LOOPEND after it still matches.
        {{{"main.zvs", "*SYSTEM_START\nLOOP 2\n    IF 1\n        WAIT 1\n    END IF\nLOOPEND\n"}},
         "main.zvs:5: 'END IF' is likely meant as ENDIF (block closers are one word)"},
        {{{"main.zvs", "*SYSTEM_START\nWAIT 1\nEND IF\n"}},
         "main.zvs:3: 'END IF' is likely meant as ENDIF (block closers are one word)"},
        {{{"main.zvs", "*SYSTEM_START\nIF\n    WAIT 1\nENDIF\n"}}, "main.zvs:2: IF needs a condition"},
        {{{"main.zvs", "*SYSTEM_START\nLOOP \"a\"\n    WAIT 1\nLOOPEND\n"}},
         "main.zvs:2: a loop count must be a number"},
        {{{"main.zvs", "*SYSTEM_START\nIF 1\n    WAIT 1\nENDIF 1\n"}}, "main.zvs:4: unexpected '1' after ENDIF"},
        // A game without *SYSTEM_START: reported at the first line of the first source.
        {{{"main.zvs", "global int a\nWAIT 1\n"}},
         "main.zvs:1: no *SYSTEM_START label: the engine starts the game there"},
        {{{"a.zvs", "*go\nWAIT 1\n"}, {"b.zvs", "\n*start\nWAIT 2\n"}},
         "a.zvs:1: no *SYSTEM_START label: the engine starts the game there"},
        {{{"a.zvs", "WAIT 1\n"}, {"b.zvs", "\n*System_Start\nWAIT 2\n"}},
         "a.zvs:1: no *SYSTEM_START label: the engine starts the game there (*System_Start at b.zvs:2 differs in "
         "case; labels are case-sensitive)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> errors = compile_errors(c.sources);
        std::string all;
        for (const std::string& e : errors) all += e + "\n";
        EXPECT_EQ(errors, std::vector<std::string>{c.error}) << all;
    }
}

// The forms those mistakes stand for compile, and so do words that only look like them.
TEST(CompilerProject, CorrectBlocksStillCompile) {
    // END is declared as a variable in first.zvs, so LOOP END in second.zvs is a loop that runs
    // END times, not a misspelt closer, and both ELSE IF and ELSEIF are accepted.
    auto tables = compile_ok({{"first.zvs",
                               "global int a\n"
                               "global int END = 2\n"
                               "WAIT 1\n"},
                              {"second.zvs",
                               "*SYSTEM_START\n"
                               "IF a == 1\n"
                               "    WAIT 1\n"
                               "ELSE IF a == 2\n"
                               "    WAIT 2\n"
                               "ELSEIF a != 3\n"
                               "    WAIT 3\n"
                               "ENDIF\n"
                               "LOOP END\n"  // END is a variable here: a loop of END turns
                               "    WAIT 4\n"
                               "ENDLOOP\n"
                               "LOOP 2\n"
                               "LOOPEND\n"
                               "END\n"}});
    std::vector<DecodedInstruction> body = decode_body(tables["zvt00002.zbn"]);
    std::vector<int> opcodes;
    for (const DecodedInstruction& d : body) opcodes.push_back(d.opcode);
    // Each ELSE IF and ELSEIF compiles to an ELSEJUMP followed by an ELSE.
    const std::vector<int> expected = {slot("IF"),    slot("WAIT"),     slot("ELSEJUMP"), slot("ELSE"),
                                       slot("WAIT"),  slot("ELSEJUMP"), slot("ELSE"),     slot("WAIT"),
                                       slot("ENDIF"), slot("LOOP"),     slot("WAIT"),     slot("LOOPEND"),
                                       slot("LOOP"),  slot("LOOPEND"),  slot("END")};
    ASSERT_EQ(opcodes, expected);
    // IF: else target the first ELSE (3), end target the ENDIF (8); each ELSE IF: its next
    // target. The loop count of "LOOP END" is the variable END (1001), its end the LOOPEND.
    EXPECT_EQ(body[0].args[1].length, 3u);
    EXPECT_EQ(body[0].args[2].length, 8u);
    EXPECT_EQ(body[3].args[1].length, 6u);
    EXPECT_EQ(body[6].args[1].length, 0u);  // no branch after the last one
    EXPECT_EQ(to_hex(body[9].args[0].bytes), "48 03 00 00 e9 03");
    EXPECT_EQ(body[9].args[1].length, 11u);
}

TEST(CompilerProject, MessageTableLimit) {
    std::string source;
    for (int n = 0; n < 256; ++n) source += "#message " + std::to_string(n) + " \"m\"\n";
    std::vector<std::string> errors = compile_errors({{"main.zvs", source}, {"start.zvs", kStart}});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("main.zvs:256: more than 256 messages", 0), 0u) << errors[0];
}

// Two sources give zvt00001.zbn and zvt00002.zbn besides the seven shared tables, all under zvbin/
// in the output folder.
TEST(CompilerProject, WritesTheTableFiles) {
    std::string dir = ::testing::TempDir() + "zvcompile_out";
    std::vector<std::string> errors;
    ASSERT_EQ(zvc::compile_project({{"one.zvs", "*SYSTEM_START\nEND\n"}, {"two.zvs", "END\n"}}, dir, &errors), 0);
    for (const char* name : {"zve.zbn", "zvc.zbn", "zvt.zbn", "zvt_list.zbn", "zvv.zbn", "zvl.zbn", "zvcfg.zbn",
                             "zvt00001.zbn", "zvt00002.zbn"}) {
        std::FILE* f = std::fopen((dir + "/zvbin/" + name).c_str(), "rb");
        EXPECT_NE(f, nullptr) << name;
        if (f) std::fclose(f);
    }
}

}  // namespace
