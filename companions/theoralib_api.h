/* Entry points of TheoraLib, the movie library beside the engine that decodes layer movies
 * (Ogg files with a Theora video stream and, optionally, a Vorbis audio stream).
 *
 * Both sides include this header: the library defines its entry points with exactly these
 * types, and the engine looks each one up by its name (the *_SYMBOL strings) and casts it to
 * the type below. A name the engine does not find stays unset on its side.
 *
 * The library never opens a file. The engine keeps the whole movie file (mapped or in memory)
 * and hands the library a read callback over it; the movie and the audio stream each keep
 * their own reading position, so one file serves both handles. The file must stay readable
 * until the handle that loaded it is freed, initialised again or loaded with another file.
 *
 * Pixels: 32-bit, the bytes blue, green, red, alpha, alpha always 255. Each picture row is
 * width * 4 bytes, written through the engine's row pointer callback, so the engine chooses
 * its own row stride. Colours are converted from the stream's Y'CbCr (4:2:0, 4:2:2 or 4:4:4,
 * studio range, BT.601 matrix) in integer arithmetic; only the picture region of the coded
 * frame is delivered.
 *
 * Threads: one handle is used by one thread at a time. Different handles may be used from
 * different threads.
 */
#ifndef ZV_THEORALIB_API_H
#define ZV_THEORALIB_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* File name of the library in the engine's folder (players know it as TheoraLib.dll). */
#define ZV_THEORA_FILE "TheoraLib.so"

/* Results of the load functions. Every value <= 0 is a failure that leaves the handle empty. */
#define THEORALIB_OK 1
#define THEORALIB_FAILED 0          /* no usable stream: not Ogg, damaged or cut headers, ... */
#define THEORALIB_BAD_ARGUMENT (-1) /* a null handle or a missing required callback */
#define THEORALIB_REFUSED (-2)      /* the size changed callback answered with a negative value */
#define THEORALIB_NO_MEMORY (-3)    /* the library could not allocate its decoder */

/* The largest coded frame width or height accepted; larger streams fail to load. */
#define THEORALIB_MAX_SIDE 8192

/* Opaque handles. */
typedef struct TheoraLibMovie TheoraLibMovie;
typedef struct TheoraLibAudio TheoraLibAudio;

/* ---- Callbacks the engine provides --------------------------------------------------------- */

/* Copies min(count, file size - position) bytes of the file starting at `position` into
 * `destination` and returns that number (0 at or past the end). `data` is the pointer given to
 * the load function, handed back unchanged. A result above `count` is taken as `count`. */
typedef uint32_t (*TheoraLibReadFn)(void* data, void* destination, uint64_t position, uint32_t count);

/* The size of the file in bytes. `data` as for the read callback. Called once per load. */
typedef uint64_t (*TheoraLibSizeFn)(void* data);

/* The address of row `row` (0 = the first row the engine's buffer holds) of the decode buffer;
 * the library writes width * 4 bytes there. NULL skips the row. `frame_buffer` is the pointer
 * given to theoralib_m_load, handed back unchanged (the library never dereferences it). */
typedef void* (*TheoraLibRowPointerFn)(void* frame_buffer, int row);

/* The movie's picture size, announced at most once per load, after the headers and the frame
 * count have been read and before any row is written: the engine makes its decode buffer
 * width x height. A negative result means the engine could not, and the load fails with
 * THEORALIB_REFUSED; any other result is accepted. `frame_buffer` as for the row pointer
 * callback. */
typedef int (*TheoraLibSizeChangedFn)(void* frame_buffer, int width, int height);

/* ---- Movie (video) handle ------------------------------------------------------------------ */

#define THEORALIB_M_CREATE_SYMBOL "theoralib_m_create"
#define THEORALIB_M_FREE_SYMBOL "theoralib_m_free"
#define THEORALIB_M_INIT_SYMBOL "theoralib_m_init"
#define THEORALIB_M_LOAD_SYMBOL "theoralib_m_load"
#define THEORALIB_M_EXISTS_SYMBOL "theoralib_m_exists"
#define THEORALIB_M_DECODEFRAME_SYMBOL "theoralib_m_decodeframe"
#define THEORALIB_M_SETVREVERS_SYMBOL "theoralib_m_setvrevers"
#define THEORALIB_M_SETDECODEMODE_SYMBOL "theoralib_m_setdecodemode"
#define THEORALIB_M_NOWFRAME_SYMBOL "theoralib_m_nowframe"
#define THEORALIB_M_TOTALFRAME_SYMBOL "theoralib_m_totalframe"
#define THEORALIB_M_TOTALTIME_SYMBOL "theoralib_m_totaltime"
#define THEORALIB_M_INFO_SYMBOL "theoralib_m_info"
#define THEORALIB_M_COMMENT_SYMBOL "theoralib_m_comment"
#define THEORALIB_M_DAMAGED_SYMBOL "theoralib_m_damaged"

/* theoralib_m_create: a new, empty movie handle (rows bottom-up, decode mode 0), or NULL when
 * memory is short. */
typedef TheoraLibMovie* (*TheoraLibMCreateFn)(void);

