/*
 * Serializes the compiled tables into byte vectors, each starting with a signature-bearing header
 * from header() and continuing with little-endian fields in record order. Counts are either
 * patched into the zeroed header at offset 8 or appended right after it. The label writer also
 * sorts labels by hash and builds a 256-entry bucket index over the top hash byte. The script body
 * writer scrambles its four sections with a 4-byte key.
 */
#include "formats/tables.h"

#include <algorithm>

#include "formats/bytes.h"
#include "formats/formats.h"
#include "formats/hash.h"

namespace zv::tables {

namespace {

// Starts a table with a zero-filled header of `size` bytes whose first bytes carry the
// tools' signature.
ByteWriter header(size_t size, size_t signature_bytes = sizeof TABLE_SIGNATURE) {
    // size must be at least signature_bytes, or size - signature_bytes wraps.
    ByteWriter w;
    w.bytes(TABLE_SIGNATURE, signature_bytes);
    w.zeros(size - signature_bytes);
    return w;
}

}  // namespace

Bytes write_message_table(const std::vector<MessageEntry>& entries) {
    ByteWriter w = header(16);
    // The count overwrites bytes 8..11 of the zeroed 16-byte header, and the entries follow at
    // offset 16.
    w.patch_u32(8, uint32_t(entries.size()));
    for (const MessageEntry& e : entries) {
        w.u32(e.number);
        w.cstr(e.text);
    }
    return std::move(w.buffer());
}

Bytes write_command_table(const std::vector<CommandDef>& commands, const std::vector<std::string>& errno_texts,
                          const std::array<uint8_t, 256>& key_map) {
    ByteWriter w = header(16);
    w.patch_u32(8, uint32_t(commands.size()));
    for (const CommandDef& c : commands) {
        w.cstr(c.name);
        w.u8(uint8_t(c.args.size()));
        for (const ArgDef& a : c.args) {
            w.cstr(a.name);
            w.u8(a.type);
            w.u8(a.test);
        }
    }
    // Exactly ERRNO_TEXT_COUNT texts are written whatever errno_texts holds, with missing ones as
    // empty strings, before the 256-byte key map.
    for (int i = 0; i < ERRNO_TEXT_COUNT; ++i) w.cstr(i < int(errno_texts.size()) ? errno_texts[i] : std::string());
    w.bytes(key_map.data(), key_map.size());
    return std::move(w.buffer());
}

Bytes write_varsize_table(uint32_t highest_variable, uint32_t project_count) {
    // The version word sits at offset 4, so only the first four signature bytes fit here.
    ByteWriter w = header(4, 4);
    w.u32(VARIABLE_TABLE_VERSION);
    w.u32(highest_variable);
    w.u32(project_count);
    return std::move(w.buffer());
}

Bytes write_script_list(const std::vector<ScriptListEntry>& scripts) {
    ByteWriter w = header(8);
    w.u32(uint32_t(scripts.size()));
    for (const ScriptListEntry& s : scripts) {
        w.u32(s.number);
        // Each entry is number, name length, name bytes without terminator, 16 zero bytes and
        // count, so "a.txt" gives 4 + 4 + 5 + 16 + 4 = 33 bytes.
        w.u32(uint32_t(s.file_name.size()));
        w.bytes(s.file_name);
        w.zeros(16);
        w.s32(s.count);
    }
    return std::move(w.buffer());
}

Bytes write_variable_table(const std::vector<VariableDef>& vars) {
    ByteWriter w = header(8);
    w.u16(uint16_t(vars.size()));
    for (const VariableDef& v : vars) {
        w.u8(v.scope);
        w.u8(v.attribute);
        w.u16(v.script);
        w.u16(v.number);
        w.u8(v.type);
        w.u8(uint8_t(v.dims.size()));
        for (uint32_t d : v.dims) w.u32(d);
        // The initial value follows the type: an 8-byte integer, an 8-byte real, or, for VT_STRING
        // or any other type, a u16 length and the token bytes.
        if (v.type == VT_INT) {
            w.s64(v.init_int);
        } else if (v.type == VT_REAL) {
            w.f64(v.init_real);
        } else {
            w.u16(uint16_t(v.init_tokens.size()));
            w.bytes(v.init_tokens.data(), v.init_tokens.size());
        }
    }
    return std::move(w.buffer());
}

Bytes write_label_table(const std::vector<LabelDef>& labels, std::vector<size_t>* order_out) {
    std::vector<uint32_t> hashes(labels.size());
    std::vector<size_t> order(labels.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        hashes[i] = murmur2(labels[i].name);
        order[i] = i;
    }
    // Stable sorting keeps definition order among equal hashes, which fixes the label numbers the
    // engine sees.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return hashes[a] < hashes[b]; });

    ByteWriter w = header(8);
    w.u32(uint32_t(labels.size()));
    // Entry b: position of the first label whose top hash byte is b; an empty bucket points
    // at the next non-empty one (the count of labels with a smaller top byte).
    size_t pos = 0;
    for (uint32_t b = 0; b < 256; ++b) {
        while (pos < order.size() && (hashes[order[pos]] >> 24) < b) ++pos;
        w.u32(uint32_t(pos));
    }
    for (size_t i : order) {
        const LabelDef& l = labels[i];
        w.u8(uint8_t(l.name.size()));
        w.bytes(l.name);
        w.u32(hashes[i]);
        w.u32(l.instruction);
        w.u16(l.script);
        w.u8(l.block_depth);
        w.u8(l.loop_depth);
    }
    if (order_out) *order_out = std::move(order);
    return std::move(w.buffer());
}

Bytes write_config_table(const ProjectConfig& cfg) {
    ByteWriter w = header(16);
    w.s32(cfg.width);
    w.s32(cfg.height);
    w.u32(cfg.show_window);
    w.bytes(cfg.picture_probe.data(), cfg.picture_probe.size());  // 28: 8 bytes, the last 0
    w.zeros(1);
    w.bytes(cfg.sound_probe.data(), cfg.sound_probe.size());  // 36: 4 bytes, the last two 0
    w.zeros(2);
    w.s32(cfg.engine_thread);  // 40
    w.s32(cfg.debug);
    w.s32(cfg.sound_check);
    w.s32(cfg.window_option1);
    w.s32(cfg.window_option2);
    w.s32(cfg.reserved60);
    w.s32(cfg.loose_first_dev);  // 64
    w.s32(cfg.loose_first_packed);
    w.zeros(4);
    w.u16(uint16_t(cfg.caption.size()));  // 76
    w.bytes(cfg.caption);
    return std::move(w.buffer());
}

void scramble_section(uint8_t* data, size_t size, const std::array<uint8_t, 4>& key) {
    // The key index starts at 0 on every call, so each section is scrambled from its own start,
    // and applying it twice restores the bytes.
    for (size_t j = 0; j < size; ++j) data[j] ^= key[j % 4];
}

Bytes write_script_body(const ScriptBody& body, const std::array<uint8_t, 4>& key) {
    ByteWriter instructions, args, lines;
    for (const Instruction& ins : body.instructions) {
        instructions.u8(ins.opcode);
        instructions.u8(uint8_t(ins.args.size()));
        instructions.u16(ins.extra);
        lines.u32(ins.line);
        for (const ArgRecord& a : ins.args) {
            args.u8(a.id);
            args.u8(a.spare);
            args.u8(a.kind);
            args.u8(a.op);
            args.u32(a.length);
            args.u32(a.offset);
        }
    }
    // The data section is copied because scrambling works in place; the other three sections live
    // in local writers.
    Bytes data = body.data;
    ByteWriter w = header(8);
    w.u32(uint32_t(body.instructions.size()));
    w.u32(uint32_t(instructions.size()));
    w.u32(uint32_t(args.size()));
    w.u32(uint32_t(data.size()));
    w.u32(uint32_t(lines.size()));
    w.zeros(4);
    // Sections follow the 32-byte header in this order, and their sizes match the words at offsets
    // 12, 16, 20 and 24.
    for (Bytes* section : {&instructions.buffer(), &args.buffer(), &data, &lines.buffer()}) {
        scramble_section(section->data(), section->size(), key);
        w.bytes(section->data(), section->size());
    }
    return std::move(w.buffer());
}

}  // namespace zv::tables
