// The engine's binding to its four companion libraries (zlib streams, PNG reading, Snappy
// blocks, WebP). Start-up loads them from the engine's folder and takes their entry points;
// the rest of the engine calls the wrappers below, which answer with a negative value when a
// library or one of its entry points is missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zv_companion_api.h"

namespace zv {

// Result of a wrapper whose library or entry point is not loaded.
inline constexpr int COMPANION_MISSING = -1000;

struct CompanionTable {
    void* zlb_library = nullptr;
    void* png_library = nullptr;
    void* snp_library = nullptr;
    void* wbp_library = nullptr;

    ZvZlbUncompressFn zlb_uncompress = nullptr;
    ZvZlbCompressFn zlb_compress = nullptr;

    ZvPngPreloadFn png_preload = nullptr;
    ZvPngPreloadNFn png_preload_n = nullptr;  // the length-aware form; used whenever present
    ZvPngLoadFn png_load = nullptr;
    ZvPngEndFn png_end = nullptr;

    ZvSnpCompressedLengthFn snp_compressed_length = nullptr;
    ZvSnpCompressFn snp_compress = nullptr;
    ZvSnpUncompressedLengthFn snp_uncompressed_length = nullptr;
    ZvSnpUncompressFn snp_uncompress = nullptr;

    ZvWbpVersionFn wbp_version = nullptr;
    ZvWbpInfoFn wbp_info = nullptr;
    ZvWbpDecodeFn wbp_decode = nullptr;
    ZvWbpEncodeFn wbp_encode = nullptr;

    bool webp_available = false;  // set when the WebP library loaded
};

extern CompanionTable g_companions;

// Loads the zlib, PNG and Snappy libraries from `folder` and takes their entry points.
// Every missing library or entry point appends its message (UTF-8, shown without a caption)
// to `messages`. Returns 0, or -1 when the Snappy library could not be loaded: start-up then
// ends once the packs are open.
int load_companions(const std::string& folder, std::vector<std::string>* messages);

// Loads the WebP library from `folder`; nothing is reported when it is missing.
void load_webp_companion(const std::string& folder);

// Frees each library that was loaded and clears the table.
void free_companions();

// zlib: results as zlib gives them (0, -3 damaged data, -5 output too small, other failures).
int zlib_uncompress(uint8_t* out, uint32_t* out_len, const uint8_t* in, uint32_t in_len);
int zlib_compress(uint8_t* out, uint32_t* out_len, const uint8_t* in, uint32_t in_len, int level);

// Snappy blocks: 0 success, positive codes from the library on failure.
int snappy_compressed_length(uint32_t in_len, uint32_t* bound);
int snappy_compress(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* out_len);
int snappy_uncompress(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* out_len);

// PNG: preload gives 0, 101 (damaged), 102 (too large) or another code; after a successful
// preload the same thread loads the rows and always calls png_end. The bytes must stay alive
// until the load is done.
int png_preload(const char* name, const uint8_t* bytes, size_t size, int* width, int* height, uint8_t* opaque);
int png_load(uint32_t* pixels, int height, int pitch);
void png_end();

// WebP: info and decode give 0 or -1; encode gives the bytes written (0 on failure) into an
// output of zv_wbp_output_capacity(width, height) bytes. Quality 0..100; -1 (or 101 and
// above) encodes losslessly.
int webp_info(const uint8_t* data, uint32_t size, int* width, int* height);
int webp_decode(const uint8_t* data, uint8_t* pixels, uint32_t size, int width, int height);
int webp_encode(const uint8_t* pixels, uint8_t* out, int width, int height, int method, int quality);

}  // namespace zv