/* theoralib_m_free: releases the handle and everything it holds. NULL is ignored. */
typedef void (*TheoraLibMFreeFn)(TheoraLibMovie* movie);

/* theoralib_m_init: drops the loaded movie (if any) and puts the settings back to their
 * defaults, as right after create. Returns 1, or 0 for a NULL handle. */
typedef int (*TheoraLibMInitFn)(TheoraLibMovie* movie);

/* theoralib_m_load: opens the first Theora stream of the file (other streams are skipped),
 * reads its headers and walks the whole file once through `read` to count the frames and note
 * where the keyframes start. The file size is taken once from `size`.
 * On success `size_changed` (may be NULL) has been called once with the picture size, no frame
 * has been decoded yet (nowframe is -1) and THEORALIB_OK is returned; decodeframe(movie, 0)
 * then delivers the first picture. A movie loaded before is dropped first; the settings stay.
 * `read`, `size` and `row_pointer` are required; `reserved` is ignored (pass 0).
 * Fails (the handle left empty) with THEORALIB_FAILED when there is no Theora stream, its
 * headers are damaged or cut, the coded frame is wider or taller than THEORALIB_MAX_SIDE, the
 * picture region is empty, the frame rate has a zero numerator or denominator, or the stream
 * has no frame at all (size_changed is not called for these); with THEORALIB_REFUSED when
 * size_changed answers negative; with THEORALIB_NO_MEMORY when the decoder cannot be made
 * (after size_changed); THEORALIB_BAD_ARGUMENT as named. */
typedef int (*TheoraLibMLoadFn)(TheoraLibMovie* movie, void* data, TheoraLibReadFn read, TheoraLibSizeFn size,
                                void* frame_buffer, TheoraLibRowPointerFn row_pointer,
                                TheoraLibSizeChangedFn size_changed, int reserved);

/* theoralib_m_exists: 1 while a movie is loaded, else 0. */
typedef int (*TheoraLibMExistsFn)(TheoraLibMovie* movie);

/* theoralib_m_damaged: 1 when the loaded movie's file is damaged past its headers, so that it
 * plays only the frames before the damage (or with some missing): bytes that are no Ogg page
 * (or a page whose checksum fails), a page of the video stream lost or refused, a last page cut
 * short, or a video stream whose end-of-stream page never comes (a file cut at a page boundary).
 * 0 for an intact file, with no movie loaded, or for a NULL handle. */
typedef int (*TheoraLibMDamagedFn)(TheoraLibMovie* movie);

/* theoralib_m_decodeframe: makes frame `frame` (0-based, in stream order) the picture of the
 * decode buffer and returns 1 once all of its rows have been written through row_pointer.
 *  - the frame decoded last: its rows are written again, nothing is decoded;
 *  - a later frame: the frames in between are decoded (not converted) from the last decoded
 *    one, unless a keyframe lies between them, in which case decoding jumps to the last
 *    keyframe at or before `frame`;
 *  - an earlier frame: decoding restarts at the last keyframe at or before `frame` (the first
 *    frame of a stream is a keyframe, so at worst the start) and runs forward to it.
 * A zero-byte packet (a repeated frame) gives the picture before it again. A packet the
 * decoder refuses keeps the picture before it.
 * Returns 0, writing nothing, when no movie is loaded, frame < 0, frame >= totalframe, the
 * file ends before that frame (a cut file), or no keyframe precedes it. */
typedef int (*TheoraLibMDecodeFrameFn)(TheoraLibMovie* movie, int frame);

/* theoralib_m_setvrevers: the row order of later deliveries. 1: top-down, row 0 of the
 * engine's buffer gets the top picture row (what the engine uses); 0 (default): bottom-up,
 * row 0 gets the bottom picture row. Returns the setting now in effect (0 or 1; 0 for NULL). */
typedef int (*TheoraLibMSetVReversFn)(TheoraLibMovie* movie, int top_down);

/* theoralib_m_setdecodemode: the decoder's post-processing (deblocking) level: 0 (default)
 * none, higher values smooth block edges more (negative values count as 0). Applies at once
 * and to later loads. With a movie loaded the level is clamped to the decoder's highest and
 * that is returned; without one the value is kept as given (clamped at the next load) and
 * returned. 0 for a NULL handle. */
typedef int (*TheoraLibMSetDecodeModeFn)(TheoraLibMovie* movie, int mode);

/* theoralib_m_nowframe: the frame decoded last, -1 before the first decodeframe or with no
 * movie. */
typedef int (*TheoraLibMNowFrameFn)(TheoraLibMovie* movie);

/* theoralib_m_totalframe: the number of frames (video data packets) of the stream; for an
 * intact file this is the frame number of its last granule position + 1. 0 with no movie. */
typedef int (*TheoraLibMTotalFrameFn)(TheoraLibMovie* movie);

/* theoralib_m_totaltime: the movie's length in milliseconds at its frame rate,
 * totalframe * 1000 * fps_denominator / fps_numerator (rounded down, at most INT32_MAX).
 * 0 with no movie. */
