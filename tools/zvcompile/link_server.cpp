/*
 * Compiles a game's script sources for the engine and hands the result back through two
 * shared-memory blocks named by the engine's suffix. serve_engine opens the first block, checks
 * its magic and reads the game folder from it; link_entries compiles that folder and packs either
 * the named tables or a single error entry. Count, size and result are stored in the first block
 * before LINK_READY is set. Only after the engine sets LINK_GO does the tool open the second block
 * and copy the packed bytes into it. Each failure of the link itself goes through link_failed,
 * which prints to stderr and returns 1.
 */
#include "link_server.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "compiler.h"
#include "platform/shared_memory.h"
#include "storage/compiler_link.h"

namespace zvc {

namespace {

using zv::platform::SharedMemory;

// Pause between reads of LINK_GO; with the 60-second limit that is at most about 6000 reads.
constexpr auto POLL = std::chrono::milliseconds(10);
constexpr auto ENGINE_TIME_LIMIT = std::chrono::seconds(60);
// 1 MiB, given to open together with LINK_BLOCK_SIZE when the first block is opened.
constexpr size_t HEAD_MAX_SIZE = 1u << 20;

int link_failed(const char* what) {
    std::fprintf(stderr, "zvcompile: %s\n", what);
    return 1;
}

// The game folder the engine wrote: a string that ends inside the block.
bool read_folder(const SharedMemory& head, std::string* folder) {
    const char* begin = reinterpret_cast<const char*>(head.data()) + zv::LINK_FOLDER;
    // The search runs only from LINK_FOLDER to the block's end, so a folder with no terminating
    // zero inside the block is rejected rather than read past the end.
    const void* end = std::memchr(begin, 0, head.size() - zv::LINK_FOLDER);
    // A zero at the first byte means an empty folder, which is refused as well.
    if (!end || end == begin) return false;
    *folder = std::string(begin, static_cast<const char*>(end));
    return true;
}

// Compiles the folder's sources the way `zvcompile -o` does: 0 with the tables, -1 with the errors.
int compile_folder(const std::string& folder, const CompileOptions& options, std::vector<CompiledTable>* tables,
                   std::vector<std::string>* errors) {
    // The paths come back relative to the folder: they are joined to it for reading and quoted as
    // they are in errors.
    std::vector<std::string> paths = zv::script_sources(folder);
    if (paths.empty()) {
        errors->push_back(folder + ": no script sources (*.zvs in the game folder or its scripts/ folder)");
        return -1;
    }
    std::vector<SourceFile> sources;
    for (const std::string& path : paths) {
        std::ifstream in(std::filesystem::path(folder) / path, std::ios::binary);
        if (!in) {
            errors->push_back(path + ": cannot read the file");
            // Reading goes on after a failure, so one run reports every unreadable file; the check
            // after the loop then stops before compiling.
            continue;
        }
        std::ostringstream text;
        text << in.rdbuf();
        // Errors name the file as the game maker sees it in the game folder.
        sources.push_back({path, text.str()});
    }
    if (!errors->empty()) return -1;
    return compile_sources(sources, tables, errors, options);
}

// The second block's bytes: the tables under the names the engine loads them by, or the error text.
std::vector<uint8_t> link_entries(const std::string& folder, const CompileOptions& options, uint32_t* count, bool* ok) {
    std::vector<CompiledTable> tables;
    std::vector<std::string> errors;
    std::vector<uint8_t> block;
    *ok = compile_folder(folder, options, &tables, &errors) == 0;
    if (*ok) {
        size_t total = 0;
        // Each table is counted as 8 bytes plus the 6 of the "zvbin\\" prefix plus its name and
        // bytes. For example, a 100-byte table "a.zbn" counts 8 + 6 + 5 + 100 = 119. The sum is
        // checked before anything is appended, so the block never holds only part of the tables.
        for (const CompiledTable& t : tables) total += 8 + 6 + t.name.size() + t.bytes.size();
        if (total <= zv::LINK_MAX_SIZE) {
            for (const CompiledTable& t : tables)
                zv::append_link_entry(&block, "zvbin\\" + t.name, t.bytes.data(), t.bytes.size());
            *count = uint32_t(tables.size());
            return block;
        }
        *ok = false;
        // Falls through to the error path, so the engine receives this text instead of the tables.
        errors.push_back("zvcompile: the compiled tables take more than 1 GB");
    }
    std::string text;
    for (const std::string& e : errors) text += e + "\n";
    // Keeps only the first 1 MiB (1048576 bytes) of the joined error lines.
    text = text.substr(0, 1u << 20);
    zv::append_link_entry(&block, zv::LINK_ERROR_ENTRY, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    *count = 1;
    return block;
}

bool wait_for_engine(const SharedMemory& head) {
    const auto deadline = std::chrono::steady_clock::now() + ENGINE_TIME_LIMIT;
    for (;;) {
        uint32_t go = 0;
        head.load_u32(zv::LINK_GO, &go);
        // Only the value 1 ends the wait; any other value keeps polling until the deadline.
        if (go == 1) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(POLL);
    }
}

}  // namespace

bool valid_link_suffix(const std::string& suffix) {
    // At most 20 characters; an empty suffix passes because the loop never runs.
    if (suffix.size() > 20) return false;
    for (char c : suffix)
        if (c < '0' || c > '9') return false;
    return true;
}

int serve_engine(const std::string& suffix, const CompileOptions& options) {
    // Checked before any block name is built from the suffix.
    if (!valid_link_suffix(suffix)) return link_failed("zv: the block suffix is the engine's process id");
    namespace zp = zv::platform;
    SharedMemory head, body;
    if (!head.open(zp::compiler_block_name(zp::COMPILER_BLOCK_NAME, suffix), zv::LINK_BLOCK_SIZE, HEAD_MAX_SIZE))
        return link_failed("zv: no engine is waiting for the compiler (its block is missing or too small)");
    uint32_t magic = 0;
    std::string folder;
    // The magic is checked first, so the folder is read only from a block that carries it.
    if (!head.load_u32(zv::LINK_MAGIC_AT, &magic) || magic != zv::LINK_MAGIC || !read_folder(head, &folder))
        return link_failed("zv: the engine's block does not hold a game folder");

    uint32_t count = 0;
    bool ok = false;
    std::vector<uint8_t> block = link_entries(folder, options, &count, &ok);
    // Count, size and result are stored before LINK_READY, so they are already in place when it
    // becomes 1.
    head.store_u32(zv::LINK_COUNT, count);
    head.store_u32(zv::LINK_SIZE, uint32_t(block.size()));
    head.store_u32(zv::LINK_RESULT, ok ? 1 : 0);
    // The folder at LINK_FOLDER stays: the game runs where its sources are.
    head.store_u32(zv::LINK_READY, 1);

    if (!wait_for_engine(head)) return link_failed("zv: the engine did not answer within 60 seconds");
    // The second block is opened only after the engine answers. It is opened with the packed size
    // and LINK_MAX_SIZE as its bounds.
    if (!body.open(zp::compiler_block_name(zp::COMPILER_BLOCK_NAME2, suffix), block.size(), zv::LINK_MAX_SIZE))
        return link_failed("zv: the engine's second block is missing or too small");
    // Copies exactly the number of bytes stored earlier at LINK_SIZE.
    std::memcpy(body.data(), block.data(), block.size());
    return 0;
}

}  // namespace zvc
