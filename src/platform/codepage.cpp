#include "platform/codepage.h"

#include <iconv.h>
#include <cerrno>

namespace zv::platform {

namespace {

// One conversion descriptor per thread and direction: iconv descriptors are not shared
// between threads, and opening one per call costs more than the conversion of a file name.
class Converter {
public:
    Converter(const char* to, const char* from) : mCd(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(mCd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return mCd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return mCd; }

private:
    iconv_t mCd;
};

bool all_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Length of the bad character at p (at least 1, at most left) in the source encoding.
size_t bad_length_cp932(const unsigned char* p, size_t left) {
    if (left >= 2 && is_lead_byte(p[0]) && is_trail_byte(p[1])) return 2;
    return 1;
}

size_t bad_length_utf8(const unsigned char* p, size_t left) {
    unsigned char c = p[0];
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (n > left) n = left;
    // Only swallow real continuation bytes, so a broken sequence does not eat the next character.
    for (size_t i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return i;
    return n;
}

enum class Target { utf8, cp932 };

// Converts `in` into *result. Every invalid or unmappable sequence becomes '?', unless bad_at is
// given: the first one then ends the conversion, false, with its offset stored there.
bool convert(std::string_view in, Target target, std::string* result, size_t* bad_at) {
    if (all_ascii(in)) {
        result->assign(in);
        return true;
    }
    thread_local Converter to_utf8("UTF-8", "CP932");
    thread_local Converter to_cp932("CP932", "UTF-8");
    Converter& conv = target == Target::utf8 ? to_utf8 : to_cp932;
    const auto bad_length = target == Target::utf8 ? bad_length_cp932 : bad_length_utf8;
    std::string out;
    if (!conv.ok()) {
        // No converter: keep ASCII, mark the rest.
        out.reserve(in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            const unsigned char c = uint8_t(in[i]);
            if (c >= 0x80 && bad_at) {
                *bad_at = i;
                return false;
            }
            out.push_back(c < 0x80 ? char(c) : '?');
        }
        *result = std::move(out);
        return true;
    }
    iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);  // reset the shift state
    out.resize(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    size_t used = 0;
    while (srcLeft > 0) {
        char* dst = out.data() + used;
        size_t dstLeft = out.size() - used;
        size_t r = iconv(conv.get(), &src, &srcLeft, &dst, &dstLeft);
        used = out.size() - dstLeft;
        if (r != size_t(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ (invalid or unmappable) or EINVAL (cut off at the end): one '?' per character.
        if (bad_at) {
            *bad_at = size_t(src - in.data());
            return false;
        }
        if (out.size() - used < 1) out.resize(out.size() * 2);
        out[used++] = '?';
        size_t skip = bad_length(reinterpret_cast<const unsigned char*>(src), srcLeft);
        src += skip;
        srcLeft -= skip;
        iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    *result = std::move(out);
    return true;
}

// Calls on_separator(i, after_lone_lead) for the position of every separator of a cp932 path.
template <typename OnSeparator>
void for_each_separator(std::string_view path, OnSeparator on_separator) {
    bool lone_lead = false;
    for (size_t i = 0; i < path.size(); ++i) {
        const uint8_t c = uint8_t(path[i]);
        if (is_lead_byte(c) && i + 1 < path.size() && is_trail_byte(uint8_t(path[i + 1]))) {
            ++i;
            lone_lead = false;
            continue;
        }
        if (c == '/' || c == '\\') on_separator(i, lone_lead);
        lone_lead = is_lead_byte(c);
    }
}

}  // namespace

std::string cp932_to_utf8(std::string_view cp932) {
    std::string out;
    convert(cp932, Target::utf8, &out, nullptr);
    return out;
}

std::string utf8_to_cp932(std::string_view utf8) {
    std::string out;
    convert(utf8, Target::cp932, &out, nullptr);
    return out;
}

bool cp932_to_utf8_exact(std::string_view cp932, std::string* out, size_t* bad_at) {
    size_t at = 0;
    return convert(cp932, Target::utf8, out, bad_at ? bad_at : &at);
}

bool utf8_to_cp932_exact(std::string_view utf8, std::string* out, size_t* bad_at) {
    size_t at = 0;
    return convert(utf8, Target::cp932, out, bad_at ? bad_at : &at);
}

std::string with_separators(std::string_view path_cp932, char separator) {
    std::string out(path_cp932);
    for_each_separator(path_cp932, [&](size_t i, bool after_lone_lead) {
        if (!after_lone_lead) out[i] = separator;
    });
    return out;
}

bool ends_with_separator(std::string_view path_cp932) {
    bool last = false;
    for_each_separator(path_cp932, [&](size_t i, bool) { last = i + 1 == path_cp932.size(); });
    return last;
}

std::vector<std::string_view> path_components(std::string_view path_cp932) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for_each_separator(path_cp932, [&](size_t i, bool) {
        parts.push_back(path_cp932.substr(start, i - start));
        start = i + 1;
    });
    parts.push_back(path_cp932.substr(start));
    return parts;
}

}  // namespace zv::platform
