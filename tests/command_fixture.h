// Runs one command handler in-process: a one-instruction script body built from argument
// token streams, the command table filled from the catalogue, and a current task.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/bytes.h"
#include "formats/catalogue.h"
#include "formats/formats.h"
#include "formats/hash.h"
#include "script/machine.h"
#include "script/tables.h"
#include "script/variables.h"
#include "shell/command_table.h"
#include "test_support.h"

namespace zv::test {

// One argument record: its id, evaluation kind (1 integer, 2 real, 3 string, 4 string with
// real arithmetic), the expression, and the argument operator byte.
struct Arg {
    uint8_t id = 0;
    uint8_t kind = 1;
    Tokens tokens;
    uint8_t op = 0;
};

// Command names, argument types and range tests of every slot, as the compiler writes them.
inline void load_catalogue_commands() {
    g_tables.commands.clear();
    for (const CommandDef& d : command_catalogue()) {
        CommandInfo info;
        info.name = d.name;
        for (const ArgDef& a : d.args) info.args.push_back(CommandArg{a.name, a.type, a.test});
        g_tables.commands.push_back(std::move(info));
    }
    index_command_table();
}

// A fresh engine whose command slots run their handlers: errors and variables reset, the script
// machine and tables emptied, the catalogue's commands loaded and the handler table installed.
inline void fresh_command_engine() {
    fresh_engine();
    reset_machine();
    reset_script_tables();
    load_catalogue_commands();
    install_command_table();
}

// A scrambled body file from its plain sections.
inline std::vector<uint8_t> scrambled_body(const std::vector<uint8_t>& instr, const std::vector<uint8_t>& args,
                                           const std::vector<uint8_t>& data, const std::vector<uint8_t>& lines) {
    ByteWriter w;
    w.bytes(TABLE_SIGNATURE, 8);
    w.u32(uint32_t(instr.size() / 4));
    w.u32(uint32_t(instr.size()));
    w.u32(uint32_t(args.size()));
    w.u32(uint32_t(data.size()));
    w.u32(uint32_t(lines.size()));
    w.u32(0);
    auto key = script_key();
    for (const auto* s : {&instr, &args, &data, &lines})
        for (size_t j = 0; j < s->size(); ++j) w.u8(uint8_t((*s)[j] ^ key[j % 4]));
    return w.buffer();
}

class CommandRunner {
public:
    // Builds the instruction (opcode = slot) with the arguments in the given order, makes it the
    // current instruction of a fresh task and calls the handler. Returns its result, or -100
    // when the body could not be built.
    int run(int slot, CommandHandler handler, const std::vector<Arg>& args) {
        std::vector<uint8_t> instr = {uint8_t(slot), uint8_t(args.size()), 0, 0};
        ByteWriter records, data;
        for (const Arg& a : args) {
            records.u8(a.id);
            records.u8(0);
            records.u8(a.kind);
            records.u8(a.op);
            records.u32(a.tokens.size());
            records.u32(uint32_t(data.size()));
            data.bytes(a.tokens.data(), a.tokens.size());
        }
        mBody = std::make_unique<ScriptBody>();
        if (prepare_script_body(mBody.get(), scrambled_body(instr, records.buffer(), data.buffer(), {1, 0, 0, 0}),
                                "zvbin\\zvt00001.zbn") != 0)
            return -100;
        mTask = std::make_unique<TaskContext>();
        mTask->body = mBody.get();
        g_machine.task = mTask.get();
        g_machine.instruction = 0;
        return handler();
    }
    ~CommandRunner() {
        if (g_machine.task == mTask.get()) g_machine.task = nullptr;
    }

private:
    std::unique_ptr<ScriptBody> mBody;
    std::unique_ptr<TaskContext> mTask;
};

// Argument builders.
inline Arg ref_arg(uint8_t id, uint16_t var) { return Arg{id, 1, Tokens().var(var)}; }
inline Arg element_arg(uint8_t id, uint16_t var, int8_t index) {
    return Arg{id, 1, Tokens().sub(var).i8(index).op(TK_CLOSE)};
}
inline Arg number_arg(uint8_t id, int64_t value, uint8_t op = 0) { return Arg{id, 1, Tokens().i64(value), op}; }
inline Arg flag_arg(uint8_t id) { return Arg{id, 1, Tokens().i8(1)}; }
inline Arg text_arg(uint8_t id, std::string_view text) { return Arg{id, 3, Tokens().text(text)}; }

// Declares a user variable with its shape; every element starts at zero / the empty text.
inline Variable& declare(uint32_t num, VarType type, std::vector<int32_t> sizes = {}) {
    Variable& v = g_vars.at(num);
    v = Variable{};
    v.type = type;
    v.dims = uint8_t(sizes.size());
    for (size_t k = 0; k < sizes.size(); ++k) v.size[k] = sizes[k];
    if (type == VT_INT)
        create_storage_int(v, 0);
    else if (type == VT_REAL)
        create_storage_real(v, 0.0);
    else
        create_storage_text(v, "");
    return v;
}

}  // namespace zv::test
