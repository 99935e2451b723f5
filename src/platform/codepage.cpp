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

std::string convert(Converter& conv, std::string_view in, size_t (*bad_length)(const unsigned char*, size_t)) {
    std::string out;
    if (!conv.ok()) {
        // No converter: keep ASCII, mark the rest.
        out.reserve(in.size());
        for (unsigned char c : in) out.push_back(c < 0x80 ? char(c) : '?');
        return out;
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
        if (out.size() - used < 1) out.resize(out.size() * 2);
        out[used++] = '?';
        size_t skip = bad_length(reinterpret_cast<const unsigned char*>(src), srcLeft);
        src += skip;
        srcLeft -= skip;
        iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return out;
}

}  // namespace

std::string cp932_to_utf8(std::string_view cp932) {
    if (all_ascii(cp932)) return std::string(cp932);
    thread_local Converter conv("UTF-8", "CP932");
    return convert(conv, cp932, bad_length_cp932);
}

std::string utf8_to_cp932(std::string_view utf8) {
    if (all_ascii(utf8)) return std::string(utf8);
    thread_local Converter conv("CP932", "UTF-8");
    return convert(conv, utf8, bad_length_utf8);
}

}  // namespace zv::platform
