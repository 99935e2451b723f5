// The compiler link. A game that is run from its script sources (a development run) is compiled
// at start-up: the engine starts the script compiler, the compiler hands the compiled tables back
// through two named shared-memory blocks, and the file access layer serves them in place of the
// files of zvbin/.
//
// The first block (LINK_BLOCK_SIZE bytes, created by the engine) carries the handshake; the
// second (created by the engine at the size the compiler asks for) carries the files, one entry
// after the other: {u32 name length n, n bytes of name, u32 data length m, m bytes of data},
// little-endian. A compiler that fails hands over one entry, LINK_ERROR_ENTRY, whose data is
// the error text (UTF-8, one "FILE:LINE: message" a line).
//
// The constants and the two inline helpers are shared with the compiler's serving mode, which
// includes this header but links none of the engine.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "storage/file_access.h"

namespace zv {

// The first block's fields: offset, writer, meaning.
inline constexpr size_t LINK_BLOCK_SIZE = 1024;
inline constexpr size_t LINK_READY = 0;       // compiler: 1 = compiled, count and size are set
inline constexpr size_t LINK_GO = 4;          // engine: 1 = the second block exists, fill it
inline constexpr size_t LINK_RESULT = 12;     // compiler: 1 = success
inline constexpr size_t LINK_COUNT = 16;      // compiler: entries in the second block
inline constexpr size_t LINK_SIZE = 20;       // compiler: bytes of the second block (0 means 16)
inline constexpr size_t LINK_MAGIC_AT = 128;  // engine: LINK_MAGIC
inline constexpr size_t LINK_FOLDER = 132;    // engine: the game folder; compiler: the folder to run in
inline constexpr uint32_t LINK_MAGIC = 555;
inline constexpr uint32_t LINK_EMPTY_SIZE = 16;
inline constexpr uint32_t LINK_MAX_SIZE = 1u << 30;  // no game's tables come near 1 GB
inline constexpr const char* LINK_ERROR_ENTRY = "zvcompile.err";

// Walks `count` entries from the start of the block (bytes past the last entry are padding).
// Every length is checked against the block's end. False, with *out empty, when an entry runs
// past the end or has an empty name; names are kept as they stand.
bool parse_link_entries(const uint8_t* block, size_t size, uint32_t count, std::vector<MemoryFile>* out);

// Appends one entry in the second block's layout.
inline void append_link_entry(std::vector<uint8_t>* block, std::string_view name, const uint8_t* data, size_t size) {
    auto put_u32 = [block](uint32_t v) {
        for (int i = 0; i < 4; ++i) block->push_back(uint8_t(v >> (8 * i)));
    };
    put_u32(uint32_t(name.size()));
    block->insert(block->end(), name.begin(), name.end());
    put_u32(uint32_t(size));
    block->insert(block->end(), data, data + size);
}

// The script sources of a game folder, as both sides of the link find them: the regular files
// named *.zvs (any letter case) in the folder, sorted by name, then those of its scripts/ folder
// (any letter case), sorted by name. Paths are relative to the folder ("main.zvs",
// "scripts/intro.zvs").
inline std::vector<std::string> script_sources(const std::string& folder) {
    namespace fs = std::filesystem;
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
        return s;
    };
    auto list = [&](const fs::path& dir, const std::string& prefix, std::vector<std::string>* out) {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            std::error_code ec2;
            if (name.size() > 4 && lower(name.substr(name.size() - 4)) == ".zvs" && it->is_regular_file(ec2))
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) out->push_back(prefix + n);
    };
    std::vector<std::string> sources;
    const fs::path root(folder);
    list(root, "", &sources);
    std::vector<std::string> folders;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (lower(it->path().filename().string()) == "scripts" && it->is_directory(ec2))
            folders.push_back(it->path().filename().string());
    }
    std::sort(folders.begin(), folders.end());  // "scripts" and "Scripts" side by side: both, in order
    for (const std::string& f : folders) list(root / f, f + "/", &sources);
    return sources;
}

// Whether the game in host().game_folder (the game root) is compiled through the link at this
// start: it is not packed (no packs beside the engine or appended to it), and either it has
// script sources and no zvbin/ folder, or `forced` (--compile) asks for the link whatever it
// holds (the compiler then reports missing sources). Call after the packs are open.
bool wants_compiler_link(bool forced);

// The compiler a game uses: its own system/ZADev/ZADev (found in the game root ignoring letter
// case) when it has one, else zvcompile beside the engine (host().exe_folder).
std::string link_compiler_path();

// Runs the compiler for the game folder and hands the files it compiled to the file access
// layer; on success the current folder and the game root are the folder the compiler named.
// 0, or -1 after the message saying why (no message when the compiler ended without answering).
// A compile error shows the compiler's error text. `suffix` goes into the block names and onto
// the compiler's command line; `messages` ("ja", "en", or empty for the compiler's default) is
// the language of the default error texts, passed as "--messages" when given.
int run_compiler_link(const std::string& compiler, const std::string& game_folder, const std::string& suffix,
                      const std::string& messages);

}  // namespace zv
