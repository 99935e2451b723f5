/*
 * Maps input value numbers to cursor positions, key-table hold and press counters, the last key
 * and click codes and key entry numbers, both for reading and for assignment. key_value sorts a
 * number into one of three fields and a key-table entry, either taken from the subscript or found
 * through g_tables.keymap or the joystick helpers. input_value and assign_input_value first handle
 * the cursor values and the last codes themselves, then fall back on key_value, reading or writing
 * g_input.
 */
#include "script/input_values.h"

#include "core/input.h"
#include "formats/arithmetic.h"
#include "script/tables.h"

namespace zv {

namespace {

// Which counter or number a value reads, and from which entry (-1: none, the value reads 0).
enum class Field { Hold, Presses, Entry };
// key is a key-table index, or -1 when nothing in the table is named. field picks the hold
// counter, the press counter, or (Entry) the index itself as the value.
struct KeyValue {
    Field field;
    int key;
};

// The key-table entry an input value names, or false when num is not one of them.
bool key_value(uint32_t num, int64_t index, KeyValue* kv) {
    const auto& map = g_tables.keymap;
    // Only 144 takes its entry straight from the subscript, from 1 up to KEY_TABLE_SIZE - 1. For
    // example 144[0] gets key -1 and reads 0. The other ranges subtract their base to get a key
    // map byte or a joystick direction 0..3.
    if (num == 144) {
        *kv = {Field::Hold, index >= 1 && index < KEY_TABLE_SIZE ? int(index) : -1};
    } else if (num >= 147 && num <= 275) {
        *kv = {Field::Hold, mapped_key(map, num - 147)};
    } else if (num >= 276 && num <= 279) {
        *kv = {Field::Hold, joystick_direction_key(index, int(num - 276))};
    } else if (num == 280) {
        *kv = {Field::Hold, joystick_button_key(index)};
    } else if (num >= 281 && num <= 408) {
        *kv = {Field::Presses, mapped_key(map, num - 281)};
    } else if (num >= 410 && num <= 413) {
        *kv = {Field::Presses, joystick_direction_key(index, int(num - 410))};
    } else if (num == 414) {
        *kv = {Field::Presses, joystick_button_key(index)};
    } else if (num >= 415 && num <= 542) {
        *kv = {Field::Entry, mapped_key(map, num - 415)};
    } else if (num >= 543 && num <= 546) {
        *kv = {Field::Entry, joystick_direction_key(index, int(num - 543))};
    } else if (num == 547) {
        *kv = {Field::Entry, joystick_button_key(index)};
    } else {
        // Numbers outside every range are not key values, and input_value then reports false.
        return false;
    }
    return true;
}

}  // namespace

bool input_value(uint32_t num, int64_t index, int64_t* value) {
    // num - 133 indexes WINDOW to pick the cursor. The first five numbers read x and the last five
    // read y; for example 140 gives index 7, cursor 1, y.
    if (num >= 133 && num <= 142) {
        // 133 and 134 both read the main window's x; 138 and 139 its y.
        static constexpr int WINDOW[10] = {0, 0, 1, 2, 3, 0, 0, 1, 2, 3};
        const WindowCursor& c = g_input.cursors[size_t(WINDOW[num - 133])];
        *value = num <= 137 ? c.x : c.y;
        return true;
    }
    switch (num) {
        // 143 always reads 0.
        case 143: *value = 0; return true;
        case 145: *value = g_input.last_key; return true;
        case 146: *value = g_input.last_click; return true;
        default: break;
    }
    KeyValue kv;
    if (!key_value(num, index, &kv)) return false;
    // A key of -1 reads 0 whatever the field.
    if (kv.key < 0) {
        *value = 0;
    } else if (kv.field == Field::Entry) {
        *value = kv.key;
    } else {
        // Entry values give the index itself and never touch the counters.
        const KeyTable& t = g_input.keys;
        *value = kv.field == Field::Hold ? t.hold[size_t(kv.key)] : t.presses[size_t(kv.key)];
    }
    return true;
}

int assign_input_value(uint32_t num, int64_t index, uint8_t op, int64_t operand) {
    if (num == 145 || num == 146) {
        int64_t& code = num == 145 ? g_input.last_key : g_input.last_click;
        // The last codes take any result of the operator, with no further rule.
        code = int_assign(op, code, operand);
        return 1;
    }
    KeyValue kv;
    // Cursor numbers and 143 are input values but are read-only, so they give 0. Unknown numbers
    // give -1 so the caller can try other meanings.
    if (!key_value(num, index, &kv)) return num >= 133 && num <= 143 ? 0 : -1;
    // Entry numbers are read-only.
    if (kv.field == Field::Entry) return 0;
    if (kv.key < 0) return 1;  // an element outside the table: nothing to change
    KeyTable& t = g_input.keys;
    if (kv.field == Field::Presses) {
        t.presses[size_t(kv.key)] = int_assign(op, t.presses[size_t(kv.key)], operand);
    } else {
        // Hold counters go through assign_hold (the hold rule), while press counters above store
        // the result directly.
        assign_hold(kv.key, int_assign(op, t.hold[size_t(kv.key)], operand));
    }
    return 1;
}

}  // namespace zv
