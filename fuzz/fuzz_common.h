// Shared set-up of the fuzz targets: a headless engine whose errors are reported as in a real
// run (dialog text to the message log and stderr, quit flag set) and cleared before each input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/errors.h"
#include "core/run_state.h"
#include "platform/dialogs.h"
#include "script/variables.h"

namespace zv::fuzz {

// Once per process: headless boxes (they answer with their default button instead of waiting)
// and the built-in message texts.
inline void init_once() {
    static bool done = [] {
        platform::set_headless(true);
        init_error_texts();
        return true;
    }();
    (void)done;
}

// Before each input: no error shown yet, not quitting, and an empty message log (it would
// otherwise grow with every input the fuzzer runs).
inline void reset_run() {
    platform::clear_message_log();
    reset_error_state();
    g_run.quit = 0;
}

// Variable slots 0..1100 with three user variables that expressions can read:
// 1000 an int 2x3 array (0..5), 1001 a real, 1002 a text array of 4.
inline void create_user_variables() {
    create_variable_slots(1100);
    Variable& a = g_vars[1000];
    a.type = VT_INT;
    a.dims = 2;
    a.size[0] = 2;
    a.size[1] = 3;
    create_storage_int(a, 0);
    for (size_t i = 0; i < a.ints.size(); ++i) a.ints[i] = int64_t(i);
    Variable& r = g_vars[1001];
    r.type = VT_REAL;
    r.dims = 0;
    create_storage_real(r, 2.5);
    Variable& t = g_vars[1002];
    t.type = VT_TEXT;
    t.dims = 1;
    t.size[0] = 4;
    create_storage_text(t, "text");
    t.texts[1] = "\x82\xA0\x82\xA2";
    t.texts[2] = "12";
    t.texts[3] = "0x1F";
}

}  // namespace zv::fuzz
