// The SIMD kernel sets, each built in a file of its own with the instruction set enabled for its
// functions only. Internal to the blend kernels; the engine uses pixel_kernel_set() and
// install_pixel_kernels().
#pragma once
#include "graphics/blend_kernels.h"

namespace zv::detail {

// The full kernel tables of each set: SIMD kernels where a mode has one, the reference kernels
// elsewhere. nullptr when the build has no such set; the caller checks the processor.
const PixelKernels* sse2_pixel_kernels(KernelSet set);
const PixelKernels* avx2_pixel_kernels(KernelSet set);

}  // namespace zv::detail
