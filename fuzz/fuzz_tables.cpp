// Fuzz target for the compiled-table loaders: the first byte picks the table, the rest is the
// file as it would come out of a game folder. Whatever a table holds, a loader must either
// accept it or report an error; it must never read outside the file or crash later on what it
// accepted (label lookup, variable definitions, message formatting).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/errors.h"
#include "core/run_state.h"
#include "formats/bytes.h"
#include "fuzz_common.h"
#include "script/tables.h"
#include "script/variables.h"

using namespace zv;

namespace {

// Bytes the variable definitions of one input may ask for. Each definition is limited to
// MAX_ELEMENTS elements, but a 4 KB table can hold hundreds of them; the limit keeps the
// fuzzer's memory within its RSS limit. Inputs above it are parsed but not applied.
constexpr int64_t STORAGE_BUDGET = int64_t(256) << 20;

int64_t storage_bytes(const VariableDef& d) {
    int64_t count = 1;
    for (int k = 0; k < d.dims && k < MAX_DIMENSIONS; ++k) {
        if (d.size[k] <= 0) return 0;  // refused before anything is allocated
        count *= d.size[k];
        if (count > MAX_ELEMENTS) return 0;
    }
    int64_t element = d.type == VT_TEXT ? int64_t(sizeof(std::string)) : 8;
    return count * element;
}

bool within_budget() {
    int64_t total = 0;
    for (const VariableDef& d : g_tables.variables) {
        total += storage_bytes(d);
        if (total > STORAGE_BUDGET) return false;
    }
    return true;
}

void after_message_table(const std::vector<uint8_t>& bytes) {
    for (uint32_t n : {0u, 1u, 42u, 104010u, 900000u}) (void)message_text(n);
    // The project's texts are printf-style formats: report the first few numbers of the table
    // with mixed arguments, and one number with too few.
    ByteReader r(bytes);
    r.seek(16);
    for (int i = 0; i < 4; ++i) {
        uint32_t number = r.u32();
        r.cstr();
        if (!r.ok()) break;
        reset_error_state();
        error_formatted(number, 0, {"text", 42, int64_t(-1), "\x82\xA0", uint32_t(7), uint64_t(1) << 40});
        reset_error_state();
        error_positioned_formatted(number, 0, {});
    }
    reset_error_state();
    error_plain(42, 0);
}

void after_label_table() {
    for (const char* name : {"", "SYSTEM_START", "A", "label", "\x82\xA0\x82\xA2"}) (void)find_label(name);
    // Names that are in the table must be found by their hash (or not at all when the table's
    // hash or index disagree), never cause an out-of-range read.
    size_t n = g_tables.labels.size();
    for (size_t i = 0; i < n && i < 4; ++i) (void)find_label(g_tables.labels[i].name);
    if (n > 4) (void)find_label(g_tables.labels[n - 1].name);
}

void after_variable_defs() {
    if (!within_budget()) return;
    apply_variable_defs(1, 0);
    if (!g_tables.variables.empty()) {
        reset_error_state();
        g_run.quit = 0;
        apply_variable_defs(2, g_tables.variables.front().script);
    }
}

void after_command_table() {
    for (int slot : {-1, 0, 1, 120, 121}) {
        (void)command_name(slot);
        for (int id : {-1, 0, 1, 127, 255}) (void)argument_name(slot, id);
    }
}

void after_script_list() {
    for (uint32_t n : {0u, 1u, 2u, 0xFFFFu, 0x10000u}) (void)script_name(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz::init_once();
    fuzz::reset_run();
    reset_script_tables();
    set_message_table({});
    std::vector<uint8_t> bytes(data + 1, data + size);

    switch (data[0] % 7) {
        case 0:
            if (parse_message_table(bytes) == 0) after_message_table(bytes);
            set_message_table({});
            break;
        case 1:
            if (parse_command_table(bytes) == 0) after_command_table();
            break;
        case 2: parse_variable_size(bytes); break;
        case 3:
            if (parse_script_list(bytes) == 0) after_script_list();
            break;
        case 4:
            create_variable_slots(1100);
            g_tables.highest_variable = 1100;
            if (parse_variable_defs(bytes) == 0) after_variable_defs();
            break;
        case 5:
            if (parse_label_table(bytes) == 0) after_label_table();
            break;
        case 6: {
            ProjectConfig cfg;
            parse_project_config(bytes, &cfg);
            break;
        }
    }
    g_vars.clear();  // variable storage of this input
    return 0;
}
