// Fuzz target for the expression evaluator: the input is a compiled token stream, run in each
// evaluation mode (integer, real, text in integer and in real arithmetic, the two converting
// entry points) and in the declaration and label-resolution switches. Variable tokens can name
// system values and three user variables with storage (see fuzz_common.h) as well as slots
// without storage and numbers past the last slot. The compact form of the stream, where it has
// one, must agree with the token walk (compact_differential.h).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "compact_differential.h"
#include "fuzz_common.h"
#include "script/evaluator.h"

using namespace zv;

namespace {

void init_variables() {
    static bool done = [] {
        fuzz::create_user_variables();
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    fuzz::init_once();
    init_variables();
    const uint32_t len = uint32_t(size);
    // The result buffers are exactly as large as the callers' (on the heap, so that a write past
    // their end is caught).
    std::unique_ptr<char[]> text(new char[TEXT_BUFFER]);

    fuzz::reset_run();
    (void)eval_int(data, len);
    fuzz::reset_run();
    (void)eval_real(data, len);
    fuzz::reset_run();
    (void)eval_string(data, len, text.get());
    fuzz::reset_run();
    (void)eval_string_real(data, len, text.get());
    fuzz::reset_run();
    (void)eval_int_from_real(data, len);
    fuzz::reset_run();
    (void)eval_real_from_int(data, len);

    // Declaration switch: subscripts of the outermost variable give the declared sizes.
    fuzz::reset_run();
    g_eval.declaration_mode = true;
    (void)eval_int(data, len);
    g_eval.declaration_mode = false;

    // Label resolution while a body loads: variable tokens stop the evaluation.
    fuzz::reset_run();
    g_eval.load_mode = true;
    g_eval.not_constant = false;
    (void)eval_string(data, len, text.get());
    g_eval.load_mode = false;

    fuzz::reset_run();
    fuzz::check_compact_against_walk(data, len);
    return 0;
}
