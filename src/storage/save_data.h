// Saved games as bytes: save files (.sd) and the memory saves share one layout, a 4112-byte
// header (magic, version, record count, 1024 and an index of 1024 offsets, one per data number)
// followed by the records. A record is its data number, a 12-byte header and a compressed
// payload: one variable or element (Snappy), one layer's picture with its properties (zlib 9) or
// a class of variables (Snappy entries). Data number 1024 holds the 500 memory saves packed
// together (zlib 1).
//
// Every save this module writes ends with a 12-byte check block after the last record: the tag
// "ZVCK", the number of bytes before the block and their CRC-32. Readers that follow the index
// never look at it. The tag read as a data number is far above 1024, so a writer that walks the
// records in file order stops at it instead of taking it for a record. The block counts only
// where it ends the save and names its own offset: a save that another program appended records
// to has it in the middle, stale, and is skipped over there; such a save, like one written
// before the block existed, is checked by its structure alone.
//
// This module only builds and reads bytes; the SAVE and LOAD commands decide what goes in and
// where it comes back to. A save is checked whole (check_save) before a record is read from it
// or records are written into it, and every reader checks each offset, count, size and length
// against the data before using it, so a damaged or foreign file gives an error code and never
// a read past the bytes or a huge allocation. Compression goes through the companion libraries,
// which must be loaded (load_companions) before records are made or read.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zv::save {

inline constexpr uint32_t MAGIC = 0x4453565A;  // "ZVSD"
inline constexpr uint32_t VERSION = 480;
inline constexpr int DATA_NUMBERS = 1024;  // 1..1024; 1024 = the packed memory saves
inline constexpr int MEMORY_SAVES = 500;
inline constexpr size_t HEADER_SIZE = 4112;
inline constexpr uint32_t LAYER_RECORD_SIZE = 1680;
enum RecordKind : uint8_t { KIND_VARIABLE = 0, KIND_PICTURE = 1, KIND_CLASS = 2 };

// Data numbers a memory save takes (1023 and 1024 stay with the files).
inline constexpr int MEMORY_SAVE_DATA_NUMBERS = 1022;
// Limits a loader holds saved data to: a variable image's data size, one text element's length,
// a picture's width and height.
inline constexpr uint32_t MAX_DATA_SIZE = 40000000;
inline constexpr uint32_t MAX_TEXT_LENGTH = 4096;
inline constexpr int MAX_PICTURE_SIDE = 8192;
// The check block after the last record: tag, bytes before it, CRC-32 of those bytes.
inline constexpr uint32_t CHECK_TAG = 0x4B43565A;  // "ZVCK"
inline constexpr size_t CHECK_BLOCK_SIZE = 12;
// Where the saved layer record keeps the picture's width and height (int32 each). The writer
// stores PictureImage::width and height there; the reader takes them from there.
inline constexpr size_t RECORD_WIDTH_OFFSET = 136;
inline constexpr size_t RECORD_HEIGHT_OFFSET = 140;

// A variable (or one element) as saved: type 1 int, 2 real, 3 text; dims 0..8 with sizes.
struct VariableImage {
    uint32_t type = 1;
    std::vector<int32_t> sizes;      // empty for an element
    std::vector<int64_t> ints;       // type 1
    std::vector<double> reals;       // type 2
    std::vector<std::string> texts;  // type 3 (cp932 bytes)
};
struct PictureImage {
    std::array<uint8_t, LAYER_RECORD_SIZE> record{};  // the layer's properties (caller's layout)
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // width * height, B,G,R,A top-down
};

// Bytes of the uncompressed images and back: a variable image is type, dimension count, the
// sizes, data size B and the data (int64 values, doubles, or per text element a 4-byte length
// and its bytes); a picture image is 1680, the pixel size width * 4 * height, the layer record
// and the pixels. These two write what they are given; the make_* functions below check it.
std::vector<uint8_t> variable_image_bytes(const VariableImage& v);
std::vector<uint8_t> picture_image_bytes(const PictureImage& p);

// A record as it is stored after its data number: the 12-byte header (kind, 1, variable number,
// stored size S, unpacked size R) and the compressed payload. Class records take their entries:
// (variable number, image) pairs in number order; each entry is a kind-0 header and its Snappy
// image, and the class header's S and R are the entries' totals. An image the reader would
// refuse is refused here with the same code (type, dimensions, element count, data size, text
// length; pictures of 1..8192 x 1..8192 with width * height pixels), so a save never holds data
// that cannot be loaded back.
int make_variable_record(uint16_t var_num, const VariableImage& v, std::vector<uint8_t>* out);
int make_picture_record(const PictureImage& p, std::vector<uint8_t>* out);
int make_class_record(const std::vector<std::pair<uint16_t, VariableImage>>& entries, std::vector<uint8_t>* out);
// The record of data number 1024: per memory save its unpacked size U and stored size C, then
// (when U > 0) its bytes compressed; an empty memory save is just its 8 bytes.
int make_packed_memory_saves(const std::array<std::vector<uint8_t>, MEMORY_SAVES>& saves, std::vector<uint8_t>* out);

