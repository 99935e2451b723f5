// Saved games: SAVE builds pending records (a variable or element, a layer's picture with its
// properties, or a class of variables) under data numbers 1..1024 and writes them into a save file
// in the save folder or into one of the 500 memory saves; LOAD reads one record back into a
// variable, a layer or the variables of a class; SAVECLEAR drops the pending records.
//
// A save file is always replaced whole and durably (a temporary file, flushed, renamed over the
// old one), so a crash or an error part-way leaves the previous save exactly as it was; the
// temporary files a killed run left behind are removed the first time a run uses the save
// folder. A load checks the whole save before it changes anything: a damaged file changes no
// variable and no layer.
//
// A save that cannot be written or read because of the player's machine or a damaged file does
// not end the game: the command shows its message (a damaged save is named, with its data number,
// through the positioned error report), and the script reads the outcome from system value 16.
// A SAVE that names a file or memory save leaves nothing pending, whether the write worked or not.
// A SAVE onto a damaged file keeps that file beside the new one as NAME.sd.damaged.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include "script/command_handlers.h"

namespace zv {

// System value 16 after each SAVE and LOAD.
enum SaveResult : int64_t {
    SAVE_RESULT_OK = 0,
    SAVE_RESULT_REPLACED_DAMAGED = 1,  // written; the damaged file it replaced is NAME.sd.damaged
    SAVE_RESULT_FAILED = -1,           // not written (disk full, no permission) or out of memory
    SAVE_RESULT_DAMAGED = -2,          // LOAD: the save file or memory save is damaged
};

// Where SAVE writes its files (a cp932 game path; 0 or negative): write_file_durably with the
// save folder created, unless a test puts another writer in place (nullptr restores it).
using SaveFileWriter = int (*)(std::string_view name_cp932, const void* data, size_t size);
void set_save_file_writer(SaveFileWriter writer);

// The properties of a layer as the 1680 bytes of a saved picture's layer record, and back. The
// fields a load takes over sit at these offsets (little-endian): tag A 96, tag B 104, x 112,
// y 120 (int64); saturation 128, tone 132, width 136, height 140 (int32); opacity 144, mask level
// 146, mask softness 148 (int16); alpha flag 150, blend mode 151, visible 152, keep-buffer 185
// (uint8); base width 176, base height 180 (int32); fine x 472, fine y 480, scale x 488, scale y
// 496, centre x 504, centre y 512, three further values 520, 528, 536 (int64); rotation x, y, z
// 544, 548, 552 (float32); the mask layer's path from 1400 (up to 260 bytes, zero-ended). The rest
// (buffers and references of the run that saved it) is zero.
struct LayerRecord;
std::array<uint8_t, 1680> layer_record_bytes(const LayerRecord& r);
void apply_layer_record_bytes(const std::array<uint8_t, 1680>& bytes, LayerRecord* r);

// The memory saves (0..499), the pending records and system value 16, for tests and shutdown;
// the next use of the save folder looks for leftover temporary files again.
void reset_save_state();

}  // namespace zv
