/* Entry points of the four companion libraries that sit beside the engine.
 *
 * Both sides include this header: the libraries define their entry points with exactly these
 * types, and the engine's binding (src/storage/companions.*) casts what it looks up to them.
 * Sizes and lengths are 32-bit. Pixel buffers use the engine layout: 32-bit pixels with the
 * bytes blue, green, red, alpha, rows from top to bottom, each row width * 4 bytes.
 *
 * ZVZLB, ZVPNG and ZVWBP export their entry points by ordinal through one C symbol,
 * `zv_ordinal`, which returns the function for an ordinal or NULL. ZVSNP exports its four
 * functions by name.
 */
#ifndef ZV_COMPANION_API_H
#define ZV_COMPANION_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* File names of the libraries in the engine's folder. Players and game makers know them by
 * their .DLL names (ZVZLB.DLL ...), which is what the engine's messages say. */
#define ZV_ZLB_FILE "ZVZLB.so"
#define ZV_PNG_FILE "ZVPNG.so"
#define ZV_SNP_FILE "ZVSNP.so"
#define ZV_WBP_FILE "ZVWBP.so"

/* The ordinal table of ZVZLB, ZVPNG and ZVWBP. */
#define ZV_ORDINAL_SYMBOL "zv_ordinal"
typedef void* (*ZvOrdinalFn)(unsigned ordinal);

/* ---- ZVZLB: zlib streams ------------------------------------------------------------------ */

#define ZVZLB_ORDINAL_UNCOMPRESS 1
#define ZVZLB_ORDINAL_COMPRESS 2

/* Results, as zlib gives them. */
#define ZVZLB_OK 0
#define ZVZLB_STREAM_ERROR (-2) /* bad arguments or level */
#define ZVZLB_DATA_ERROR (-3)   /* damaged or incomplete input */
#define ZVZLB_MEM_ERROR (-4)    /* lack of memory */
#define ZVZLB_BUF_ERROR (-5)    /* the output is too small */

/* 1: unpack a zlib stream. *out_len holds the output size on entry and the unpacked size on
 * return. */
typedef int (*ZvZlbUncompressFn)(uint8_t* out, uint32_t* out_len, const uint8_t* in, uint32_t in_len);
/* 2: pack into a zlib stream at a level 0..9. *out_len as above. */
typedef int (*ZvZlbCompressFn)(uint8_t* out, uint32_t* out_len, const uint8_t* in, uint32_t in_len, int level);

/* ---- ZVPNG: PNG reading ------------------------------------------------------------------- */

#define ZVPNG_ORDINAL_PRELOAD 1
#define ZVPNG_ORDINAL_LOAD 2
#define ZVPNG_ORDINAL_END 3
#define ZVPNG_ORDINAL_PRELOAD_N 4

#define ZVPNG_OK 0
#define ZVPNG_ERR_FORMAT 101    /* not a PNG, or damaged */
#define ZVPNG_ERR_TOO_LARGE 102 /* width or height above ZVPNG_MAX_SIDE */
#define ZVPNG_ERR_MEMORY 103    /* lack of memory */
#define ZVPNG_ERR_STATE 104     /* load without a preload, or bad arguments */
#define ZVPNG_MAX_SIDE 8192

/* 1: read the header of a PNG file held in memory. Gives width, height and the opaque byte
 * (1 when the picture has neither an alpha channel nor a transparency chunk). No length is
 * passed: the library finds the end of the file by walking its chunk structure up to IEND, so
 * the caller must hold a whole PNG file. Prefer ordinal 4. */
typedef int (*ZvPngPreloadFn)(const char* name, const uint8_t* bytes, int* width, int* height, uint8_t* opaque);
/* 4: the same with the byte count of the file; nothing past bytes + size is read. This is
 * the form the engine uses whenever the library provides it. */
typedef int (*ZvPngPreloadNFn)(const char* name, const uint8_t* bytes, uint32_t size, int* width, int* height,
                               uint8_t* opaque);
