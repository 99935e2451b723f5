// Format constants shared by the engine and its tools (zvcompile, zvpack, zvsettings).
// Anything that both sides must agree on byte for byte lives here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zv {

// Title identifier compiled into the engine: its CRC-32 (most significant byte first) is the
// key that scrambles compiled script bodies.
inline constexpr std::string_view TITLE_IDENTIFIER = "ZEVRIN/1 portable engine";

// Company and game folder names of the save-folder modes 1-3: "\<company>_SaveData\<game>\save\".
inline constexpr std::string_view SAVE_COMPANY_NAME = "ZEVRIN";
inline constexpr std::string_view SAVE_GAME_NAME = "game";

// Version word of zvt.zbn.
inline constexpr uint32_t VARIABLE_TABLE_VERSION = 555;

// Number of command slots of the script machine.
inline constexpr int COMMAND_SLOTS = 121;

// Settings files beside the engine (or in the game folder).
inline constexpr std::string_view ENGINE_SETTINGS_FILE = "zvcfg.dat";
inline constexpr std::string_view SAVE_SETTINGS_FILE = "zvsfs.dat";
inline constexpr int SETTINGS_WORDS = 32;

// Compiled table names in the name normal form of the file access layer.
inline constexpr const char* TABLE_MESSAGES = "zvbin\\zve.zbn";
inline constexpr const char* TABLE_COMMANDS = "zvbin\\zvc.zbn";
inline constexpr const char* TABLE_VARSIZE = "zvbin\\zvt.zbn";
inline constexpr const char* TABLE_SCRIPTS = "zvbin\\zvt_list.zbn";
inline constexpr const char* TABLE_VARIABLES = "zvbin\\zvv.zbn";
inline constexpr const char* TABLE_LABELS = "zvbin\\zvl.zbn";
inline constexpr const char* TABLE_CONFIG = "zvbin\\zvcfg.zbn";
inline constexpr const char* TABLE_BODY_FORMAT = "zvbin\\zvt%05u.zbn";

// Signature the tools write into the uninterpreted first header bytes of every table.
inline constexpr char TABLE_SIGNATURE[8] = {'Z', 'V', 'B', 'I', 'N', '1', 0, 0};

// Expression token opcodes (postfix token stream: u8 opcode, u16 payload length, payload).
enum Token : uint8_t {
    TK_BYTE = 'B',
    TK_WORD = 'W',
    TK_INT = 'I',
    TK_LONG = 'L',
    TK_REAL = 'F',
    TK_TEXT = 'M',
    TK_VAR = 'H',
    TK_SUBSCRIPT = 'V',
    TK_CLOSE = ')',
    TK_WHOLE = 'v',
    TK_COMMA = ',',
    TK_NEG = 'R',
    TK_TOSTR = 's',
    TK_TONUM = 'i',
    TK_ADD = '+',
    TK_SUB = '-',
    TK_MUL = '*',
    TK_DIV = '/',
    TK_MOD = '%',
    TK_EQ = '=',
    TK_NE = '!',
    TK_LT = '<',
    TK_GT = '>',
    TK_LE = 'S',
    TK_GE = 'Z',
    TK_LAND = '&',
    TK_LOR = '|',
    TK_BAND = 'A',
    TK_BOR = 'O',
    TK_BXOR = '^',
};

// Evaluation kinds of an argument record.
enum EvalKind : uint8_t { EK_INT = 1, EK_REAL = 2, EK_STRING = 3, EK_STRING_REAL = 4 };

// Argument types in zvc.zbn.
enum ArgType : uint8_t { AT_NUMERIC = 0, AT_STRING = 1, AT_RAW = 2, AT_NONE = 3 };

// The bounds of the argument range tests 3..23 (index = test). Tests 1 and 2 are lower bounds
// (0, 1), 24 and 25 colours, 26 and 27 the picture's width and height, 28 the span 0..3.
struct RangeSpan {
    int64_t lo, hi;
};
inline constexpr RangeSpan RANGE_SPANS[24] = {
    {0, 0},    {0, 0},      {0, 0},    {0, 1},    {0, 2},    {0, 3},    {1, 3},     {0, 4},
    {0, 8},    {1, 8},      {0, 15},   {0, 18},   {0, 256},  {1, 256},  {0, 512},   {0, 1024},
    {1, 1024}, {128, 1024}, {0, 2048}, {1, 2048}, {0, 8192}, {1, 8192}, {16, 8192}, {128, 8192},
};

// Whether value v passes range test `test` as the argument fetch checks it, and the range the test
// allows (*span). Spans and the picture tests look at the low 32 bits only, as the fetch always
// has; `picture_extent` is the picture's width (test 26) or height (test 27).
inline bool passes_range_test(int test, int64_t v, int64_t picture_extent, RangeSpan* span) {
    const uint32_t low = uint32_t(uint64_t(v));
    switch (test) {
        case 1:
        case 2: *span = {test == 1 ? 0 : 1, INT64_MAX}; return v >= span->lo;
        case 24: *span = {-1, 0xFFFFFF}; return uint32_t(low + 1u) <= 0x1000000u;
        case 25: *span = {0, 0xFFFFFF}; return low <= 0xFFFFFFu;
        case 26:
        case 27: *span = {0, picture_extent - 1}; return int64_t(low) <= span->hi;
        case 28: *span = {0, 3}; return v >= 0 && v <= 3;
        default:
            if (test < 3 || test > 23) {
                *span = {INT64_MIN, INT64_MAX};
                return true;
            }
            *span = RANGE_SPANS[test];
            return uint32_t(low - uint32_t(span->lo)) <= uint32_t(span->hi - span->lo);
    }
}

}  // namespace zv
