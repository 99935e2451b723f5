// Row kernels of the compositor, one 1280-pixel row per iteration, for both kernel sets in every
// form the processor runs: the scalar reference kernels and the SIMD twins. bench.py's "blend"
// group reads blend/normal_alpha_row (normal blend, alpha table, opacity 200: the common case of
// a faded picture with an alpha channel) and the two rows the sets round differently.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "graphics/blend_kernels.h"
#include "graphics/blend_tables.h"

namespace {

using namespace zv;

constexpr int ROW = 1280;

enum Table { PLAIN, ALPHA, MASKED };

struct Case {
    const char* name;
    Table table;
    int mode;
    int opacity;
};

const Case CASES[] = {
    {"normal_alpha_row", ALPHA, BLEND_NORMAL, 200},     {"normal_alpha_full_row", ALPHA, BLEND_NORMAL, 256},
    {"normal_plain_row", PLAIN, BLEND_NORMAL, 200},     {"add_plain_full_row", PLAIN, BLEND_ADD, 256},
    {"multiply_alpha_row", ALPHA, BLEND_MULTIPLY, 200}, {"screen_plain_row", PLAIN, BLEND_SCREEN, 200},
    {"normal_masked_row", MASKED, BLEND_NORMAL, 256},   {"normal_plain_half_row", PLAIN, BLEND_NORMAL, 128},
};

void run_row(benchmark::State& state, const PixelKernels* kernels, Case c) {
    std::mt19937 rng(7);
    std::vector<uint8_t> src(ROW * 4), dst(ROW * 4), mask(ROW * 4);
    for (auto& b : src) b = uint8_t(rng());
    for (auto& b : dst) b = uint8_t(rng());
    for (auto& b : mask) b = uint8_t(rng());
    int32_t weights[256];
    build_mask_weights(weights, c.opacity, 160, 32);
    const OpacityRowKernel plain = kernels->plain[opacity_kernel_index(c.mode, c.opacity)];
    const OpacityRowKernel alpha = kernels->alpha[opacity_kernel_index(c.mode, c.opacity)];
    const MaskedRowKernel masked = kernels->masked[masked_kernel_index(c.mode)];
    for (auto _ : state) {
        switch (c.table) {
            case PLAIN: plain(dst.data(), src.data(), c.opacity, ROW); break;
            case ALPHA: alpha(dst.data(), src.data(), c.opacity, ROW); break;
            case MASKED: masked(dst.data(), src.data(), mask.data(), weights, ROW); break;
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * ROW);
}

}  // namespace

int main(int argc, char** argv) {
    init_blend_tables();
    for (const Case& c : CASES) {
        for (KernelSet set : {KernelSet::BASELINE, KernelSet::ACCELERATED})
            for (KernelIsa isa : {KernelIsa::SCALAR, KernelIsa::SSE2, KernelIsa::AVX2}) {
                const PixelKernels* kernels = pixel_kernels(set, isa);
                if (!kernels) continue;
                const std::string name =
                    std::string("blend/") + c.name + "/" + kernel_set_name(set) + "/" + kernel_isa_name(isa);
                benchmark::RegisterBenchmark(name.c_str(), run_row, kernels, c);
            }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
