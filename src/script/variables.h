// Variable slots: numbers 0-999 are system values, 1000..V user variables declared in zvv.zbn.
// Every user variable is an array (a single value has one element), stored row-major.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

enum VarType : uint8_t { VT_NONE = 0, VT_INT = 1, VT_REAL = 2, VT_TEXT = 3 };

inline constexpr int64_t MAX_ELEMENTS = 4000000;
inline constexpr int MAX_DIMENSIONS = 8;
inline constexpr uint32_t FIRST_USER_VARIABLE = 1000;

struct Variable {
    uint8_t attribute = 0;
    uint8_t type = VT_NONE;
    uint8_t dims = 0;
    int32_t size[MAX_DIMENSIONS] = {};
    int64_t count = 0;
    std::vector<int64_t> ints;
    std::vector<double> reals;
    std::vector<std::string> texts;
};

// What an evaluated argument leaves for its command: the variable, the element, and whether
// the whole variable was named.
struct VarRef {
    uint32_t num = 0;
    int64_t index = 0;
    uint8_t whole = 0;
};

extern std::vector<Variable> g_vars;  // slots 0..V

// Creates slots 0..highest, and gives the system-value slots their type bytes.
void create_variable_slots(uint32_t highest);
inline bool variable_exists(uint32_t num) { return num < g_vars.size(); }
// nullptr when there is no slot.
inline Variable* variable(uint32_t num) { return num < g_vars.size() ? &g_vars[num] : nullptr; }

// Element count of a shape; reports 101100 / 101110 and returns -1 when out of range.
int64_t element_count(const int32_t* sizes, int dims);
// Recreates the storage of v with every element set to the value (the old storage of that
// type is freed). Returns 0, or -1 after reporting an error (the variable keeps its storage).
int create_storage_int(Variable& v, int64_t value);
int create_storage_real(Variable& v, double value);
int create_storage_text(Variable& v, std::string_view value);

// Result writers. An index outside the variable writes nothing (not an error).
int write_int_result(const VarRef& ref, int64_t value);  // 101140 on a string variable
int write_real_result(const VarRef& ref, double value);  // 101140 on a string variable
int write_text_result(const VarRef& ref, std::string_view text);

// System values: readers by the slot's type byte.
uint8_t system_value_type(uint32_t num);
int64_t system_int(uint32_t num, int64_t index);
double system_real(uint32_t num, int64_t index);
std::string system_text(uint32_t num, int64_t index);

}  // namespace zv
