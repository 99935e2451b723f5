// Helpers shared by the engine's in-process tests: a headless engine state and builders for
// compiled token streams.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "formats.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "script/errors.h"
#include "script/variables.h"
#include "shell/engine.h"

namespace zv::test {

// Headless engine with an empty error state and variable slots up to `highest`.
inline void fresh_engine(uint32_t highest = 1100) {
    platform::set_headless(true);
    platform::clear_message_log();
    init_error_texts();
    reset_error_state();
    g_engine.quit = 0;
    create_variable_slots(highest);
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