/* 2: decode the preloaded picture into the pixel buffer (row pitch in bytes, at least
 * width * 4). Rows beyond `height` are decoded and dropped. The file bytes given to the
 * preload must still be alive. Returns 0, or a nonzero code. */
typedef int (*ZvPngLoadFn)(uint32_t* pixels, int height, int pitch);
/* 3: release the preload (safe to call at any time). */
typedef void (*ZvPngEndFn)(void);

/* The preload is kept per calling thread: a preload, load and end sequence on one thread
 * never sees another thread's picture. */

/* ---- ZVSNP: Snappy raw blocks, exported by name ------------------------------------------- */

#define ZVSNP_OK 0
#define ZVSNP_INVALID_INPUT 1
#define ZVSNP_BUFFER_TOO_SMALL 2
#define ZVSNP_NO_MEMORY 3

#define ZVSNP_COMPRESSED_LENGTH_SYMBOL "ZVSnp_CompressedLength"
#define ZVSNP_COMPRESS_SYMBOL "ZVSnp_Compress"
#define ZVSNP_UNCOMPRESSED_LENGTH_SYMBOL "ZVSnp_UncompressedLength"
#define ZVSNP_UNCOMPRESS_SYMBOL "ZVSnp_Uncompress"

/* The largest block that n input bytes can pack into; 0 when that exceeds 32 bits. */
typedef uint32_t (*ZvSnpCompressedLengthFn)(uint32_t n);
/* Pack a block; *out_len must be at least the compressed length of in_len. */
typedef int (*ZvSnpCompressFn)(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* out_len);
/* Read the unpacked size a block announces. */
typedef int (*ZvSnpUncompressedLengthFn)(const uint8_t* in, uint32_t in_len, uint32_t* result);
/* Unpack a block; *out_len holds the output size on entry and the unpacked size on return. */
typedef int (*ZvSnpUncompressFn)(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* out_len);

/* ---- ZVWBP: WebP -------------------------------------------------------------------------- */

#define ZVWBP_ORDINAL_VERSION 1
#define ZVWBP_ORDINAL_INFO 2
#define ZVWBP_ORDINAL_DECODE 3
#define ZVWBP_ORDINAL_ENCODE 4

/* 1: the decoder version, as libwebp encodes it (0xMMmmpp). */
typedef int (*ZvWbpVersionFn)(void);
/* 2: width and height of a WebP file (both 0 on failure). Returns 0 or -1. */
typedef int (*ZvWbpInfoFn)(const uint8_t* data, uint32_t size, int* width, int* height);
/* 3: decode into a buffer of width * height pixels, row stride width * 4. The picture must be
 * exactly `width` wide and at most `height` high. Returns 0 or -1. */
typedef int (*ZvWbpDecodeFn)(const uint8_t* data, uint8_t* pixels, uint32_t size, int width, int height);
/* 4: encode a pixel buffer (stride width * 4) with the given effort (0..6) and quality (0..100,
 * or -1 for lossless). The output holds zv_wbp_output_capacity(width, height) bytes; returns
 * the bytes written, 0 on failure (including a result that would not fit). */
typedef int (*ZvWbpEncodeFn)(const uint8_t* pixels, uint8_t* out, int width, int height, int method, float quality);

/* The output a caller of encode provides: max(width * height * 4 * 1.2, 1 MiB), the product
 * truncated. Taken as the smaller of the exact and the floating-point product, so the library
 * never writes past what a caller computing either way allocated. */
#define ZVWBP_MIN_OUTPUT 1048576u
static inline uint64_t zv_wbp_output_capacity(int width, int height) {
    if (width <= 0 || height <= 0) return ZVWBP_MIN_OUTPUT;
    uint64_t n = (uint64_t)width * (uint64_t)height * 4u;
    uint64_t exact = n * 12u / 10u;
    uint64_t approx = (uint64_t)((double)n * 1.2);
    uint64_t cap = exact < approx ? exact : approx;
    return cap > ZVWBP_MIN_OUTPUT ? cap : ZVWBP_MIN_OUTPUT;
}

#ifdef __cplusplus
}
#endif

#endif
