// Fuzz target for save data: the input is a save file. It is listed, every data number 1..1024
// is read, and a few pending records are written into it as into an existing save. When the
// write succeeds, the pending records must read back from the result exactly as they went in,
// whatever the rest of the input was. The companion libraries (zlib, Snappy) are loaded from
// the build folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Fixture& f = fixture();
    const std::vector<uint8_t> input(data, data + size);

    std::vector<save::RecordInfo> list;
    save::list_records(input, &list);
    save::LoadedRecord r;
    for (int d = 1; d <= save::DATA_NUMBERS; ++d) save::read_record(input, d, &r);

    std::vector<uint8_t> out;
    int bad = 0;
    if (save::write_save(input, f.pending, save::DATA_NUMBERS, &out, &bad) == save::OK) check_written(out);
    return 0;
}
