// Loading the companion libraries at start-up and calling them afterwards.
#include "storage/companions.h"

#include <cstdio>

#include "core/engine_texts.h"
#include "platform/library.h"

namespace zv {

// The one table every wrapper below reads; the load functions fill it and free_companions resets
// it to its default values.
CompanionTable g_companions;

namespace {

// Example: folder "lib" and file "a.so" give "lib/a.so", folder "lib/" gives the same, and an
// empty folder gives "./a.so".
std::string library_path(const std::string& folder, const char* file) {
    // Always a path with a folder, so the loader never searches its own library path.
    if (folder.empty()) return std::string("./") + file;
    if (folder.back() == '/') return folder + file;
    return folder + "/" + file;
}

// A null list means the caller wants no reports; load_webp_companion passes null throughout.
void add_message(std::vector<std::string>* messages, std::string text) {
    if (messages != nullptr) messages->push_back(std::move(text));
}

// The library's name with the loader's error number and text (UTF-8).
std::string library_error_message(const char* dll_name, int error_number, const std::string& error_text) {
    return format_text_utf8(EngineText::LIBRARY_ERROR, {dll_name, error_number, error_text});
}

// "<entry> was not found" (UTF-8).
std::string missing_message(const char* entry) { return format_text_utf8(EngineText::ENTRY_MISSING, {entry}); }

// Returns null when the loader fails; the failure is reported only when a display name is given,
// so a null `dll_name` makes the library optional and silent.
void* open_library(const std::string& folder, const char* file, const char* dll_name,
                   std::vector<std::string>* messages) {
    int error_number = 0;
    std::string error_text;
    void* library = platform::load_library(library_path(folder, file), &error_number, &error_text);
    if (library == nullptr && dll_name != nullptr)
        add_message(messages, library_error_message(dll_name, error_number, error_text));
    return library;
}

// `reported_as` names a missing entry in the message; nullptr: the entry is optional.
template <typename Fn>
Fn take_ordinal(void* library, unsigned ordinal, const char* reported_as, std::vector<std::string>* messages) {
    // A missing ordinal comes back as a null function pointer, which the wrappers later treat as a
    // missing entry point.
    void* entry = platform::library_ordinal(library, ordinal);
    if (entry == nullptr && reported_as != nullptr) add_message(messages, missing_message(reported_as));
    return reinterpret_cast<Fn>(entry);
}

// Same as take_ordinal but looks the entry up by name; `report` false makes the entry optional.
template <typename Fn>
Fn take_symbol(void* library, const char* name, bool report, std::vector<std::string>* messages) {
    void* entry = platform::library_symbol(library, name);
    if (entry == nullptr && report) add_message(messages, missing_message(name));
    return reinterpret_cast<Fn>(entry);
}

// Takes the slot by reference so it is nulled even when it held nothing, which lets free_core and
// free_companions run on a table that was never loaded.
void free_one(void*& library) {
    if (library != nullptr) platform::free_library(library);
    library = nullptr;
}

// Frees the zlib, PNG and Snappy libraries and forgets their entry points.
void free_core(CompanionTable& t) {
    // The libraries are freed first, then every pointer taken from them is cleared, so no wrapper
    // can call into an unloaded library.
    free_one(t.snp_library);
    free_one(t.png_library);
    free_one(t.zlb_library);
    t.zlb_uncompress = nullptr;
    t.zlb_compress = nullptr;
    t.png_preload = nullptr;
    t.png_preload_n = nullptr;
    t.png_load = nullptr;
    t.png_end = nullptr;
    t.snp_compressed_length = nullptr;
    t.snp_compress = nullptr;
    t.snp_uncompressed_length = nullptr;
    t.snp_uncompress = nullptr;
}

}  // namespace

// Each library's entry points are taken only when it opened; otherwise they stay null from
// free_core and their wrappers return COMPANION_MISSING.
int load_companions(const std::string& folder, std::vector<std::string>* messages) {
    // Loading again replaces what an earlier call loaded; the WebP library is left alone.
    CompanionTable& t = g_companions;
    // Clearing first keeps pointers into a replaced library from surviving a second call.
    free_core(t);

    // zlib streams: either missing ordinal is reported under the same name.
    t.zlb_library = open_library(folder, ZV_ZLB_FILE, "ZVZLB.DLL", messages);
    if (t.zlb_library != nullptr) {
        t.zlb_uncompress =
            take_ordinal<ZvZlbUncompressFn>(t.zlb_library, ZVZLB_ORDINAL_UNCOMPRESS, "ZVZLB_PRELOAD", messages);
        t.zlb_compress =
            take_ordinal<ZvZlbCompressFn>(t.zlb_library, ZVZLB_ORDINAL_COMPRESS, "ZVZLB_PRELOAD", messages);
    }

    // PNG reading. Ordinal 4, the form that is given the file length, is ours and optional.
    t.png_library = open_library(folder, ZV_PNG_FILE, "ZVPNG.DLL", messages);
    if (t.png_library != nullptr) {
        t.png_preload = take_ordinal<ZvPngPreloadFn>(t.png_library, ZVPNG_ORDINAL_PRELOAD, "ZVPNG_PRELOAD", messages);
        t.png_load = take_ordinal<ZvPngLoadFn>(t.png_library, ZVPNG_ORDINAL_LOAD, "ZVPNG_LOAD", messages);
        t.png_end = take_ordinal<ZvPngEndFn>(t.png_library, ZVPNG_ORDINAL_END, "ZVPNG_END", messages);
        // Passing nullptr as the reported name makes this ordinal optional; png_preload then falls
        // back to the older form.
        t.png_preload_n = take_ordinal<ZvPngPreloadNFn>(t.png_library, ZVPNG_ORDINAL_PRELOAD_N, nullptr, messages);
    }

    // Snappy blocks, by name; save data cannot be read or written without them.
    t.snp_library = open_library(folder, ZV_SNP_FILE, "ZVSNP.DLL", messages);
    // Returning here leaves the zlib and PNG entry points loaded; only the Snappy entries stay
    // null.
    if (t.snp_library == nullptr) return -1;
    // Not reported when missing; snappy_compressed_length then answers COMPANION_MISSING.
    t.snp_compressed_length =
        take_symbol<ZvSnpCompressedLengthFn>(t.snp_library, ZVSNP_COMPRESSED_LENGTH_SYMBOL, false, messages);
    t.snp_compress = take_symbol<ZvSnpCompressFn>(t.snp_library, ZVSNP_COMPRESS_SYMBOL, true, messages);
    t.snp_uncompressed_length =
        take_symbol<ZvSnpUncompressedLengthFn>(t.snp_library, ZVSNP_UNCOMPRESSED_LENGTH_SYMBOL, true, messages);
    t.snp_uncompress = take_symbol<ZvSnpUncompressFn>(t.snp_library, ZVSNP_UNCOMPRESS_SYMBOL, true, messages);
    return 0;
}

// Clears the old WebP entry points before reloading, so a failed load leaves the table with WebP
// marked unavailable and every WebP wrapper missing.
void load_webp_companion(const std::string& folder) {
    CompanionTable& t = g_companions;
    free_one(t.wbp_library);
    t.wbp_version = nullptr;
    t.wbp_info = nullptr;
    t.wbp_decode = nullptr;
    t.wbp_encode = nullptr;
    t.webp_available = false;

    t.wbp_library = open_library(folder, ZV_WBP_FILE, nullptr, nullptr);
    if (t.wbp_library == nullptr) return;
    // Set as soon as the library opens, even if some ordinals below are then missing; each wrapper
    // still checks its own pointer.
    t.webp_available = true;
    t.wbp_version = take_ordinal<ZvWbpVersionFn>(t.wbp_library, ZVWBP_ORDINAL_VERSION, nullptr, nullptr);
    t.wbp_info = take_ordinal<ZvWbpInfoFn>(t.wbp_library, ZVWBP_ORDINAL_INFO, nullptr, nullptr);
    t.wbp_decode = take_ordinal<ZvWbpDecodeFn>(t.wbp_library, ZVWBP_ORDINAL_DECODE, nullptr, nullptr);
    t.wbp_encode = take_ordinal<ZvWbpEncodeFn>(t.wbp_library, ZVWBP_ORDINAL_ENCODE, nullptr, nullptr);
}

// After freeing, the whole table is reset, so webp_available and every entry point return to their
// defaults.
void free_companions() {
    CompanionTable& t = g_companions;
    free_core(t);
    free_one(t.wbp_library);
    t = CompanionTable{};
}

// The library's result is passed through unchanged; COMPANION_MISSING is -1000, outside the codes
// the header lists for zlib.
int zlib_uncompress(uint8_t* out, uint32_t* out_len, const uint8_t* in, uint32_t in_len) {
    if (g_companions.zlb_uncompress == nullptr) return COMPANION_MISSING;
    return g_companions.zlb_uncompress(out, out_len, in, in_len);
}

int zlib_compress(uint8_t* out, uint32_t* out_len, const uint8_t* in, uint32_t in_len, int level) {
    if (g_companions.zlb_compress == nullptr) return COMPANION_MISSING;
    return g_companions.zlb_compress(out, out_len, in, in_len, level);
}

int snappy_compressed_length(uint32_t in_len, uint32_t* bound) {
    if (g_companions.snp_compressed_length == nullptr) return COMPANION_MISSING;
    // The library's bound is written out even when it is 0, and that 0 is turned into
    // ZVSNP_BUFFER_TOO_SMALL.
    uint32_t n = g_companions.snp_compressed_length(in_len);
    if (bound != nullptr) *bound = n;
    return n == 0 ? ZVSNP_BUFFER_TOO_SMALL : 0;
}

int snappy_compress(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* out_len) {
    if (g_companions.snp_compress == nullptr) return COMPANION_MISSING;
    return g_companions.snp_compress(in, in_len, out, out_len);
}

int snappy_uncompress(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* out_len) {
    if (g_companions.snp_uncompress == nullptr) return COMPANION_MISSING;
    return g_companions.snp_uncompress(in, in_len, out, out_len);
}

int png_preload(const char* name, const uint8_t* bytes, size_t size, int* width, int* height, uint8_t* opaque) {
    // The length-aware form wins whenever present; it takes a 32-bit length, so a size above
    // UINT32_MAX is refused rather than cut (5 GB would otherwise pass as about 1 GB).
    if (g_companions.png_preload_n != nullptr) {
        if (size > UINT32_MAX) return ZVPNG_ERR_FORMAT;
        return g_companions.png_preload_n(name, bytes, static_cast<uint32_t>(size), width, height, opaque);
    }
    // A library without the length-aware form reads the file up to its IEND chunk.
    if (g_companions.png_preload == nullptr) return COMPANION_MISSING;
    return g_companions.png_preload(name, bytes, width, height, opaque);
}

int png_load(uint32_t* pixels, int height, int pitch) {
    if (g_companions.png_load == nullptr) return COMPANION_MISSING;
    return g_companions.png_load(pixels, height, pitch);
}

// Does nothing without the entry point, so the caller may always call it after a preload as the
// header requires.
void png_end() {
    if (g_companions.png_end != nullptr) g_companions.png_end();
}

int webp_info(const uint8_t* data, uint32_t size, int* width, int* height) {
    if (g_companions.wbp_info == nullptr) return COMPANION_MISSING;
    return g_companions.wbp_info(data, size, width, height);
}

int webp_decode(const uint8_t* data, uint8_t* pixels, uint32_t size, int width, int height) {
    if (g_companions.wbp_decode == nullptr) return COMPANION_MISSING;
    return g_companions.wbp_decode(data, pixels, size, width, height);
}

int webp_encode(const uint8_t* pixels, uint8_t* out, int width, int height, int method, int quality) {
    if (g_companions.wbp_encode == nullptr) return COMPANION_MISSING;
    // Quality outside 0..100 becomes -1.0f, the lossless setting: 101 gives -1.0f, 75 gives 75.0f.
    float q = (quality < 0 || quality > 100) ? -1.0f : static_cast<float>(quality);
    return g_companions.wbp_encode(pixels, out, width, height, method, q);
}

}  // namespace zv
