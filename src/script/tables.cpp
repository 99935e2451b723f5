/*
 * Reads the compiled script tables at start-up and keeps what they hold in g_tables for the rest
 * of the engine. load_script_tables loads each file and hands its bytes to one parser. Each parser
 * reads through a ByteReader whose failures stick, and it commits its results only after its whole
 * file has been read. The order is fixed because the variable-size table creates the slots that
 * apply_variable_defs later fills. The lookups at the end answer out-of-range requests with empty
 * names instead of failing.
 */
#include "script/tables.h"

#include <algorithm>

#include "core/error_numbers.h"
#include "core/errors.h"
#include "formats/bytes.h"
#include "formats/formats.h"
#include "formats/hash.h"
#include "script/evaluator.h"
#include "script/variables.h"
#include "storage/file_access.h"

namespace zv {

ScriptTables g_tables;

namespace {

const std::string kEmpty;

// A damaged table: the loader names the file and start-up fails.
int damaged(const char* table) {
    // Returns -1 so that a parser can report the damage and leave in one statement.
    error_formatted(ERR_FILE_UNREADABLE, 1, {table});
    return -1;
}

int load_table(const char* name, std::vector<uint8_t>* out) {
    FileRequest req;
    if (load_file(&req, name, true, true) != 0) return -1;
    *out = std::move(req.data);
    return 0;
}

}  // namespace

void reset_script_tables() { g_tables = ScriptTables{}; }

// Layout read here: a u32 entry count at offset 8, then entries from offset 16, each a u32 number
// followed by a terminated string. More than 256 entries counts as damage.
int parse_message_table(const std::vector<uint8_t>& bytes) {
    ByteReader r(bytes);
    r.seek(8);
    uint32_t n = r.u32();
    if (!r.ok() || n > 256) return damaged(TABLE_MESSAGES);
    r.seek(16);
    std::vector<std::pair<uint32_t, std::string>> entries;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t number = r.u32();
        std::string text = r.cstr();
        if (!r.ok()) return damaged(TABLE_MESSAGES);
        entries.emplace_back(number, std::move(text));
    }
    set_message_table(std::move(entries));
    return 0;
}

// Commands are stored by slot in a vector of COMMAND_SLOTS entries, so every slot below that bound
// is valid even when the file lists fewer. Slots past the count keep empty names and no arguments.
int parse_command_table(const std::vector<uint8_t>& bytes) {
    ByteReader r(bytes);
    r.seek(8);
    uint32_t n = r.u32();
    r.seek(16);
    if (!r.ok() || n > uint32_t(COMMAND_SLOTS)) return damaged(TABLE_COMMANDS);
    std::vector<CommandInfo> cmds(COMMAND_SLOTS);
    for (uint32_t s = 0; s < n; ++s) {
        cmds[s].name = r.cstr();
        uint8_t argc = r.u8();
        for (int a = 0; a < argc && r.ok(); ++a) {
            CommandArg arg;
            arg.name = r.cstr();
            arg.type = r.u8();
            arg.test = r.u8();
            cmds[s].args.push_back(std::move(arg));
        }
        if (!r.ok()) return damaged(TABLE_COMMANDS);
    }
    // After the commands come 37 run-time library error texts and a 256-byte key map, read in that
    // order.
    std::vector<std::string> crt;
    for (int i = 0; i < 37; ++i) crt.push_back(r.cstr());
    const uint8_t* keymap = r.bytes(256);
    if (!r.ok() || !keymap) return damaged(TABLE_COMMANDS);
    g_tables.commands = std::move(cmds);
    g_tables.crt_errors = std::move(crt);
    std::copy(keymap, keymap + 256, g_tables.keymap.begin());
    return 0;
}

// The header at offset 4 holds the table version, the highest variable number and a count kept as
// project_count. A wrong version gets its own error instead of the damage message.
int parse_variable_size(const std::vector<uint8_t>& bytes) {
    ByteReader r(bytes);
    r.seek(4);
    uint32_t version = r.u32();
    uint32_t highest = r.u32();
    uint32_t count = r.u32();
    if (!r.ok()) return damaged(TABLE_VARSIZE);
    if (version != VARIABLE_TABLE_VERSION) {
        error_plain(ERR_VARIABLE_TABLE_VERSION, 1);
        return -1;
    }
    // Variable numbers are 16-bit in every table that names them.
    if (highest > 0xFFFF) return damaged(TABLE_VARSIZE);
    g_tables.highest_variable = highest;
    g_tables.project_count = count;
    try {
        // Slots are created up to at least FIRST_USER_VARIABLE - 1, so every system value number
        // has a slot even when the project declares fewer variables. create_variable_slots makes
        // highest + 1 slots, numbered 0 to highest.
        create_variable_slots(std::max<uint32_t>(highest, FIRST_USER_VARIABLE - 1));
    } catch (const std::bad_alloc&) {
        error_plain(ERR_OUT_OF_MEMORY, 1);
        return -1;
    }
    return 0;
}

