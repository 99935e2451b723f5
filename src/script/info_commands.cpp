#include "script/info_commands.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/error_numbers.h"
#include "core/errors.h"
#include "formats/commands.h"
#include "platform/codepage.h"
#include "script/control.h"
#include "script/machine.h"
#include "script/tables.h"
#include "script/task_state.h"
#include "script/variables.h"

namespace zv {

namespace {

// ---- shared helpers -------------------------------------------------------------------------

uint8_t type_of(const VarRef& ref) {
    const Variable* v = variable(ref.num);
    return v ? v->type : uint8_t(VT_NONE);
}

// The result argument of a command: writes go nowhere when the script gave none.
struct Result {
    bool given = false;
    VarRef ref;

    explicit Result(int id) : given(has_arg(id)) {
        if (given) ref = arg(id).ref;
    }
    // Integer writer: integer and real results take the number; a string result is 101140.
    int number(int64_t v) const { return given ? write_int_result(ref, v) : 0; }
    // Texts go only into a string result; a result of another type is left as it is.
    int text_if_string(std::string_view s) const {
        if (given && type_of(ref) == VT_TEXT) return write_text_result(ref, s);
        return 0;
    }
};

}  // namespace

// ---- SCRIPTINFO -------------------------------------------------------------------------------

// id 5 receives the value of the first selector present: 1 script count, 2 the per-script count
// of list position id 4, 0 the source file name of script id 4 (text), 3 whether the
// animated-picture player is available; none of them writes 0.
int cmd_SCRIPTINFO() {
    if (fetch_arguments(SLOT_SCRIPTINFO) != 0) return -1;
    Result out(argid::SCRIPTINFO::result);
    if (!out.given) return 0;
    const int64_t count = g_tables.script_count;
    const int64_t n = arg_int(argid::SCRIPTINFO::script, 0);
    const bool listed = n >= 1 && n <= count;
    int r;
    if (has_arg(argid::SCRIPTINFO::count)) {
        r = out.number(count);
    } else if (has_arg(argid::SCRIPTINFO::value)) {
        const auto& counts = g_tables.script_counts;
        r = out.number(listed && size_t(n - 1) < counts.size() ? counts[size_t(n - 1)] : 0);
    } else if (has_arg(argid::SCRIPTINFO::filename)) {
        r = write_text_result(out.ref, listed ? std::string_view(script_name(uint32_t(n))) : std::string_view());
    } else {
        // Selector 3 asks whether the animated-picture player can play; this build has no such
        // player, so it reads 0 like the absence of any selector.
        r = out.number(0);
    }
    return r == 0 ? 0 : -1;
}

// ---- TASKINFO -----------------------------------------------------------------------------------

namespace {

// Source line a task is at: for the task running this command the line of this instruction,
// for another task the line of the instruction it ran last.
int64_t task_line(const Node* node, const TaskContext* t) {
    if (!t->body) return 0;
    if (node == g_machine.task_node) return t->body->line(g_machine.instruction);
    return t->position >= 1 ? t->body->line(uint32_t(t->position - 1)) : 0;
}

// The outermost call of a task: its frame 0 when a call is open.
const CallFrame* outermost_call(const TaskContext* t) { return t->call_depth > 0 ? t->calls[0].get() : nullptr; }

uint16_t outermost_script(const TaskContext* t) {
    const CallFrame* f = outermost_call(t);
    return f ? f->return_script : t->script;
}

}  // namespace

// id 0 the task path, id 1 the result; the first selector present in this order decides:
// 2 exists, 3 active, 4 enabled, 5 priority, 6 script file name (text), 9 file name of the
// outermost call's script (text), 8 source line, 11 line of the outermost call, 12 and 13 the
// text-end words, 16 block depth, 17 call depth, 18 loop depth, 7 script number; with none of
// them, 10 writes the outermost call's script number and then 19 the task state text (text).
// Numbers go through the integer writer; texts only into a string result.
int cmd_TASKINFO() {
    if (fetch_arguments(SLOT_TASKINFO) != 0) return -1;
    // The path is resolved as the task commands resolve it; no path means the current task.
    Node* node = g_machine.task_node;
    if (has_arg(argid::TASKINFO::path)) {
        Node* parent = nullptr;
        std::string leaf;
        if (find_task(arg_text(argid::TASKINFO::path), &node, &parent, &leaf) != 0) {
            error_positioned_formatted(ERR_BAD_TASK_NAME, 1,
                                       {command_name(SLOT_TASKINFO), arg_text(argid::TASKINFO::path)});
            return -1;
        }
    }
    Result out(argid::TASKINFO::result);
    const TaskContext* t = task_of(node);
    if (!t) {
        // No such task: 0 or the empty text, whatever the selector.
        if (!out.given) return 0;
        uint8_t type = type_of(out.ref);
        int r = 0;
        if (type == VT_INT || type == VT_REAL)
            r = write_int_result(out.ref, 0);
        else if (type == VT_TEXT)
            r = write_text_result(out.ref, "");
        return r == 0 ? 0 : -1;
    }
    int r;
    if (has_arg(argid::TASKINFO::exists)) {
        r = out.number(1);
    } else if (has_arg(argid::TASKINFO::active)) {
        r = out.number(t->active);
    } else if (has_arg(argid::TASKINFO::enabled)) {
        r = out.number(t->enabled);
    } else if (has_arg(argid::TASKINFO::priority)) {
        r = out.number(node->key);
    } else if (has_arg(argid::TASKINFO::file)) {
        r = out.text_if_string(script_name(t->script));
    } else if (has_arg(argid::TASKINFO::callfile)) {
        r = out.text_if_string(script_name(outermost_script(t)));
    } else if (has_arg(argid::TASKINFO::line)) {
        r = out.number(task_line(node, t));
    } else if (has_arg(argid::TASKINFO::callline)) {
        const CallFrame* f = outermost_call(t);
        r = out.number(f ? int64_t(f->call_line) : task_line(node, t));
    } else if (has_arg(argid::TASKINFO::textend1)) {
        r = out.number(t->text_end[0]);
    } else if (has_arg(argid::TASKINFO::textend2)) {
        r = out.number(t->text_end[1]);
    } else if (has_arg(argid::TASKINFO::blockdepth)) {
        r = out.number(t->block_depth);
    } else if (has_arg(argid::TASKINFO::calldepth)) {
        r = out.number(t->call_depth);
    } else if (has_arg(argid::TASKINFO::loopdepth)) {
        r = out.number(t->loop_depth);
    } else if (has_arg(argid::TASKINFO::script)) {
        r = out.number(t->script);
    } else {
        r = has_arg(argid::TASKINFO::callscript) ? out.number(outermost_script(t)) : 0;
        if (r == 0 && has_arg(argid::TASKINFO::state)) r = out.text_if_string(write_task_state(*t));
    }
    return r == 0 ? 0 : -1;
}

// ---- VARINFO ------------------------------------------------------------------------------------

namespace {

// The text of the subject element, or nullptr when the subject has no such text element (not a
// string, or an index outside the variable). Text system values give their current text.
const std::string* element_text(const VarRef& ref, const Variable& v, std::string* scratch) {
    if (v.type != VT_TEXT) return nullptr;
    if (ref.num < FIRST_USER_VARIABLE) {
        *scratch = system_text(ref.num, ref.index);
        return scratch;
    }
    if (ref.index < 0 || size_t(ref.index) >= v.texts.size()) return nullptr;
    return &v.texts[size_t(ref.index)];
}

int64_t character_count(std::string_view s) {
    int64_t n = 0;
    for (size_t i = 0; i < s.size(); ++i, ++n)
        if (platform::is_lead_byte(uint8_t(s[i])) && i + 1 < s.size()) ++i;
    return n;
}

int64_t first_character_code(std::string_view s) {
    if (s.empty()) return 0;
    uint8_t b1 = uint8_t(s[0]);
    if (!platform::is_lead_byte(b1)) return b1;
    uint8_t b2 = s.size() > 1 ? uint8_t(s[1]) : 0;
    return int64_t(b1) * 256 + b2;
}

// Search (id 14): the first flat element from the start index up to the size of dimension 0
// that equals the value of the subject's type; -1 when none does. A start index outside
// 0 .. N - 1 finds nothing, so the scan never leaves the variable.
int64_t search_elements(const Variable& v) {
    if (v.type == VT_NONE) return 0;
    int64_t n = v.size[0];
    int64_t s = arg_int(argid::VARINFO::start, 0);
    size_t stored = v.type == VT_INT ? v.ints.size() : v.type == VT_REAL ? v.reals.size() : v.texts.size();
    n = std::min<int64_t>(std::min<int64_t>(n, v.count), int64_t(stored));
    if (s < 0 || s >= n) return -1;
    switch (v.type) {
        case VT_INT: {
            int64_t want = arg_int(argid::VARINFO::ivalue, 0);
            for (int64_t i = s; i < n; ++i)
                if (v.ints[size_t(i)] == want) return i;
            return -1;
        }
        case VT_REAL: {
            double want = double(arg_int(argid::VARINFO::rvalue, 0));
            for (int64_t i = s; i < n; ++i)
                if (v.reals[size_t(i)] == want) return i;
            return -1;
        }
        case VT_TEXT: {
            std::string_view want = arg_text(argid::VARINFO::svalue);
            for (int64_t i = s; i < n; ++i)
                if (v.texts[size_t(i)] == want) return i;
            return -1;
        }
        default: return -1;
    }
}

// Smallest text (id 15): over the elements from the start index to the end index (id 21,
// included), the index of the first element that no later element undercuts in unsigned byte
// order. Without id 21 the end is the size of dimension 0; an end past the last element stops
// at the last element. A start index outside the variable gives -1.
int64_t smallest_text(const Variable& v) {
    const int64_t count = int64_t(v.texts.size());
    int64_t s = arg_int(argid::VARINFO::start, 0);
    if (s < 0 || s >= count) return -1;
    int64_t e = has_arg(argid::VARINFO::end) ? arg(argid::VARINFO::end).value : v.size[0];
    e = std::min(e, count - 1);
    int64_t best = s;
    for (int64_t i = s; i <= e; ++i)
        if (std::string_view(v.texts[size_t(best)]) > std::string_view(v.texts[size_t(i)])) best = i;
    return best;
}

}  // namespace

// id 0 the subject (a variable or an element), id 1 the result; the first selector present in
// this order decides: 2 type byte, 3 width of the first character, 4 dimension count, 5-12 size
// of dimension 0-7, 13 character count; with none of them the searches 14 (equal element),
// 15 (smallest text) and 16 (code of the first character) each run when present.
int cmd_VARINFO() {
    if (fetch_arguments(SLOT_VARINFO) != 0) return -1;
    if (!has_arg(argid::VARINFO::var)) return 0;  // nothing to describe
    const VarRef subject = arg(argid::VARINFO::var).ref;
    const Variable* v = variable(subject.num);
    if (!v) return 0;
    Result out(argid::VARINFO::result);
    std::string scratch;
    int r = 0;
    if (has_arg(argid::VARINFO::type)) {
        r = out.number(v->type);
    } else if (has_arg(argid::VARINFO::charwidth)) {
        const std::string* text = element_text(subject, *v, &scratch);
        if (!text || text->empty()) {
            error_positioned_formatted(
                ERR_EMPTY_TEXT_ARG, 1,
                {command_name(SLOT_VARINFO), argument_name(SLOT_VARINFO, argid::VARINFO::charwidth)});
            return -1;
        }
        r = out.number(platform::is_lead_byte(uint8_t((*text)[0])) ? 2 : 1);
    } else if (has_arg(argid::VARINFO::dims)) {
        r = out.number(v->dims);
    } else {
        int size_id = 0;
        for (int id = argid::VARINFO::size0; id <= argid::VARINFO::size7 && !size_id; ++id)
            if (has_arg(id)) size_id = id;
        if (size_id) {
            r = out.number(v->size[size_id - argid::VARINFO::size0]);
        } else if (has_arg(argid::VARINFO::length)) {
            if (v->type != VT_TEXT) {
                error_positioned(ERR_NOT_A_TEXT_VARIABLE, 1);
                return -1;
            }
            const std::string* text = element_text(subject, *v, &scratch);
            r = out.number(text ? character_count(*text) : 0);
        } else {
            // Searches: every selector present runs; the last one present wins.
            if (has_arg(argid::VARINFO::search)) r = out.number(search_elements(*v));
            if (r == 0 && has_arg(argid::VARINFO::minimum) && v->type == VT_TEXT) r = out.number(smallest_text(*v));
            if (r == 0 && has_arg(argid::VARINFO::charcode)) {
                const std::string* text = element_text(subject, *v, &scratch);
                r = out.number(text ? first_character_code(*text) : 0);
            }
        }
    }
    return r == 0 ? 0 : -1;
}

// ---- ARRAYCALC ------------------------------------------------------------------------------------

// Reads an integer array (id 0) and a real array (id 1) and writes elements 31-34 of the real
// array: the position X, Y and the two scaled sizes of a picture placed through a chain of
// offsets and exponential scales (the scale exponents are in hundredths of a power of two).
int cmd_ARRAYCALC() {
    if (fetch_arguments(SLOT_ARRAYCALC) != 0) return -1;
    if (!has_arg(argid::ARRAYCALC::src) || !has_arg(argid::ARRAYCALC::dst)) return 0;
    const Variable* in = variable(arg(argid::ARRAYCALC::src).ref.num);
    Variable* out = variable(arg(argid::ARRAYCALC::dst).ref.num);
    if (!in || !out) return 0;
    // Elements the variables do not have read as 0; only integer input and real output
    // storage is read.
    auto q = [&](size_t k) -> double {
        return in->type == VT_INT && k < in->ints.size() && int64_t(k) < in->count ? double(in->ints[k]) : 0.0;
    };
    auto qi = [&](size_t k) -> int64_t {
        return in->type == VT_INT && k < in->ints.size() && int64_t(k) < in->count ? in->ints[k] : 0;
    };
    auto p = [&](size_t k) -> double {
        return out->type == VT_REAL && k < out->reals.size() && int64_t(k) < out->count ? out->reals[k] : 0.0;
    };
    const double P = p(20) / 100.0, R = p(21) / 100.0;
    double X, Y, k;
    if (qi(7) != 0) {
        X = p(13) - p(16) * p(18) / 100.0;
        Y = p(14) - p(17) * p(19) / 100.0;
        k = 1.0;
    } else {
        const double u = p(3) + p(28), w = p(4) + p(29), T = p(5) + p(30);
        const double s1 = std::pow(2.0, (T + p(27) - p(8)) / 100.0);
        const double s2 = std::pow(2.0, (T + p(27) - p(15)) / 100.0);
        X = q(5) * 0.5 + p(11) * P + s1 * (p(6) - p(9) - P * u);
        Y = q(6) * 0.5 + p(12) * R + s1 * (p(7) - p(10) - R * w);
        k = s2;
        if (qi(1) != qi(2)) {
            const double E = X + p(9) * s1, F = Y + p(10) * s1;
            if (qi(4) == 0) {
                X = E + (p(13) * P - p(18)) * s2;
                Y = F + (p(14) * R - p(19)) * s2;
            } else {
                const double s3 = std::pow(2.0, (T + p(27) - p(24)) / 100.0);
                X = E + ((p(13) + p(22)) * P - p(18) - p(25)) * s3;
                Y = F + ((p(14) + p(23)) * R - p(19) - p(26)) * s3;
                k = s3;
            }
        }
        X = X + (100.0 - p(16)) * p(18) * k / 100.0;
        Y = Y + (100.0 - p(17)) * p(19) * k / 100.0;
    }
    const double results[4] = {X, Y, p(16) * k, p(17) * k};
    for (size_t i = 0; i < 4; ++i) {
        size_t e = 31 + i;
        if (out->type == VT_REAL && e < out->reals.size() && int64_t(e) < out->count) out->reals[e] = results[i];
    }
    return 0;
}

// ---- EMOTECTL -------------------------------------------------------------------------------------

// Layer path (id 0, with the number of id 1 appended after a full stop) of the layer whose
// animated-picture player the command drives. Layers are not kept as a tree in this build, so
// every path names no layer, and a path that names no layer ends the command with 0 after the
// argument fetch. When the layer tree arrives, the path is resolved against the current layer
// path (a path the resolver refuses returns -1) and the player calls follow for a layer that
// has a player.
int cmd_EMOTECTL() {
    if (fetch_arguments(SLOT_EMOTECTL) != 0) return -1;
    std::string path(arg_text(argid::EMOTECTL::layer));
    if (has_arg(argid::EMOTECTL::num)) path += "." + std::to_string(arg(argid::EMOTECTL::num).value);
    return 0;
}

}  // namespace zv
