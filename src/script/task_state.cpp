/*
 * Turns a task's program position and its block, call and loop stacks into the letter-coded state
 * text, and reads such a text back into a task. Writing goes straight from the TaskContext through
 * the put_ helpers. Reading goes through StateReader into a ParsedState that holds everything the
 * text says, so a bad text is refused before the task is touched. After parsing, the named script
 * is looked up in g_tables and missing records are allocated. The values are then copied in, and
 * the task switches script only when needed.
 */
#include "script/task_state.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/run_state.h"
#include "formats/commands.h"
#include "platform/codepage.h"
#include "script/tables.h"

namespace zv {

namespace {

constexpr uint32_t DEPTH_MAX = NEST_LIMIT - 1;  // stacks hold levels 0..63

// ---- writing -------------------------------------------------------------------------------

void put_number(std::string& out, uint32_t v, int letters) {
    // Writes the low 4 x letters bits one letter per hex digit, most significant first; v = 0x1F
    // with 2 letters gives "bp".
    for (int k = letters - 1; k >= 0; --k) out.push_back(char('a' + ((v >> (4 * k)) & 0xF)));
}
void put_u8(std::string& out, uint32_t v) { put_number(out, v & 0xFF, 2); }
void put_u16(std::string& out, uint32_t v) { put_number(out, v & 0xFFFF, 4); }
// Negative values arrive already cast to uint32 and are written as their 32-bit pattern; s32()
// casts them back.
void put_s32(std::string& out, uint32_t v) { put_number(out, v, 8); }

// ---- reading -------------------------------------------------------------------------------

class StateReader {
public:
    explicit StateReader(std::string_view text) : mText(text) {}
    bool ok() const { return mOk; }
    size_t remaining() const { return mText.size() - mPos; }