// Pending records: index d-1 for data number d; empty = none.
using Pending = std::array<std::vector<uint8_t>, DATA_NUMBERS>;

// A whole save (file contents or a memory save image) with the pending records of data numbers
// 1..max_data_number written into it (1024 for files, 1022 for memory saves; the others are left
// out). A non-empty `existing` must pass check_save first, with its code otherwise (and
// *bad_number set for BAD_DATA_NUMBER): a damaged save is never written into.
//  - `existing` empty: a new save, the records from offset 4112 in data-number order.
//  - `existing` holds none of the pending data numbers (by its index): the records are appended
//    to it in data-number order (after its last record: its check block goes).
//  - otherwise it is rewritten: its records are copied in file order, each one whose data number
//    is pending replaced by the pending record, then the other pending records are appended in
//    data-number order and the index is rebuilt.
// In every case the count becomes the number of records the index names, count, 1024 and the
// index are written, and a new check block ends the save. On an error *out is left empty.
// Never reads past `existing`.
int write_save(const std::vector<uint8_t>& existing, const Pending& pending, int max_data_number,
               std::vector<uint8_t>* out, int* bad_number);

// Checks a whole save: the header (NOT_A_SAVE, WRONG_VERSION, DAMAGED when it is cut short); the
// check block where one ends the save (CHECKSUM when the bytes before it have changed); the
// records in file order from 4112, each a data number 1..1024 (BAD_DATA_NUMBER with *bad_number
// set to it otherwise) and a header whose payload fits, one after another up to the end or the
// check block (stale check blocks between them are passed over); and every index entry naming
// the start of a record of its own data number (DAMAGED otherwise). The count is not consulted.
int check_save(const std::vector<uint8_t>& save, int* bad_number = nullptr);
// Whether the save ends with a check block (which check_save then verifies).
bool has_check_block(const std::vector<uint8_t>& save);

// Reading one record of data number d from a save's bytes. The whole save is checked first
// (check_save), so a record is never read from a save that is damaged anywhere. On success `kind` is the record kind
// and the payload is uncompressed: kind 0 into `var` (one image), kind 1 into `pic`, kind 2 into
// `entries`. Data number 1024 gives the packed memory saves in `packed` (all 500, empty ones when
// it fails); other data numbers leave `packed` as it was. PICTURE_TOO_LARGE leaves the picture's
// record, width and height in `pic` (for the size message) but no pixels.
struct LoadedRecord {
    RecordKind kind = KIND_VARIABLE;
    uint16_t var_num = 0;
    VariableImage var;
    PictureImage pic;
    std::vector<std::pair<uint16_t, VariableImage>> entries;
    std::array<std::vector<uint8_t>, MEMORY_SAVES> packed;
};
int read_record(const std::vector<uint8_t>& save, int data_number, LoadedRecord* out);

// The records the index names, in data-number order, with their kinds and stored/unpacked sizes
// (the payloads are not uncompressed). The count field is not consulted. On an error *out holds
// the records before the faulty one.
struct RecordInfo {
    int data_number;
    RecordKind kind;
    uint16_t var_num;
    uint32_t stored, unpacked;
    uint32_t offset;
};
int list_records(const std::vector<uint8_t>& save, std::vector<RecordInfo>* out);

// Error codes: the engine's numbers where it has one, our own negative codes otherwise.
enum : int {
    OK = 0,
    NOT_A_SAVE = 108030,  // magic
    WRONG_VERSION = 108040,
    DATA_TOO_LARGE = 108070,  // a variable image's data size above 40000000
    NOT_A_PICTURE = 108110,   // a picture image not starting with 1680
    BAD_IMAGE = 900000,       // type outside 1..3 or dimension count outside 0..8
    NO_RECORD = 102110,       // index entry 0
    TEXT_TOO_LONG = -1,       // a text element above 4096 bytes (the damaged-save message)
    DAMAGED = -2,             // an offset, size or length that does not fit the data
    UNCOMPRESS_ZLIB = -3,     // "Uncompress Error."
    UNCOMPRESS_SNAPPY = -4,   // "Snp Uncompress Error."
    NO_MEMORY = -5,
    BAD_DATA_NUMBER = -6,
    COMPRESS_FAILED = -7,    // "圧縮エラー."
    PICTURE_TOO_LARGE = -8,  // a sound picture wider than 8192 (the size message)
    CHECKSUM = -9,           // the bytes before the check block are not those it was made for
};

// A short English description of a code above, for tools and logs.
const char* error_text(int code);
// True for the codes that say a save's bytes are wrong (damaged, cut, or not a save), false for
// OK, NO_RECORD and the codes of a missing resource (memory, compression).
bool is_damage(int code);

}  // namespace zv::save
