// Helpers shared by the engine's in-process tests: a headless engine state and builders for
// compiled token streams.
#pragma once
#include <png.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_texts.h"
#include "core/errors.h"
#include "core/run_state.h"
#include "formats/formats.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "script/variables.h"

namespace zv::test {

// Headless engine with an empty error state, Japanese texts (as for a Japanese game, whatever
// the machine's language) and variable slots up to `highest`.
inline void fresh_engine(uint32_t highest = 1100) {
    choose_text_language(TextLanguage::Japanese);
    platform::set_headless(true);
    platform::clear_message_log();
    init_error_texts();
    reset_error_state();
    g_run.quit = 0;
    create_variable_slots(highest);
}

#ifdef ZV_COMPANION_DIR_DEFAULT
// The folder the companion libraries are loaded from: ZV_COMPANION_DIR, else the build's.
inline std::string companion_dir() {
    const char* v = std::getenv("ZV_COMPANION_DIR");
    return v != nullptr && *v != 0 ? std::string(v) : std::string(ZV_COMPANION_DIR_DEFAULT);
}
#endif

// Writes a file (its folders made first); false when it cannot be written.
inline bool write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(f);
}
// A w x h PNG picture of one colour (0xRRGGBB), its folders made as needed.
inline bool write_flat_png(const std::filesystem::path& path, int w, int h, uint32_t rgb) {
    std::filesystem::create_directories(path.parent_path());
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < px.size(); i += 3) {
        px[i] = uint8_t(rgb >> 16);
        px[i + 1] = uint8_t(rgb >> 8);
        px[i + 2] = uint8_t(rgb);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(w);
    image.height = uint32_t(h);
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.string().c_str(), 0, px.data(), 0, nullptr) != 0;
}

inline bool write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    return write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
// A fresh folder under the system temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zv-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) mPath = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!mPath.empty()) std::filesystem::remove_all(mPath, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

// Sets (or, with nullopt, unsets) an environment variable for its scope.
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value) : mName(name) {
        if (const char* old = std::getenv(name)) mOld = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        if (mOld)
            setenv(mName, mOld->c_str(), 1);
        else
            unsetenv(mName);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* mName;
    std::optional<std::string> mOld;
};

// The whole file ("" when it cannot be read).
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A 24-bit bottom-up BMP filled with one colour (0xRRGGBB); the top row's first pixel gets
// `corner` so that row order can be checked.
inline std::vector<uint8_t> bmp24(int w, int h, uint32_t rgb, uint32_t corner) {
    int row = (w * 3 + 3) & ~3;
    uint32_t data_size = uint32_t(row * h);
    std::vector<uint8_t> b(54 + data_size, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    auto put16 = [&](size_t at, uint16_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    put16(26, 1);
    put16(28, 24);
    put32(34, data_size);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t c = (y == h - 1 && x == 0) ? corner : rgb;  // last stored row is the top row
            size_t at = 54 + size_t(y) * row + size_t(x) * 3;
            b[at] = uint8_t(c);
            b[at + 1] = uint8_t(c >> 8);
            b[at + 2] = uint8_t(c >> 16);
        }
    }
    return b;
}
inline std::vector<uint8_t> bmp24(int w, int h, uint32_t rgb) { return bmp24(w, h, rgb, rgb); }

// The pages of an Ogg file as its header gives them: offset, size, stream serial number and
// granule position. A page cut short at the end is listed with the size its header claims.
struct OggPage {
    size_t at, size;
    uint32_t serial;
    int64_t granule;
};
inline std::vector<OggPage> ogg_pages(const std::vector<uint8_t>& b) {
    std::vector<OggPage> pages;
    for (size_t at = 0; at + 27 <= b.size();) {
        size_t size = 27 + b[at + 26];
        for (size_t i = 0; i < b[at + 26] && at + 27 + i < b.size(); ++i) size += b[at + 27 + i];
        OggPage p{at, size, 0, 0};
        std::memcpy(&p.granule, &b[at + 6], 8);
        std::memcpy(&p.serial, &b[at + 14], 4);
        pages.push_back(p);
        at += size;
    }
    return pages;
}

// Builds a postfix token stream.
class Tokens {
public:
    Tokens& op(uint8_t code) { return raw(code, nullptr, 0); }
    Tokens& i8(int8_t v) { return raw(TK_BYTE, &v, 1); }
    Tokens& i32(int32_t v) { return raw(TK_INT, &v, 4); }
    Tokens& i64(int64_t v) { return raw(TK_LONG, &v, 8); }
    Tokens& real(double v) { return raw(TK_REAL, &v, 8); }
    // A literal exactly as stored: quote character, the text, the closing quote.
    Tokens& text(std::string_view utf8_or_bytes, char quote = '"') {
        std::string payload(1, quote);
        payload += utf8_or_bytes;
        payload += quote;
        return raw(TK_TEXT, payload.data(), payload.size());
    }
    Tokens& var(uint16_t num, uint8_t prefix = 0) { return varop(TK_VAR, num, prefix); }
    Tokens& sub(uint16_t num, uint8_t prefix = 0) { return varop(TK_SUBSCRIPT, num, prefix); }
    Tokens& whole(uint16_t num) { return varop(TK_WHOLE, num, 0); }
    const uint8_t* data() const { return mBytes.data(); }
    uint32_t size() const { return uint32_t(mBytes.size()); }

private:
    Tokens& varop(uint8_t code, uint16_t num, uint8_t prefix) {
        uint8_t p[3] = {prefix, uint8_t(num), uint8_t(num >> 8)};
        return raw(code, p, 3);
    }
    Tokens& raw(uint8_t code, const void* payload, size_t n) {
        mBytes.push_back(code);
        mBytes.push_back(uint8_t(n));
        mBytes.push_back(uint8_t(n >> 8));
        const uint8_t* b = static_cast<const uint8_t*>(payload);
        mBytes.insert(mBytes.end(), b, b + n);
        return *this;
    }
    std::vector<uint8_t> mBytes;
};

}  // namespace zv::test
