// Pack lookups over an entry table of 200,000 names: hits and misses per second with the
// engine's ordered search (binary search on the hash, then the names of the equal hashes) and
// with a scan over the whole of the same sorted table. A hit reads the candidate's name from
// the pack, as every lookup does, so hits cost a small file read on both sides.
//
//   pack_lookup_bench [SECONDS_PER_MEASUREMENT]   (default 0.5)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/errors.h"
#include "formats/hash.h"
#include "formats/pack_format.h"
#include "platform/dialogs.h"
#include "storage/file_access.h"
#include "storage/pack.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t ENTRIES = 200000;

std::string entry_name(uint32_t i) {
    char n[48];
    std::snprintf(n, sizeof n, "cg\\ev%03u\\ev%06u_%02u.png", i / 1000, i, i % 7);
    return n;
}

std::string miss_name(uint32_t i) {
    char n[48];
    std::snprintf(n, sizeof n, "cg\\ev%03u\\xx%06u_%02u.png", i / 1000, i, i % 7);
    return n;
}

// One pack holding ENTRIES names, all pointing at the same one stored byte.
bool write_pack(const std::string& path) {
    std::vector<std::string> names(ENTRIES);
    size_t index_size = 0;
    for (uint32_t i = 0; i < ENTRIES; ++i) {
        names[i] = entry_name(i);
        index_size += zv::pack_index_entry_size(names[i].size());
    }
    const uint8_t one = 'z';
    zv::PackAttributes a;
    a.unpacked = a.stored = 1;
    a.offset = zv::PACK_INDEX_START + index_size;
    a.checksum = zv::murmur2(&one, 1);
    zv::ByteWriter w;
    zv::PackHeader h;
    h.count = ENTRIES;
    h.index_size = uint32_t(index_size);
    zv::write_pack_header(w, h);
    for (const std::string& n : names) zv::write_pack_index_entry(w, n, zv::pack_kind_of_name(n), a);
    w.u8(one);
    w.u32(0);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(w.buffer().data(), 1, w.size(), f) == w.size();
    return std::fclose(f) == 0 && ok;
}

using Find = int (*)(zv::FileRequest*, const char*);

// Lookups per second over `names` (cycled) for at least `seconds`; every answer must be `want`.
double rate(Find find, const std::vector<std::string>& names, int want, double seconds) {
    zv::FileRequest req;
    size_t done = 0;
    auto start = Clock::now();
    double elapsed = 0;
    do {
        for (int k = 0; k < 64; ++k) {
            if (find(&req, names[done % names.size()].c_str()) != want) {
                std::fprintf(stderr, "pack_lookup_bench: wrong answer for %s\n", names[done % names.size()].c_str());
                std::exit(1);
            }
            ++done;
        }
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    return double(done) / elapsed;
}

void line(const char* name, double ours, double peer) {
    std::printf("storage/%s: ratio %.3f (ours %.0f lookups/s, linear-scan %.0f lookups/s)\n", name, ours / peer, ours,
                peer);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    zv::platform::set_headless(true);
    zv::init_error_texts();
    const fs::path dir = fs::temp_directory_path() / ("zvbench-pack-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    if (!write_pack((dir / "data.zpf").string()) || zv::open_packs(dir.string() + "/", false, 0) != 0) {
        std::fprintf(stderr, "pack_lookup_bench: cannot build the test pack in %s\n", dir.c_str());
        fs::remove_all(dir);
        return 1;
    }
    // Names in a scattered order, so neither side runs through the table in step.
    std::vector<std::string> hits, misses;
    uint32_t seed = 12345;
    for (int i = 0; i < 4096; ++i) {
        seed = seed * 1664525u + 1013904223u;
        hits.push_back(entry_name(seed % ENTRIES));
        misses.push_back(miss_name(seed % ENTRIES));
    }
    line("pack_lookup_hit", rate(zv::pack_find, hits, 1, seconds), rate(zv::pack_find_linear, hits, 1, seconds));
    line("pack_lookup_miss", rate(zv::pack_find, misses, 0, seconds), rate(zv::pack_find_linear, misses, 0, seconds));
    zv::close_packs();
    fs::remove_all(dir);
    return 0;
}