int parse_script_list(const std::vector<uint8_t>& bytes) {
    ByteReader r(bytes);
    r.seek(8);
    uint32_t c = r.u32();
    if (!r.ok() || c > 0xFFFF) return damaged(TABLE_SCRIPTS);
    // There is one more slot than the count, so with c = 3 the numbers 0..3 fit and 4 is refused
    // below. Numbers the file never names keep empty names, and a repeated number keeps the last
    // name read.
    std::vector<std::string> names(size_t(c) + 1);
    std::vector<int32_t> counts;
    for (uint32_t i = 0; i < c; ++i) {
        uint32_t number = r.u32();
        uint32_t len = r.u32();
        const uint8_t* name = r.bytes(len);
        r.skip(16);
        int32_t count = r.s32();
        if (!r.ok()) return damaged(TABLE_SCRIPTS);
        if (number > c) {
            error_plain(ERR_SCRIPT_NUMBER_TOO_HIGH, 1);
            return -1;
        }
        names[number].assign(reinterpret_cast<const char*>(name), len);
        counts.push_back(count);
    }
    g_tables.script_count = c;
    g_tables.script_names = std::move(names);
    g_tables.script_counts = std::move(counts);
    g_tables.list_loaded = true;
    return 0;
}

// Record layout: u8 scope, u8 attribute, u16 script, u16 variable number, u8 type, u8 dimension
// count, and one s32 size per dimension. The initial value follows as an s64 for integers or an
// f64 for reals. For text it is a u16 length and that many expression token bytes.
int parse_variable_defs(const std::vector<uint8_t>& bytes) {
    ByteReader r(bytes);
    r.seek(8);
    uint16_t n = r.u16();
    if (!r.ok()) return damaged(TABLE_VARIABLES);
    std::vector<VariableDef> defs;
    for (uint32_t i = 0; i < n; ++i) {
        VariableDef d;
        d.scope = r.u8();
        d.attribute = r.u8();
        d.script = r.u16();
        d.number = r.u16();
        d.type = r.u8();
        d.dims = r.u8();
        if (!r.ok() || d.dims > MAX_DIMENSIONS) return damaged(TABLE_VARIABLES);
        for (int k = 0; k < d.dims; ++k) d.size[k] = r.s32();
        if (d.type == VT_INT)
            d.init_int = r.s64();
        else if (d.type == VT_REAL)
            d.init_real = r.f64();
        else if (d.type == VT_TEXT) {
            uint16_t k = r.u16();
            const uint8_t* t = r.bytes(k);
            if (t) d.init_tokens.assign(t, t + k);
        } else {
            return damaged(TABLE_VARIABLES);
        }
        if (!r.ok()) return damaged(TABLE_VARIABLES);
        defs.push_back(std::move(d));
    }
    g_tables.variables = std::move(defs);
    return 0;
}

int parse_label_table(const std::vector<uint8_t>& bytes) {
    ByteReader r(bytes);
    r.seek(8);
    uint32_t m = r.u32();
    std::array<uint32_t, 256> index{};
    for (auto& e : index) e = r.u32();
    // Every record takes at least 13 bytes (1 + 4 + 4 + 2 + 1 + 1 with an empty name), so a
    // 1300-byte file may claim at most 100 labels. This bounds the reserve below.
    if (!r.ok() || m > bytes.size() / 13) return damaged(TABLE_LABELS);
    std::vector<Label> labels;
    labels.reserve(m);
    for (uint32_t i = 0; i < m; ++i) {
        Label l;
        uint8_t len = r.u8();
        const uint8_t* name = r.bytes(len);
        l.hash = r.u32();
        l.instruction = r.u32();
        l.script = r.u16();
        l.block_depth = r.u8();
        l.loop_depth = r.u8();
        if (!r.ok()) return damaged(TABLE_LABELS);
        l.name.assign(reinterpret_cast<const char*>(name), len);
        labels.push_back(std::move(l));
    }
    // The first bucket always starts at entry 0, whatever the file stored there.
    index[0] = 0;
    g_tables.labels = std::move(labels);
    g_tables.label_index = index;
    return 0;
}

