// Fuzz target for save data: the input is a save file. It is checked whole, listed, and every
// record the index names is read; the same bytes with a fresh check block after them are checked
// too, so both ways through the check block are taken. Then a few pending records are written
// into the input as into an existing save. A save the check turned away must be turned away by
// every read and by the write with the same code. When the write succeeds, the pending records
// must read back from the result exactly as they went in, whatever the rest of the input was, and
// any one byte of the result changed must make it damaged. The companion libraries (zlib, Snappy)
// are loaded from the build folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/hash.h"
#include "storage/companions.h"
#include "storage/save_data.h"

using namespace zv;

namespace {

struct Fixture {
    save::Pending pending;
};

// The pending records: an int element at 3, a text array at 1000 (a number past the memory
// saves' range) and an empty class at 12.
const Fixture& fixture() {
    static const Fixture f = [] {
        const char* dir = std::getenv("ZV_COMPANION_DIR");
        std::string folder = dir != nullptr && *dir != 0 ? dir : ZV_COMPANION_DIR_DEFAULT;
        std::vector<std::string> messages;
        load_companions(folder, &messages);
        Fixture x;
        save::VariableImage element;
        element.ints = {-77};
        save::VariableImage texts;
        texts.type = 3;
        texts.sizes = {2};
        texts.texts = {"a", "\x82\xA0"};
        if (save::make_variable_record(9, element, &x.pending[2]) != save::OK ||
            save::make_variable_record(10, texts, &x.pending[999]) != save::OK ||
            save::make_class_record({}, &x.pending[11]) != save::OK)
            __builtin_trap();
        return x;
    }();
    return f;
}

// A pending record written into a save must come back as it went in.
void check_written(const std::vector<uint8_t>& out) {
    save::LoadedRecord r;
    if (save::read_record(out, 3, &r) != save::OK || r.var.ints != std::vector<int64_t>{-77}) __builtin_trap();
    if (save::read_record(out, 1000, &r) != save::OK || r.var_num != 10 || r.var.texts.size() != 2) __builtin_trap();
    if (save::read_record(out, 12, &r) != save::OK || r.kind != save::KIND_CLASS || !r.entries.empty())
        __builtin_trap();
}

// The input with a check block made for it appended.
std::vector<uint8_t> sealed(const std::vector<uint8_t>& input) {
    std::vector<uint8_t> b = input;
    const uint32_t crc = crc32(input.data(), input.size());
    b.resize(input.size() + save::CHECK_BLOCK_SIZE);
    store_le32(b.data() + input.size(), save::CHECK_TAG);
    store_le32(b.data() + input.size() + 4, uint32_t(input.size()));
    store_le32(b.data() + input.size() + 8, crc);
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Fixture& f = fixture();
    const std::vector<uint8_t> input(data, data + size);

    const int checked = save::check_save(input);
    std::vector<save::RecordInfo> list;
    save::list_records(input, &list);
    save::LoadedRecord r;
    for (const save::RecordInfo& info : list) {
        const int rc = save::read_record(input, info.data_number, &r);
        if (checked != save::OK && checked != save::NO_MEMORY && rc != checked) __builtin_trap();
    }
    if (checked != save::OK && checked != save::NO_MEMORY && save::read_record(input, 1, &r) != checked)
        __builtin_trap();

    if (input.size() >= save::HEADER_SIZE && input.size() < UINT32_MAX) {
        const std::vector<uint8_t> with_block = sealed(input);
        // The block was made for these bytes, so it can never be the fault.
        if (save::check_save(with_block) == save::CHECKSUM) __builtin_trap();
        if (!list.empty()) save::read_record(with_block, list.front().data_number, &r);
    }

    std::vector<uint8_t> out;
    int bad = 0;
    const int written = save::write_save(input, f.pending, save::DATA_NUMBERS, &out, &bad);
    // (An empty input is no save, but writing into it makes a new one.)
    if (!input.empty() && checked != save::OK && checked != save::NO_MEMORY && written != checked) __builtin_trap();
    if (written == save::OK) {
        check_written(out);
        if (!save::has_check_block(out) || save::check_save(out) != save::OK) __builtin_trap();
        std::vector<uint8_t> changed = out;
        changed[size % changed.size()] ^= uint8_t(1u << (size % 8));
        if (!save::is_damage(save::check_save(changed))) __builtin_trap();
    }
    return 0;
}
