/*
 * Keeps the numbered variable table g_vars and answers reads of system values. Slots are made by
 * create_variable_slots when the variable-size table is parsed, and numbers below
 * FIRST_USER_VARIABLE take their type from system_value_type. Each variable's storage is rebuilt
 * through recreate, which checks the element count first. Result writers store into an existing
 * element, converting between integer and real. The system_int, system_real and system_text
 * readers map a number and index to clocks, host facts, settings, call-frame parameters or
 * referenced variables.
 */
#include "script/variables.h"

#include <ctime>
#include <new>

#include "core/config.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/host.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "formats/arithmetic.h"
#include "platform/clock.h"
#include "script/assignment.h"
#include "script/input_values.h"
#include "script/machine.h"
#include "script/tables.h"
#include "script/text_buffers.h"

namespace zv {

std::vector<Variable> g_vars;

// Gives the type each system value number reads as, matching the numbers system_real and
// system_text answer. Every other number reads as an integer.
uint8_t system_value_type(uint32_t num) {
    switch (num) {
        case 10:
        case 51:
        case 54:
        case 61:
        case 68: return VT_REAL;
        case 12:
        case 14:
        case 52:
        case 55:
        case 62:
        case 69:
        case 103:
        case 104:
        case 105:
        case 106:
        case 107:
        case 122:
        case 123:
        case 125:
        case 127:
        case 128:
        case 129:
        case 130:
        case 131: return VT_TEXT;
        default: return VT_INT;
    }
}

void create_variable_slots(uint32_t highest) {
    // Clearing first drops every old slot with its storage. Only numbers below FIRST_USER_VARIABLE
    // that also fit under highest get a type here.
    g_vars.clear();
    g_vars.resize(size_t(highest) + 1);
    for (uint32_t n = 0; n < FIRST_USER_VARIABLE && n <= highest; ++n) g_vars[n].type = system_value_type(n);
}

// Zero dimensions give 1 element, and sizes {10, 20} give 10 and then 200. A size of 0 or less
// reports an error and returns -1. So does a running product above MAX_ELEMENTS, which is tested
// after each multiply before the next factor.
int64_t element_count(const int32_t* sizes, int dims) {
    int64_t count = 1;
    for (int d = 0; d < dims; ++d) {
        if (sizes[d] <= 0) {
            error_positioned(ERR_VARIABLE_WITHOUT_ELEMENTS, 1);
            return -1;
        }
        count *= sizes[d];
        if (count > MAX_ELEMENTS) {
            error_positioned_formatted(ERR_VARIABLE_TOO_LARGE, 1, {int64_t(MAX_ELEMENTS)});
            return -1;
        }
    }
    return count;
}

namespace {

template <class F>
int recreate(Variable& v, F fill) {
    int64_t count = element_count(v.size, v.dims);
    if (count < 0) return -1;
    try {
        // fill builds the new vector completely and only then swaps it in, so an allocation
        // failure leaves the old storage and count untouched. count is set only after success.
        fill(size_t(count));
    } catch (const std::bad_alloc&) {
        error_positioned(ERR_OUT_OF_MEMORY, 1);
        return -1;
    }
    v.count = count;
    return 0;
}

// Checks against the declared count; the writers also check the storage vector's own size.
bool in_range(const Variable& v, int64_t index) { return index >= 0 && index < v.count; }

}  // namespace

int create_storage_int(Variable& v, int64_t value) {
    return recreate(v, [&](size_t n) {
        std::vector<int64_t> s(n, value);
        v.ints.swap(s);
    });
}
int create_storage_real(Variable& v, double value) {
    return recreate(v, [&](size_t n) {
        std::vector<double> s(n, value);
        v.reals.swap(s);
    });
}
int create_storage_text(Variable& v, std::string_view value) {
    return recreate(v, [&](size_t n) {
        std::vector<std::string> s(n, std::string(value));
        v.texts.swap(s);
    });
}

int write_int_result(const VarRef& ref, int64_t value) {
    Variable* v = variable(ref.num);
    // A missing variable is ignored without an error, unlike in write_text_result, and an
    // out-of-range element is ignored as well. An integer result stored into a real variable is
    // converted.
    if (!v) return 0;
    switch (v->type) {
        case VT_INT:
            if (in_range(*v, ref.index) && size_t(ref.index) < v->ints.size()) v->ints[ref.index] = value;
            return 0;
        case VT_REAL:
            if (in_range(*v, ref.index) && size_t(ref.index) < v->reals.size()) v->reals[ref.index] = double(value);
            return 0;
        default: error_positioned(ERR_RESULT_TYPE_MISMATCH, 1); return -1;
    }
}

int write_real_result(const VarRef& ref, double value) {
    Variable* v = variable(ref.num);
    if (!v) return 0;
    switch (v->type) {
        case VT_REAL:
            if (in_range(*v, ref.index) && size_t(ref.index) < v->reals.size()) v->reals[ref.index] = value;
            return 0;
        case VT_INT:
            // Reals stored into an integer variable go through truncate_to_int64.
            if (in_range(*v, ref.index) && size_t(ref.index) < v->ints.size())
                v->ints[ref.index] = truncate_to_int64(value);
            return 0;
        default: error_positioned(ERR_RESULT_TYPE_MISMATCH, 1); return -1;
    }
}

int write_text_result(const VarRef& ref, std::string_view text) {
    Variable* v = variable(ref.num);
    if (!v || v->type != VT_TEXT) {
        error_positioned(ERR_RESULT_TYPE_MISMATCH, 1);
        return -1;
    }
    if (in_range(*v, ref.index) && size_t(ref.index) < v->texts.size()) v->texts[ref.index].assign(text);
    return 0;
}

// ---- system values -------------------------------------------------------------------------

namespace {

// Indices 0..7 read the current local time: year, month 1..12, day of month, weekday with Sunday
// as 0, hour, minute, second and milliseconds. Indices 8..15 return host().start_time[0..7], so
// index 9 gives start_time[1]. Any other index gives 0.
int64_t local_time_field(int64_t index) {
    if (index >= 8 && index < 16) return host().start_time[index - 8];
    if (index < 0 || index >= 8) return 0;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    switch (index) {
        case 0: return t.tm_year + 1900;
        case 1: return t.tm_mon + 1;
        case 2: return t.tm_mday;
        case 3: return t.tm_wday;
        case 4: return t.tm_hour;
        case 5: return t.tm_min;
        case 6: return t.tm_sec;
        default: return ts.tv_nsec / 1000000;
    }
}

// The variable and element named by a reference (variable number in the high word).
Variable* referenced(int64_t index, int64_t* element) {
    // The index packs the variable number in its high 32 bits and the element in its low 32, so
    // 0x0000000500000003 names element 3 of variable 5. The element cannot be negative, so only
    // its upper bound is tested.
    Variable* v = variable(uint32_t(uint64_t(index) >> 32));
    *element = int64_t(uint32_t(uint64_t(index)));
    return v && *element < v->count ? v : nullptr;
}

// Values of the current call level: what was passed in, and what the level above returned.
const CallFrame* current_frame() {
    const TaskContext* t = g_machine.task;
    // Returns the frame at the current call depth, which is null when that level was never
    // created.
    return t ? t->calls[t->call_depth].get() : nullptr;
}

bool in16(int64_t index) { return index >= 0 && index < 16; }

uint32_t pausable_clock(int k) {
    // Unsigned subtraction keeps the elapsed time right across clock wrap-around: base 0xFFFFFF00
    // and now 0x100 give 0x200. When add_paused[k] is false, the held value is read instead of the
    // live clock.
    uint32_t now = g_run.clocks.add_paused[k] ? platform::time_get_time() : g_run.clocks.held_at[k];
    return now - g_run.clocks.base[k];
}

}  // namespace

int64_t system_int(uint32_t num, int64_t index) {
    switch (num) {
        case 0: return local_time_field(index);
        case 1:
            if (index == 0) return platform::time_get_time();
            // Index 0 is the raw clock; indices 1..4 select pausable clocks 0..3.
            if (index >= 1 && index <= 4) return pausable_clock(int(index - 1));
            return 0;
        case 2: return host().os_generation;
        case 4: return g_config.sound_check > 0 ? 1 : 0;
        case 9: return host().read_only_folder;
        case 11: return g_config.debug_mode;
        case 13: return host().arg_count;
        case 15: return g_sysvals.string_list_limit;
        case 16: return g_sysvals.save_result;
        case 117:
        case 118:
        case 119:
        case 120: return g_sysvals.window_requests[num - 117];
        case 132: return g_sysvals.last_menu_command;
        case 48: {
            const TaskContext* t = g_machine.task;
            // Reads the counter of the innermost open loop. It is 0 when no loop is open or that
            // loop's record was never created.
            if (!t || t->loop_depth == 0 || !t->loops[t->loop_depth - 1]) return 0;
            return t->loops[t->loop_depth - 1]->counter;
        }
        case 49: return 999;
        case 53:
        case 56:
        case 57:
        case 58:
        case 59:
        case 60:
        case 63:
        case 64:
        case 65:
        case 66: {
            const CallFrame* f = current_frame();
            if (!f) return 0;
            switch (num) {
                case 53: return in16(index) ? f->params.ints[index] : 0;
                case 56: return f->params.counts[0];
                case 57: return f->params.counts[1];
                case 58: return f->params.counts[2];
                case 59: return f->returned.counts[0];
                case 60: return in16(index) ? f->returned.ints[index] : 0;
                case 63: return f->returned.counts[1];
                case 64: return f->returned.counts[2];
                case 65:
                    // Bit 0 marks an integer given, bit 1 a real and bit 2 a text; an integer and
                    // a text both given read as 1 | 4 = 5.
                    return in16(index) ? f->params.int_given[index] | f->params.real_given[index] << 1 |
                                             f->params.text_given[index] << 2
                                       : 0;
                default:
                    return in16(index) ? f->returned.int_given[index] | f->returned.real_given[index] << 1 |
                                             f->returned.text_given[index] << 2
                                       : 0;
            }
        }
        case 67: {
            const TaskContext* t = g_machine.task;
            return t && in16(index) ? t->param_int[index] : 0;
        }
        case 50: {
            int64_t e;
            Variable* v = referenced(index, &e);
            if (!v) return 0;
            if (v->type != VT_INT) {
                error_positioned(ERR_REFERENCE_TYPE, 1);
                return 0;
            }
            // The element is also tested against the storage size, so a count larger than the
            // storage reads 0.
            return size_t(e) < v->ints.size() ? v->ints[size_t(e)] : 0;
        }
        case 70: {
            // Only the high word, the variable number, is used; an unknown number reads 0.
            Variable* v = variable(uint32_t(uint64_t(index) >> 32));
            return v ? v->type : 0;
        }
        case 108: return 555;
        case 109: return int64_t(g_run.frame_counter);
        case 110: return int64_t(g_run.pass_counter);
        case 111: return pausable_clock(0);
        case 112: return g_save_settings.mode;
        case 113: return 0;  // frames are composed by the CPU compositor
        case 114: return host().desktop_depth;
        case 115: return host().desktop_w;
        case 116: return host().desktop_h;
        case 121: return g_engine_settings.engine_option;
        case 124: return g_tables.project_count;
        case 126: return task_root_child_count();
        default: {
            int64_t v = 0;
            // Numbers not handled above go to input_value, and any it does not answer read 0.
            return input_value(num, index, &v) ? v : 0;
        }
    }
}

double system_real(uint32_t num, int64_t index) {
    if (num == 10) return 3.141592653589793;
    if (num == 54 || num == 61) {
        const CallFrame* f = current_frame();
        if (!f || !in16(index)) return 0.0;
        return num == 54 ? f->params.reals[index] : f->returned.reals[index];
    }
    if (num == 68) {
        const TaskContext* t = g_machine.task;
        return t && in16(index) ? t->param_real[index] : 0.0;
    }
    if (num == 51) {
        int64_t e;
        Variable* v = referenced(index, &e);
        if (!v) return 0.0;
        if (v->type == VT_REAL) return size_t(e) < v->reals.size() ? v->reals[size_t(e)] : 0.0;
        // An integer variable read through a real reference is converted. Any other type reports
        // an error and reads 0.
        if (v->type == VT_INT) return size_t(e) < v->ints.size() ? double(v->ints[size_t(e)]) : 0.0;
        error_positioned(ERR_REFERENCE_TYPE, 1);
        return 0.0;
    }
    return 0.0;
}

std::string system_text(uint32_t num, int64_t index) {
    switch (num) {
        case 12:
            // Arguments are numbered from 1, so index 1 reads args[0]. Index 0 and values above
            // ARGUMENT_COUNT give an empty text.
            if (index >= 1 && index <= ARGUMENT_COUNT) return host().args[index - 1];
            return {};
        case 52: {
            int64_t e;
            Variable* v = referenced(index, &e);
            if (!v) return {};
            if (v->type != VT_TEXT) {
                error_positioned(ERR_REFERENCE_TYPE, 1);
                return {};
            }
            return size_t(e) < v->texts.size() ? v->texts[size_t(e)] : std::string();
        }
        case 14:
            // An index outside the list limit is an error. An index inside the limit but past the
            // stored entries reads an empty text without one.
            if (index < 0 || index >= g_sysvals.string_list_limit) {
                error_positioned(ERR_SUBSCRIPT_OUT_OF_RANGE, 1);
                return {};
            }
            return size_t(index) < g_sysvals.string_list.size() ? g_sysvals.string_list[size_t(index)] : std::string();
        case 55:
        case 62: {
            const CallFrame* f = current_frame();
            if (!f || !in16(index)) return {};
            return num == 55 ? f->params.texts[index] : f->returned.texts[index];
        }
        case 69: {
            const TaskContext* t = g_machine.task;
            return t && in16(index) ? t->param_text[index] : std::string();
        }
        case 103: return host().game_folder_cp932;
        case 104: return host().game_folder_cp932;
        case 105: return g_save_settings.folder;
        case 106: return host().app_data_cp932;
        case 107: return host().documents_cp932;
        case 122: return g_shared_text[0];
        case 123: return g_shared_text[1];
        case 125: return current_task_name();
        // Returns one character made from the low byte of the index; 65 gives "A".
        case 127: return std::string(1, char(uint8_t(index)));
        case 128: return "W0";
        case 129: return "S0";
        case 130: return "";
        case 131: return "M0";
        default: return {};
    }
}

}  // namespace zv