// The top 8 bits of the hash pick the index bucket where the scan starts; any hash from 0x3A000000
// to 0x3AFFFFFF starts at label_index[0x3A]. The scan then compares hash and name up to the end of
// the table and returns the first match.
int find_label(std::string_view name) {
    uint32_t h = murmur2(name);
    uint32_t start = g_tables.label_index[h >> 24];
    // The index comes from the game's files: an entry past the table finds nothing.
    for (size_t i = start; i < g_tables.labels.size(); ++i) {
        const Label& l = g_tables.labels[i];
        if (l.hash == h && l.name == name) return int(i);
    }
    return -1;
}

// Each matching record sets the variable's attribute, type and shape, then rebuilds its storage
// filled with the initial value. The first failure stops the pass, and variables handled before it
// stay changed.
int apply_variable_defs(int scope, uint16_t script) {
    for (const VariableDef& d : g_tables.variables) {
        bool applies = scope == 2 ? (d.scope == 2 && d.script == script) : (d.scope == 1 || d.scope == 3);
        if (!applies) continue;
        if (d.number > g_tables.highest_variable) {
            error_plain(ERR_VARIABLE_NUMBER_TOO_HIGH, 1);
            return -1;
        }
        Variable* v = variable(d.number);
        if (!v) {
            error_plain(ERR_VARIABLE_NUMBER_TOO_HIGH, 1);
            return -1;
        }
        v->attribute = d.attribute;
        v->type = d.type;
        v->dims = d.dims;
        std::fill(std::begin(v->size), std::end(v->size), 0);
        for (int k = 0; k < d.dims; ++k) v->size[k] = d.size[k];
        int r = 0;
        if (d.type == VT_INT)
            r = create_storage_int(*v, d.init_int);
        else if (d.type == VT_REAL)
            r = create_storage_real(*v, d.init_real);
        else {
            char text[TEXT_BUFFER];
            uint32_t n = eval_string(d.init_tokens.data(), uint32_t(d.init_tokens.size()), text);
            r = create_storage_text(*v, std::string_view(text, n));
        }
        if (r != 0) return -1;
    }
    return 0;
}

// Tables load in a fixed order and stop at the first failure, which has already been reported. The
// variable-size table must precede the definitions, since it creates the slots they fill. Global
// definitions are applied before the label table is read.
int load_script_tables() {
    struct Step {
        const char* name;
        int (*parse)(const std::vector<uint8_t>&);
    };
    const Step steps[] = {
        {TABLE_MESSAGES, parse_message_table},  {TABLE_COMMANDS, parse_command_table},
        {TABLE_VARSIZE, parse_variable_size},   {TABLE_SCRIPTS, parse_script_list},
        {TABLE_VARIABLES, parse_variable_defs},
    };
    for (const Step& s : steps) {
        std::vector<uint8_t> bytes;
        if (load_table(s.name, &bytes) != 0 || s.parse(bytes) != 0) return -1;
    }
    if (apply_variable_defs(1, 0) != 0) return -1;
    std::vector<uint8_t> bytes;
    if (load_table(TABLE_LABELS, &bytes) != 0 || parse_label_table(bytes) != 0) return -1;
    return 0;
}

const char* command_name(int slot) {
    // An unknown slot gives an empty name, so messages can always be built. The returned pointer
    // belongs to g_tables and stays valid until the tables are replaced.
    if (slot < 0 || size_t(slot) >= g_tables.commands.size()) return "";
    return g_tables.commands[size_t(slot)].name.c_str();
}

const char* argument_name(int slot, int id) {
    if (slot < 0 || size_t(slot) >= g_tables.commands.size()) return "";
    const auto& args = g_tables.commands[size_t(slot)].args;
    return id >= 0 && size_t(id) < args.size() ? args[size_t(id)].name.c_str() : "";
}

const std::string& script_name(uint32_t number) {
    return number < g_tables.script_names.size() ? g_tables.script_names[number] : kEmpty;
}

}  // namespace zv