    // A short read or a letter outside 'a'..'p' fails the reader for good. Every later read then
    // returns 0, so callers need to check ok() only at chosen points.
    uint32_t number(int letters) {
        if (!mOk || remaining() < size_t(letters)) return fail();
        uint32_t v = 0;
        for (int k = 0; k < letters; ++k) {
            char c = mText[mPos + size_t(k)];
            if (c < 'a' || c > 'p') return fail();
            v = v << 4 | uint32_t(c - 'a');
        }
        mPos += size_t(letters);
        return v;
    }
    uint8_t u8() { return uint8_t(number(2)); }
    uint16_t u16() { return uint16_t(number(4)); }
    int32_t s32() { return int32_t(number(8)); }
    void skip(size_t n) {
        if (!mOk || remaining() < n) {
            fail();
            return;
        }
        mPos += n;
    }
    std::string_view bytes(size_t n) {
        if (!mOk || remaining() < n) {
            fail();
            return {};
        }
        std::string_view s = mText.substr(mPos, n);
        mPos += n;
        return s;
    }
    uint32_t fail() {
        mOk = false;
        return 0;
    }

private:
    std::string_view mText;
    size_t mPos = 0;
    bool mOk = true;
};

// Everything a state text says, read in full before the task is changed.
struct ParsedState {
    uint8_t block_depth = 0, call_depth = 0, loop_depth = 0;
    std::array<BlockRecord, NEST_LIMIT> blocks{};
    struct Frame {
        uint8_t block_depth = 0, loop_depth = 0;
        int32_t return_position = 0;
        uint16_t return_script = 0;
    };
    std::array<Frame, NEST_LIMIT> calls{};
    std::array<LoopRecord, NEST_LIMIT> loops{};
    uint32_t text_end = 0;
    int32_t position = 0;
    std::string_view name;
};

bool parse_state(std::string_view text, ParsedState* s) {
    // The marker is compared as all 8 raw bytes; TASK_STATE_MARKER has no terminator, so sizeof
    // gives 8.
    if (text.size() < sizeof TASK_STATE_MARKER ||
        text.substr(0, sizeof TASK_STATE_MARKER) != std::string_view(TASK_STATE_MARKER, sizeof TASK_STATE_MARKER))
        return false;
    StateReader r(text.substr(sizeof TASK_STATE_MARKER));
    s->block_depth = r.u8();
    // Each depth is checked before its records are read, so the fixed NEST_LIMIT arrays are never
    // indexed past 63. A read that fails inside a record loop is caught at the next ok() check.
    if (!r.ok() || s->block_depth > DEPTH_MAX) return false;
    for (int i = 0; i < s->block_depth; ++i) {
        BlockRecord& b = s->blocks[size_t(i)];
        b.loop_depth = r.u8();
        b.opening = uint32_t(r.s32());
        b.end_target = uint32_t(r.s32());
    }
    s->call_depth = r.u8();
    if (!r.ok() || s->call_depth > DEPTH_MAX) return false;
    for (int i = 0; i < s->call_depth; ++i) {
        ParsedState::Frame& f = s->calls[size_t(i)];
        f.block_depth = r.u8();
        f.loop_depth = r.u8();
        f.return_position = r.s32();
        // The four letters written as "aaaa" are passed over unread.
        r.skip(4);
        f.return_script = r.u16();
    }
    s->loop_depth = r.u8();
    if (!r.ok() || s->loop_depth > DEPTH_MAX) return false;
    for (int i = 0; i < s->loop_depth; ++i) {
        LoopRecord& l = s->loops[size_t(i)];
        l.block_depth = r.u8();
        l.body_start = r.s32();
        l.end_target = uint32_t(r.s32());
        l.counter = r.s32();
        l.count = r.s32();
    }
    s->text_end = uint32_t(r.s32());
    s->position = r.s32();
    int32_t name_len = r.s32();
    if (!r.ok() || name_len < 0) return false;
    // Only the first TASK_STATE_NAME_MAX bytes of the name are taken. A longer stated length needs
    // only those bytes to be present, and anything after them is ignored.
    s->name = r.bytes(std::min(size_t(name_len), TASK_STATE_NAME_MAX));
    return r.ok();
}

uint8_t ascii_lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }

// Compares two cp932 file names ignoring the case of ASCII letters; the trail byte of a
// two-byte character is compared as it is.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        uint8_t x = uint8_t(a[i]), y = uint8_t(b[i]);
        // Trail bytes of cp932 characters can fall in the ASCII letter range, and folding them
        // would match different characters. A pair is taken only when a second byte exists.
        if (platform::is_lead_byte(x) && i + 1 < a.size()) {
            if (x != y || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        if (ascii_lower(x) != ascii_lower(y)) return false;
    }
    return true;
}

// Script number whose source file name matches, or -1.
int find_script_by_name(std::string_view name) {
    // An empty name is refused first, because script numbers the list never named have empty names
    // and would otherwise match. Numbers stop at 0xFFFF since a task's script number is 16 bits.
    if (name.empty()) return -1;
    for (size_t n = 0; n < g_tables.script_names.size() && n <= 0xFFFF; ++n)
        if (same_name(g_tables.script_names[n], name)) return int(n);
    return -1;
}

}  // namespace

