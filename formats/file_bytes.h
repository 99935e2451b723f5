// Whole files as bytes, for the tools (the engine reads game files through its file access layer).
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

namespace zv {

// Reads the whole file; false when it cannot be opened or read.
inline bool read_file_bytes(const char* path, std::vector<uint8_t>* out) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// Writes the bytes as the whole file; false when it cannot be written completely.
inline bool write_file_bytes(const char* path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

}  // namespace zv
