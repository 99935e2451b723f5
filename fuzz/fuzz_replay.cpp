// Fuzz target for replay files: every line of the input goes through the event parser, which must
// answer with an event or an error, and an accepted event written back out must read back as the
// same event (the record file a replayed run writes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "display/input_record.h"
#include "fuzz_common.h"

using namespace zv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_once();
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        platform::WindowEvent ev;
        std::string error;
        if (!parse_input_event(line, &ev, &error)) {
            if (error.empty()) std::abort();
            continue;
        }
        platform::WindowEvent again;
        if (!parse_input_event(format_input_event(ev), &again, &error)) std::abort();
        if (again.type != ev.type || again.window != ev.window || again.key != ev.key || again.x != ev.x ||
            again.y != ev.y || again.button != ev.button || again.wheel != ev.wheel)
            std::abort();
    }
    return 0;
}