std::string write_task_state(const TaskContext& t) {
    const std::string& name = script_name(t.script);
    // Depths are capped at 63 so a written text always passes the depth checks in parse_state.
    uint32_t blocks = std::min<uint32_t>(t.block_depth, DEPTH_MAX);
    uint32_t calls = std::min<uint32_t>(t.call_depth, DEPTH_MAX);
    uint32_t loops = std::min<uint32_t>(t.loop_depth, DEPTH_MAX);
    std::string out;
    // This is the exact text length. With 1 block, 1 call, no loops and an 8-byte name it is 8 + 2
    // + 18 + 2 + 20 + 2 + 24 + 8 = 84.
    out.reserve(8 + 2 + 18 * blocks + 2 + 20 * calls + 2 + 34 * loops + 24 + name.size());
    out.append(TASK_STATE_MARKER, sizeof TASK_STATE_MARKER);
    // A level whose record was never created (a jump into nested code sets depths only) is
    // written as zeros.
    put_u8(out, blocks);
    for (uint32_t i = 0; i < blocks; ++i) {
        const BlockRecord* b = t.blocks[i].get();
        put_u8(out, b ? b->loop_depth : 0);
        put_s32(out, b ? b->opening : 0);
        put_s32(out, b ? b->end_target : 0);
    }
    put_u8(out, calls);
    for (uint32_t i = 0; i < calls; ++i) {
        const CallFrame* f = t.calls[i].get();
        put_u8(out, f ? f->block_depth : 0);
        put_u8(out, f ? f->loop_depth : 0);
        put_s32(out, f ? uint32_t(f->return_position) : 0);
        out.append("aaaa");
        put_u16(out, f ? f->return_script : 0);
    }
    put_u8(out, loops);
    for (uint32_t i = 0; i < loops; ++i) {
        const LoopRecord* l = t.loops[i].get();
        put_u8(out, l ? l->block_depth : 0);
        put_s32(out, l ? uint32_t(l->body_start) : 0);
        put_s32(out, l ? l->end_target : 0);
        // Only the low 32 bits of counter and count are kept, so a counter of 0x100000005 comes
        // back as 5.
        put_s32(out, l ? uint32_t(uint64_t(l->counter)) : 0);
        put_s32(out, l ? uint32_t(uint64_t(l->count)) : 0);
    }
    put_s32(out, t.text_end[0]);
    put_s32(out, uint32_t(t.position));
    put_s32(out, uint32_t(name.size()));
    out.append(name);
    return out;
}

int restore_task_state(TaskContext* t, std::string_view text) {
    ParsedState s;
    if (!parse_state(text, &s)) {
        error_positioned(ERR_BAD_TASK_STATE, 1);
        return -1;
    }
    // The name is resolved before anything changes, so an unlisted script also leaves the task
    // untouched.
    int script = find_script_by_name(s.name);
    if (script < 0) {
        error_positioned_formatted(ERR_SCRIPT_NOT_LISTED, 1, {command_name(SLOT_TASK), s.name});
        return -1;
    }
    // Records and frames the task never had are created first, so that a failure leaves the
    // task as it was.
    try {
        // If allocation fails partway, records created so far remain, but depths and contents are
        // as before.
        for (int i = 0; i < s.block_depth; ++i)
            if (!t->blocks[size_t(i)]) t->blocks[size_t(i)] = std::make_unique<BlockRecord>();
        for (int i = 0; i < s.call_depth; ++i)
            if (!t->calls[size_t(i)]) t->calls[size_t(i)] = std::make_unique<CallFrame>();
        for (int i = 0; i < s.loop_depth; ++i)
            if (!t->loops[size_t(i)]) t->loops[size_t(i)] = std::make_unique<LoopRecord>();
    } catch (const std::bad_alloc&) {
        error_positioned(ERR_OUT_OF_MEMORY, 1);
        return -1;
    }
    t->block_depth = s.block_depth;
    for (int i = 0; i < s.block_depth; ++i) *t->blocks[size_t(i)] = s.blocks[size_t(i)];
    t->call_depth = s.call_depth;
    // Only the four saved fields are copied; the frame's other members, such as its parameters,
    // keep their values.
    for (int i = 0; i < s.call_depth; ++i) {
        CallFrame* frame = t->calls[size_t(i)].get();
        const ParsedState::Frame& f = s.calls[size_t(i)];
        frame->block_depth = f.block_depth;
        frame->loop_depth = f.loop_depth;
        frame->return_position = f.return_position;
        frame->return_script = f.return_script;
    }
    t->loop_depth = s.loop_depth;
    for (int i = 0; i < s.loop_depth; ++i) *t->loops[size_t(i)] = s.loops[size_t(i)];
    t->text_end[0] = s.text_end;
    t->position = s.position;
    // A body that cannot be loaded has reported its error and stopped the engine.
    if (uint16_t(script) != t->script || !t->body)
        if (switch_task_script(t, uint16_t(script)) != 0 && g_run.quit) return -1;
    // A failed switch that leaves g_run.quit unset still returns 0, keeping the restored stacks
    // and position.
    return 0;
}

}  // namespace zv
