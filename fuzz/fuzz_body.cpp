// Fuzz target for the script body loader. The first byte picks the mode:
//   bit 0 clear: the rest is the body file as stored (scrambled with the script key), so most
//                inputs stop at the header checks;
//   bit 0 set:   the rest describes the sections in the clear, and the target lays out a header
//                that matches them and scrambles each section with the key, so the sections
//                reach the loader's per-instruction tables and label resolution as written:
//                  u8 instruction count, u16 argument section size, u16 data section size
//                  (both capped at 4096),
//                  then instructions (4 per instruction), argument records, data and line
//                  numbers (4 per instruction); bytes missing at the end are zero.
//   bit 1:       fetch arguments as the call commands do (texts always in integer arithmetic).
// After a body loads, the argument fetch runs over its instructions, as the machine would before
// each command, with a command table that gives every argument id a type and a range test. Then
// every record's compact form must agree with the token walk (compact_differential.h), and every
// literal text read at load must be what the token walk reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compact_differential.h"
#include "core/run_state.h"
#include "formats/formats.h"
#include "formats/hash.h"
#include "fuzz_common.h"
#include "script/machine.h"
#include "script/tables.h"

using namespace zv;

namespace {

constexpr const char* BODY_NAME = "zvbin\\zvt00001.zbn";
constexpr uint32_t FETCHED_INSTRUCTIONS = 256;
constexpr uint32_t MAX_SECTION = 4096;

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

void add_label(const char* name, uint32_t instruction) {
    Label l;
    l.name = name;
    l.hash = murmur2(l.name);
    l.instruction = instruction;
    l.script = 1;
    g_tables.labels.push_back(l);
}

void init_machine() {
    static bool done = [] {
        reset_command_table();
        fuzz::create_user_variables();
        reset_script_tables();
        g_tables.highest_variable = 1100;
        // Labels that constant jump targets can name (an all-zero index makes every lookup
        // scan the whole table).
        add_label("SYSTEM_START", 0);
        add_label("A", 1);
        add_label("loop", 2);
        // Every command takes every argument id, with types and range tests cycling through
        // the possible values.
        g_tables.commands.resize(COMMAND_SLOTS);
        for (int s = 0; s < COMMAND_SLOTS; ++s) {
            g_tables.commands[size_t(s)].name = "CMD";
            for (int id = 0; id < ARGUMENT_IDS; ++id) {
                CommandArg a;
                a.name = "arg";
                a.type = uint8_t((id + s) % 4);
                a.test = uint8_t((id / 4 + s) % 30);
                g_tables.commands[size_t(s)].args.push_back(a);
            }
        }
        // Error headers name the script and line of the current instruction.
        g_tables.script_names = {"", "main.zvs"};
        g_tables.script_count = 1;
        g_tables.list_loaded = true;
        return true;
    }();
    (void)done;
}

// The file for a clear-section input: a header that matches the sections, then the sections,
// each scrambled with the key from its own first byte.
std::vector<uint8_t> scrambled_file(const uint8_t* p, size_t n) {
    uint8_t head[5] = {};
    for (size_t i = 0; i < 5 && i < n; ++i) head[i] = p[i];
    uint32_t count = head[0];
    // Sections past the input are zeros: sizes beyond the longest input add only zeros (and
    // time), so they are capped there.
    uint32_t asize = std::min<uint32_t>(uint32_t(head[1] | head[2] << 8), MAX_SECTION);
    uint32_t dsize = std::min<uint32_t>(uint32_t(head[3] | head[4] << 8), MAX_SECTION);
    uint32_t isize = 4 * count, lsize = 4 * count;
    size_t total = 32 + size_t(isize) + asize + dsize + lsize;
    std::vector<uint8_t> file(total, 0);
    for (int i = 0; i < 8; ++i) file[size_t(i)] = uint8_t(TABLE_SIGNATURE[i]);
    put32(file, 8, count);
    put32(file, 12, isize);
    put32(file, 16, asize);
    put32(file, 20, dsize);
    put32(file, 24, lsize);
    for (size_t i = 5; i < n && 32 + (i - 5) < total; ++i) file[32 + (i - 5)] = p[i];
    const auto key = script_key();
    size_t start = 32;
    for (uint32_t section : {isize, asize, dsize, lsize}) {
        for (uint32_t j = 0; j < section; ++j) file[start + j] ^= key[j % 4];
        start += section;
    }
    return file;
}

void fetch_all(ScriptBody* body, bool call_variant) {
    static TaskContext task;
    task.body = body;
    task.script = 1;
    g_machine.task = &task;
    g_machine.task_node = nullptr;
    for (uint32_t i = 0; i < body->count && i < FETCHED_INSTRUCTIONS; ++i) {
        (void)body->line(i);
        g_machine.instruction = i;
        int slot = body->file[32 + 4 * i];
        fetch_arguments(slot, call_variant);
        g_run.quit = 0;
    }
    g_machine.task = nullptr;
    g_machine.instruction = 0;
    clear_fetched_arguments();
    task.body = nullptr;
}

void check_records(const ScriptBody& body) {
    char text[TEXT_BUFFER];
    for (const ArgumentRecord& r : body.records) {
        if (!r.raw) continue;
        fuzz::reset_run();
        fuzz::check_compact_against_walk(r.raw, r.raw_len());
        if (r.text) {
            const uint32_t n = eval_string(r.raw, r.raw_len(), text);
            if (n != r.text_len || std::memcmp(text, r.text, n + 1) != 0) fuzz::compact_differs("literal text");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz::init_once();
    init_machine();
    fuzz::reset_run();
    uint8_t mode = data[0];
    std::vector<uint8_t> file =
        (mode & 1) ? scrambled_file(data + 1, size - 1) : std::vector<uint8_t>(data + 1, data + size);
    ScriptBody body;
    if (prepare_script_body(&body, std::move(file), BODY_NAME) == 0) {
        fetch_all(&body, (mode & 2) != 0);
        check_records(body);
    }
    return 0;
}
