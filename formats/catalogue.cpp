#include "formats/catalogue.h"

#include <cstdio>
#include <cstdlib>

#include "formats/ascii.h"
#include "formats/formats.h"

namespace zv {
namespace {

struct RawCommand {
    int slot;
    const char* name;
    const char* args;
};

const RawCommand kRaw[] = {
#define ZV_COMMAND(slot, name, args) {slot, name, args},
#include "formats/commands.inc"
#undef ZV_COMMAND
};

// "name:type:test" items separated by spaces; type n, s, r or - (none).
std::vector<ArgDef> parse_args(int slot, const char* text) {
    std::vector<ArgDef> out;
    std::string_view s(text);
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        if (i >= s.size()) break;
        size_t end = s.find(' ', i);
        if (end == std::string_view::npos) end = s.size();
        std::string_view item = s.substr(i, end - i);
        size_t c1 = item.find(':');
        size_t c2 = item.find(':', c1 + 1);
        if (c1 == std::string_view::npos || c2 == std::string_view::npos) {
            std::fprintf(stderr, "command catalogue: slot %d: bad argument item '%.*s'\n", slot,
                         int(item.size()), item.data());
            std::abort();
        }
        ArgDef a;
        a.name = std::string(item.substr(0, c1));
        if (a.name == "_") a.name.clear();
        char t = item[c1 + 1];
        a.type = t == 'n' ? AT_NUMERIC : t == 's' ? AT_STRING : t == 'r' ? AT_RAW : AT_NONE;
        a.test = uint8_t(std::atoi(std::string(item.substr(c2 + 1)).c_str()));
        out.push_back(std::move(a));
        i = end;
    }
    return out;
}

}  // namespace

int CommandDef::arg_id(std::string_view arg_name) const {
    for (size_t i = 0; i < args.size(); ++i)
        if (!args[i].name.empty() && iequal_ascii(args[i].name, arg_name)) return int(i);
    return -1;
}

const std::vector<CommandDef>& command_catalogue() {
    static const std::vector<CommandDef> table = [] {
        std::vector<CommandDef> t(COMMAND_SLOTS);
        for (int s = 0; s < COMMAND_SLOTS; ++s) t[s].slot = s;
        for (const RawCommand& r : kRaw) {
            if (r.slot < 0 || r.slot >= COMMAND_SLOTS) continue;
            t[r.slot].name = r.name;
            t[r.slot].args = parse_args(r.slot, r.args);
        }
        return t;
    }();
    return table;
}

int find_command(std::string_view name) {
    for (const CommandDef& c : command_catalogue())
        if (!c.name.empty() && iequal_ascii(c.name, name)) return c.slot;
    return -1;
}

}  // namespace zv
