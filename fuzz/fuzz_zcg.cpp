// Fuzz target for the .zcg decoder: the input is the file. Each input is decoded twice, once
// part after part and once with the two parts on two workers of the pool; both must give the
// same result and, when they succeed, the same pixels. The companion libraries (zlib, Snappy,
// WebP) are loaded from the build folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/worker_pool.h"
#include "fuzz_common.h"
#include "storage/companions.h"
#include "storage/picture.h"

using namespace zv;

namespace {

void init_pool_and_companions() {
    static bool done = [] {
        const char* dir = std::getenv("ZV_COMPANION_DIR");
        std::string folder = dir != nullptr && *dir != 0 ? dir : ZV_COMPANION_DIR_DEFAULT;
        std::vector<std::string> messages;
        load_companions(folder, &messages);
        load_webp_companion(folder);
        host_setup().worker_count = 2;
        start_worker_pool();
        // The workers live until the process ends.
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_once();
    init_pool_and_companions();
    fuzz::reset_run();

    host_setup().worker_count = 1;
    Picture one;
    const int r1 = decode_picture("fuzz.zcg", data, size, 8, &one);

    fuzz::reset_run();
    host_setup().worker_count = 2;
    Picture two;
    const int r2 = decode_picture("fuzz.zcg", data, size, 8, &two);

    if (r1 != r2) __builtin_trap();
    if (r1 == DECODE_OK) {
        const size_t n = size_t(one.width) * size_t(one.height);
        if (one.width != two.width || one.height != two.height) __builtin_trap();
        for (size_t i = 0; i < n; ++i)
            if (one.pixels[i] != two.pixels[i]) __builtin_trap();
    }
    return 0;
}
