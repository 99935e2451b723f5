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

// The range tests of numeric arguments, by the number zvc.zbn stores. RANGE_lo_hi accepts lo..hi
// (on the value's low 32 bits); the others:
//   RANGE_ANY             everything
//   RANGE_AT_LEAST_0/1    v >= 0, v >= 1 (the whole value)
//   RANGE_COLOUR_OR_NONE  -1 or a colour 0..0xFFFFFF; RANGE_COLOUR a colour
//   RANGE_PICTURE_X/Y     0 .. the main picture's width/height - 1
//   RANGE_0_3_SPLIT       0..3 on the whole value, a negative value and one above 3 reported apart
enum RangeTest : uint8_t {
    RANGE_ANY = 0,
    RANGE_AT_LEAST_0 = 1,
    RANGE_AT_LEAST_1 = 2,
    RANGE_0_1 = 3,
    RANGE_0_2 = 4,
    RANGE_0_3 = 5,
    RANGE_1_3 = 6,
    RANGE_0_4 = 7,
    RANGE_0_8 = 8,
    RANGE_1_8 = 9,
    RANGE_0_15 = 10,
    RANGE_0_18 = 11,
    RANGE_0_256 = 12,
    RANGE_1_256 = 13,
    RANGE_0_512 = 14,
    RANGE_0_1024 = 15,
    RANGE_1_1024 = 16,
    RANGE_128_1024 = 17,
    RANGE_0_2048 = 18,
    RANGE_1_2048 = 19,
    RANGE_0_8192 = 20,
    RANGE_1_8192 = 21,
    RANGE_16_8192 = 22,
    RANGE_128_8192 = 23,
    RANGE_COLOUR_OR_NONE = 24,
    RANGE_COLOUR = 25,
    RANGE_PICTURE_X = 26,
    RANGE_PICTURE_Y = 27,
    RANGE_0_3_SPLIT = 28,
    RANGE_TEST_COUNT
};

// The bounds of the RANGE_lo_hi tests (index = test; the others hold {0, 0}).
struct RangeSpan {
    int64_t lo, hi;
};
inline constexpr RangeSpan RANGE_SPANS[RANGE_128_8192 + 1] = {
    {0, 0},    {0, 0},      {0, 0},    {0, 1},    {0, 2},    {0, 3},    {1, 3},     {0, 4},
    {0, 8},    {1, 8},      {0, 15},   {0, 18},   {0, 256},  {1, 256},  {0, 512},   {0, 1024},
    {1, 1024}, {128, 1024}, {0, 2048}, {1, 2048}, {0, 8192}, {1, 8192}, {16, 8192}, {128, 8192},
};

// Whether value v passes range test `test` as the argument fetch checks it, and the range the test
// allows (*span). Spans and the picture tests look at the low 32 bits only, as the fetch always
// has; `picture_extent` is the picture's width (RANGE_PICTURE_X) or height (RANGE_PICTURE_Y).
inline bool passes_range_test(int test, int64_t v, int64_t picture_extent, RangeSpan* span) {
    const uint32_t low = uint32_t(uint64_t(v));
    switch (test) {
        case RANGE_AT_LEAST_0:
        case RANGE_AT_LEAST_1: *span = {test == RANGE_AT_LEAST_0 ? 0 : 1, INT64_MAX}; return v >= span->lo;
        case RANGE_COLOUR_OR_NONE: *span = {-1, 0xFFFFFF}; return uint32_t(low + 1u) <= 0x1000000u;
        case RANGE_COLOUR: *span = {0, 0xFFFFFF}; return low <= 0xFFFFFFu;
        case RANGE_PICTURE_X:
        case RANGE_PICTURE_Y: *span = {0, picture_extent - 1}; return int64_t(low) <= span->hi;
        case RANGE_0_3_SPLIT: *span = {0, 3}; return v >= 0 && v <= 3;
        default:
            if (test < RANGE_0_1 || test > RANGE_128_8192) {
                *span = {INT64_MIN, INT64_MAX};
                return true;
            }
            *span = RANGE_SPANS[test];
            return uint32_t(low - uint32_t(span->lo)) <= uint32_t(span->hi - span->lo);
    }
}

}  // namespace zv
