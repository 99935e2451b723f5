// The engine's error numbers. Each names a message: a built-in text (core/errors.cpp) or the
// project's message table, whose default texts the compiler writes.
#pragma once
#include <cstdint>

namespace zv {

// Every error number the engine raises, as X(NAME, number).
#define ZV_ERROR_NUMBERS(X)                     \
    X(ERR_LICENCE_NOTICE, 100000)               \
    X(ERR_OUT_OF_MEMORY, 100010)                \
    X(ERR_NOT_A_SOUND_FILE, 100030)             \
    X(ERR_BMP_NOT_BMP, 100070)                  \
    X(ERR_BMP_BAD_OFFSET, 100080)               \
    X(ERR_BMP_COMPRESSED_PALETTE, 100090)       \
    X(ERR_PICTURE_TOO_LARGE, 100091)            \
    X(ERR_BMP_TOP_DOWN, 100092)                 \
    X(ERR_PICTURE_DAMAGED, 100200)              \
    X(ERR_PSD_UNSUPPORTED, 100220)              \
    X(ERR_PICTURE_FORMAT_UNKNOWN, 100221)       \
    X(ERR_LAYER_PATH_MISSING, 100230)           \
    X(ERR_NEW_LAYER_NEEDS_NUMBER, 100240)       \
    X(ERR_SPACE_IN_LAYER_NAME, 100242)          \
    X(ERR_RESIZE_NEEDS_BOTH_SIDES, 100243)      \
    X(ERR_MENU_ITEM_NEEDS_CAPTION, 100260)      \
    X(ERR_MASK_SIZE_MISMATCH, 100310)           \
    X(ERR_ARG_OUT_OF_RANGE, 101000)             \
    X(ERR_ARG_TOO_SMALL, 101010)                \
    X(ERR_ARG_NOT_A_COLOUR, 101020)             \
    X(ERR_ARG_NOT_AN_RGB_COLOUR, 101030)        \
    X(ERR_VARIABLE_TOO_LARGE, 101100)           \
    X(ERR_VARIABLE_WITHOUT_ELEMENTS, 101110)    \
    X(ERR_RESULT_TYPE_MISMATCH, 101140)         \
    X(ERR_READ_ONLY_SYSTEM_VALUE, 101150)       \
    X(ERR_ARG_TOO_LARGE, 101210)                \
    X(ERR_ARG_NEGATIVE, 101220)                 \
    X(ERR_LAYER_NOT_CREATED, 101230)            \
    X(ERR_FONT_NUMBER_TOO_LARGE, 101240)        \
    X(ERR_LAYER_NOT_FOUND, 101250)              \
    X(ERR_ARG_NOT_FOR_CANVAS, 101280)           \
    X(ERR_SWAP_WITH_RECTANGLE, 101281)          \
    X(ERR_ROTATE_WITH_RECTANGLE, 101282)        \
    X(ERR_MOSAIC_WITH_RECTANGLE, 101283)        \
    X(ERR_SCATTER_WITH_RECTANGLE, 101284)       \
    X(ERR_DESTINATION_IS_CANVAS, 101291)        \
    X(ERR_SOUND_GROUP_MISSING, 101292)          \
    X(ERR_BAD_TASK_NAME, 101293)                \
    X(ERR_ARG_MISSING, 101295)                  \
    X(ERR_COPY_NEEDS_DESTINATION, 101296)       \
    X(ERR_SWAP_NEEDS_DESTINATION, 101297)       \
    X(ERR_MERGE_NEEDS_DESTINATION, 101298)      \
    X(ERR_BLOCK_MISPLACED, 101300)              \
    X(ERR_NOT_FOR_THIS_WINDOW, 101310)          \
    X(ERR_WINDOW_NEEDS_TITLE, 101320)           \
    X(ERR_WINDOW_NOT_FOUND, 101330)             \
    X(ERR_TASK_NOT_FOUND, 101400)               \
    X(ERR_CANNOT_END_SYSTEM_TASK, 101420)       \
    X(ERR_EMPTY_TEXT_ARG, 101450)               \
    X(ERR_MOVIE_WITHOUT_PATH, 101510)           \
    X(ERR_MOVIE_DAMAGED, 101520)                \
    X(ERR_NESTING_TOO_DEEP, 101600)             \
    X(ERR_MESSAGE_TOO_LONG, 102000)             \
    X(ERR_EMBEDDED_VALUE_TOO_LONG, 102030)      \
    X(ERR_FONT_NOT_CREATED, 102040)             \
    X(ERR_SAVE_FILE_UNOPENED, 102100)           \
    X(ERR_SAVE_NO_RECORD, 102110)               \
    X(ERR_SAVED_TYPE_MISMATCH, 102120)          \
    X(ERR_SCRIPT_NOT_LISTED, 102130)            \
    X(ERR_SAVE_NAME_HAS_SLASH, 102150)          \
    X(ERR_SAVE_NAME_TOO_LONG, 102160)           \
    X(ERR_SAVE_ALREADY_PENDING, 102170)         \
    X(ERR_FILE_UNREADABLE, 104010)              \
    X(ERR_FILE_NO_MEMORY, 104030)               \
    X(ERR_FILE_NOT_FOUND, 104060)               \
    X(ERR_PACK_ENTRY_DAMAGED, 104100)           \
    X(ERR_TOO_MANY_FOLDERS, 104110)             \
    X(ERR_FOLDERS_TOO_DEEP, 104111)             \
    X(ERR_PACK_VERSION, 104120)                 \
    X(ERR_TOO_MANY_PACKS, 104130)               \
    X(ERR_TOO_MANY_PACK_ENTRIES, 104140)        \
    X(ERR_PACK_ENTRY_DUPLICATED, 104150)        \
    X(ERR_VARIABLE_TABLE_VERSION, 105000)       \
    X(ERR_DISPLAY_MODE_CHANGE, 105210)          \
    X(ERR_UNPACK_NO_MEMORY, 106010)             \
    X(ERR_SUBSCRIPT_OUT_OF_RANGE, 107010)       \
    X(ERR_SUBSCRIPT_COUNT, 107020)              \
    X(ERR_UNDEFINED_VARIABLE, 108010)           \
    X(ERR_PICTURE_RECORD_WITHOUT_LAYER, 108050) \
    X(ERR_SAVED_VARIABLE_TOO_LARGE, 108070)     \
    X(ERR_SAVED_DIMENSIONS, 108080)             \
    X(ERR_SAVED_SIZES, 108090)                  \
    X(ERR_VARIABLE_RECORD_INTO_LAYER, 108100)   \
    X(ERR_LOOPEND_WITHOUT_LOOP, 108120)         \
    X(ERR_SAVE_DAMAGED, 108130)                 \
    X(ERR_DAMAGED_SAVE_REPLACED, 108140)        \
    X(ERR_LABEL_NOT_FOUND, 108180)              \
    X(ERR_NO_CONVERSION, 108200)                \
    X(ERR_NOT_A_NUMBER, 108210)                 \
    X(ERR_NOT_A_TEXT_VARIABLE, 108220)          \
    X(ERR_REFERENCE_TYPE, 108230)               \
    X(ERR_SOUND_QUEUE_FULL, 110200)             \
    X(ERR_SUBSTR_START, 120010)                 \
    X(ERR_SUBSTR_LENGTH, 120020)                \
    X(ERR_DELETE_START, 120110)                 \
    X(ERR_DELETE_LENGTH, 120120)                \
    X(ERR_TEXT_WHERE_NUMBER, 160010)            \
    X(ERR_BAD_TASK_STATE, 900000)               \
    X(ERR_EMPTY_LAYER_NAME, 900020)             \
    X(ERR_BAD_EXPRESSION, 900030)               \
    X(ERR_UNPACK_BUFFER, 900040)                \
    X(ERR_UNKNOWN_COMMAND, 900050)              \
    X(ERR_RAN_OFF_SCRIPT_END, 900060)           \
    X(ERR_VARIABLE_NUMBER_TOO_HIGH, 900070)     \
    X(ERR_NODE_FULL, 900080)                    \
    X(ERR_CAPTION_TOO_LONG, 901000)             \
    X(ERR_SETTING_OUT_OF_RANGE, 901020)         \
    X(ERR_SCRIPT_NUMBER_TOO_HIGH, 901030)       \
    X(ERR_PACK_UNOPENABLE, 901040)

// Each constant takes its number from ZV_ERROR_NUMBERS, so ERR_CAPTION_TOO_LONG is 901000 and
// ERR_SETTING_OUT_OF_RANGE is 901020, the two numbers parse_project_config reports. The underlying
// type is uint32_t, the type the error functions and message_text take, so a constant passes as a
// number without a cast.
enum ErrorNumber : uint32_t {
// Turns each X(NAME, number) entry into "NAME = number,"; the comma left after the last entry is
// allowed in an enum.
#define ZV_ERROR_ENUM(name, number) name = number,
    // Expanding this one list both here and in ALL_ERROR_NUMBERS keeps the names and the array in
    // the same count and order, so adding an entry to ZV_ERROR_NUMBERS adds both. The array stays
    // ascending only while new entries are placed in numeric order in the list.
    ZV_ERROR_NUMBERS(ZV_ERROR_ENUM)
#undef ZV_ERROR_ENUM
};

// The numbers of the list above, in its order (ascending).
inline constexpr uint32_t ALL_ERROR_NUMBERS[] = {
#define ZV_ERROR_VALUE(name, number) number,
    ZV_ERROR_NUMBERS(ZV_ERROR_VALUE)
#undef ZV_ERROR_VALUE
};

}  // namespace zv