typedef int (*TheoraLibMTotalTimeFn)(TheoraLibMovie* movie);

/* theoralib_m_info: the picture size and frame rate (frames per second = numerator /
 * denominator). Any pointer may be NULL. Returns 1, or 0 with no movie (nothing written). */
typedef int (*TheoraLibMInfoFn)(TheoraLibMovie* movie, int* width, int* height, int* fps_numerator,
                                int* fps_denominator);

/* theoralib_m_comment: the stream's comment header. index -1: the encoder's vendor text;
 * 0, 1, ...: the comments ("TAG=value") in stream order. NULL past the last one or with no
 * movie. The text is NUL-terminated and lives until the handle is freed, initialised or
 * loaded again. */
typedef const char* (*TheoraLibMCommentFn)(TheoraLibMovie* movie, int index);

/* ---- Audio handle -------------------------------------------------------------------------- */

#define THEORALIB_W_CREATE_SYMBOL "theoralib_w_create"
#define THEORALIB_W_FREE_SYMBOL "theoralib_w_free"
#define THEORALIB_W_INIT_SYMBOL "theoralib_w_init"
#define THEORALIB_W_LOAD_SYMBOL "theoralib_w_load"
#define THEORALIB_W_EXISTS_SYMBOL "theoralib_w_exists"
#define THEORALIB_W_DECODESAMPLE_SYMBOL "theoralib_w_decodesample"
#define THEORALIB_W_NOWSAMPLE_SYMBOL "theoralib_w_nowsample"
#define THEORALIB_W_TOTALSAMPLE_SYMBOL "theoralib_w_totalsample"
#define THEORALIB_W_TOTALTIME_SYMBOL "theoralib_w_totaltime"
#define THEORALIB_W_INFO_SYMBOL "theoralib_w_info"
#define THEORALIB_W_COMMENT_SYMBOL "theoralib_w_comment"

/* Sample counts and positions are per channel (a stereo sample is one left and one right
 * value). */

/* theoralib_w_create: a new, empty audio handle, or NULL when memory is short. */
typedef TheoraLibAudio* (*TheoraLibWCreateFn)(void);

/* theoralib_w_free: releases the handle. NULL is ignored. */
typedef void (*TheoraLibWFreeFn)(TheoraLibAudio* audio);

/* theoralib_w_init: drops the loaded stream (if any). Returns 1, or 0 for a NULL handle. */
typedef int (*TheoraLibWInitFn)(TheoraLibAudio* audio);

/* theoralib_w_load: opens the first Vorbis stream of the file through `read` (other streams
 * are skipped) and positions it at its first sample. A stream loaded before is dropped first.
 * Returns THEORALIB_OK, THEORALIB_FAILED when the file has no usable Vorbis stream (a movie
 * without sound is not an error for the engine: the audio handle then stays empty), or
 * THEORALIB_BAD_ARGUMENT. */
typedef int (*TheoraLibWLoadFn)(TheoraLibAudio* audio, void* data, TheoraLibReadFn read, TheoraLibSizeFn size);

/* theoralib_w_exists: 1 while a Vorbis stream is open, else 0. */
typedef int (*TheoraLibWExistsFn)(TheoraLibAudio* audio);

/* theoralib_w_decodesample: decodes up to `count` samples from where the last call stopped
 * (the start after load) into `destination` as interleaved signed 16-bit values in the
 * machine's byte order (count * channels values). Returns the samples written, which is less
 * than `count` only at the end of the stream (0 there), or -1 with no stream, a NULL
 * destination or a negative count. A damaged stretch of the stream is skipped. */
typedef int (*TheoraLibWDecodeSampleFn)(TheoraLibAudio* audio, int16_t* destination, int count);

/* theoralib_w_nowsample: where the sound stands against the picture. When a movie handle of
 * this library is loaded over the same file (the same `data` and `read`) and has decoded a
 * frame, the sample at that frame's start time, floor(nowframe * fps_denominator * rate /
 * fps_numerator), at most totalsample. Otherwise the samples decodesample has delivered so
 * far. 0 with no stream. */
typedef int64_t (*TheoraLibWNowSampleFn)(TheoraLibAudio* audio);

/* theoralib_w_totalsample: the stream's length in samples; 0 with no stream. */
typedef int64_t (*TheoraLibWTotalSampleFn)(TheoraLibAudio* audio);

/* theoralib_w_totaltime: the stream's length in milliseconds, totalsample * 1000 / rate
 * (rounded down, at most INT32_MAX); 0 with no stream. */
typedef int (*TheoraLibWTotalTimeFn)(TheoraLibAudio* audio);

/* theoralib_w_info: the channel count and the sample rate (Hz). Either pointer may be NULL.
 * Returns 1, or 0 with no stream (nothing written). */
typedef int (*TheoraLibWInfoFn)(TheoraLibAudio* audio, int* channels, int* rate);

/* theoralib_w_comment: as theoralib_m_comment, for the Vorbis stream's comment header. */
typedef const char* (*TheoraLibWCommentFn)(TheoraLibAudio* audio, int index);

#ifdef __cplusplus
}
#endif

#endif
