// Fuzz target for the pack reader: the input is written as the game's only pack (or, when the
// first byte is odd, appended to a stand-in executable behind the trailer) and opened as at
// start-up; every entry its index names is then looked up and read, plus a few names it does
// not hold. Whatever the header, index, sizes, offsets and repair records say, the reader must
// accept or report an error and never read outside the file.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/host.h"
#include "formats/pack_format.h"
#include "fuzz_common.h"
#include "storage/companions.h"
#include "storage/file_access.h"
#include "storage/pack.h"

using namespace zv;

namespace {

namespace fs = std::filesystem;

// Reads at most this many entries of one input, so a large index stays quick.
constexpr size_t MAX_READS = 64;

// The folder the inputs are written to: one per process, removed when the process ends.
struct InputFolder {
    InputFolder() : path((fs::temp_directory_path() / ("zv-fuzz-pack-" + std::to_string(::getpid()))).string() + "/") {
        fs::create_directories(path);
    }
    ~InputFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

const std::string& folder() {
    static const InputFolder dir;
    return dir.path;
}

void load_zlib_once() {
    static bool done = [] {
        char buf[4096];
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        std::string dir = n > 0 ? fs::path(std::string(buf, size_t(n))).parent_path().string() : ".";
        std::vector<std::string> messages;
        load_companions(dir, &messages);  // without it, compressed entries report their error
        return true;
    }();
    (void)done;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

void read_name(const std::string& name) {
    FileRequest req;
    if (pack_find(&req, name.c_str()) != 1) return;
    if (pack_read_entry(&req) == 0 && size_t(req.size) != req.data.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_once();
    load_zlib_once();
    fuzz::reset_run();
    if (size < 1) return 0;
    const bool appended = data[0] & 1;
    std::vector<uint8_t> pack(data + 1, data + size);

    const std::string dir = folder();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
    uint64_t base = 0;
    if (appended) {
        // A stand-in executable: 64 bytes, the trailer, then the pack.
        std::vector<uint8_t> exe(64, 0x90);
        const uint8_t trailer[12] = {'Z', 'V', 'E', 'R', 12, 0, 0, 0, 0, 0, 0, 0};
        exe.insert(exe.end(), trailer, trailer + sizeof trailer);
        base = exe.size();
        exe.insert(exe.end(), pack.begin(), pack.end());
        host_setup().exe_path = dir + "engine.bin";
        if (!write_file(host().exe_path, exe)) return 0;
    } else if (!write_file(dir + "data.zpf", pack)) {
        return 0;
    }

    if (open_packs(dir, appended, base) == 0) {
        // The names the index itself claims, read the way the tools read them.
        PackHeader h;
        if (read_pack_header(pack.data(), pack.size(), &h) && pack.size() >= PACK_INDEX_START) {
            size_t index_size = std::min<size_t>(h.index_size, pack.size() - PACK_INDEX_START);
            PackIndexReader r(pack.data() + PACK_INDEX_START, index_size);
            PackIndexEntry e;
            for (size_t k = 0; k < MAX_READS && k < h.count && r.next(&e) == PACK_INDEX_OK; ++k) read_name(e.name);
        }
        for (const char* n : {"zvbin\\zvcfg.zbn", "a.txt", "", "missing\\name.png"}) read_name(n);
        (void)packed_game();
    }
    close_packs();
    return 0;
}
