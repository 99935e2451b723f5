// Little-endian byte cursors. Readers know their end: every read is checked, and a read past
// the end fails (the cursor stays failed) instead of touching memory outside the buffer.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// Little-endian loads and stores at a place the caller has already checked.
inline uint32_t load_le32(const uint8_t* p) {
    // p[0] is the lowest byte: bytes 01 02 03 04 give 0x04030201.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void store_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Reads from a buffer it does not own, which must outlive it; a vector must not be resized while a
// reader holds its data. Once any read fails, mOk stays false and later checked reads give 0,
// nullptr or an empty string.
class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    explicit ByteReader(const std::vector<uint8_t>& v) : mData(v.data()), mSize(v.size()) {}

    bool ok() const { return mOk; }
    size_t pos() const { return mPos; }
    size_t size() const { return mSize; }
    // Returns 0 instead of wrapping round if the position were ever past the end.
    size_t remaining() const { return mPos <= mSize ? mSize - mPos : 0; }
    const uint8_t* data() const { return mData; }
    // Not checked: at the end it points one past the last byte.
    const uint8_t* here() const { return mData + mPos; }

    bool seek(size_t pos) {
        if (!mOk || pos > mSize) return fail();
        mPos = pos;
        return true;
    }
    bool skip(size_t n) { return n <= remaining() ? (mPos += n, true) : fail(); }
    bool has(size_t n) const { return mOk && n <= remaining(); }

    uint8_t u8() { return uint8_t(get(1)); }
    uint16_t u16() { return uint16_t(get(2)); }
    uint32_t u32() { return uint32_t(get(4)); }
    int32_t s32() { return int32_t(get(4)); }
    uint64_t u64() { return get(8); }
    int64_t s64() { return int64_t(get(8)); }
    // The 8 little-endian bytes are taken as the bit pattern of the double, copied by memcpy.
    double f64() {
        uint64_t b = get(8);
        double d;
        std::memcpy(&d, &b, 8);
        return d;
    }
    // n raw bytes; nullptr when they are not all there.
    const uint8_t* bytes(size_t n) {
        if (!has(n)) {
            fail();
            return nullptr;
        }
        const uint8_t* p = mData + mPos;
        mPos += n;
        return p;
    }
    // Bytes up to a 0 terminator (the terminator is consumed, not returned).
    std::string cstr() {
        if (!mOk) return {};
        // Only the remaining bytes are searched, so a string with no terminator fails instead of
        // running past the buffer.
        const void* z = std::memchr(mData + mPos, 0, remaining());
        if (!z) {
            fail();
            return {};
        }
        size_t n = static_cast<const uint8_t*>(z) - (mData + mPos);
        std::string s(reinterpret_cast<const char*>(mData + mPos), n);
        // The +1 consumes the terminator: "ab\0" read at position 0 gives "ab" and leaves the
        // position at 3.
        mPos += n + 1;
        return s;
    }

private:
    bool fail() {
        mOk = false;
        return false;
    }
    // Assembles n bytes, lowest first; a read that does not fit returns 0 and leaves the position
    // where it was.
    uint64_t get(size_t n) {
        if (!has(n)) {
            fail();
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= uint64_t(mData[mPos + i]) << (8 * i);
        mPos += n;
        return v;
    }

    const uint8_t* mData = nullptr;
    size_t mSize = 0;
    size_t mPos = 0;
    bool mOk = true;
};

// Appends little-endian values to a vector it owns; buffer() gives the bytes written so far.
class ByteWriter {
public:
    std::vector<uint8_t>& buffer() { return mBuf; }
    const std::vector<uint8_t>& buffer() const { return mBuf; }
    size_t size() const { return mBuf.size(); }

    void u8(uint8_t v) { mBuf.push_back(v); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    // The cast keeps the two's complement bits, so -1 is written as FF FF FF FF.
    void s32(int32_t v) { put(uint32_t(v), 4); }
    void u64(uint64_t v) { put(v, 8); }
    void s64(int64_t v) { put(uint64_t(v), 8); }
    void f64(double d) {
        uint64_t b;
        std::memcpy(&b, &d, 8);
        put(b, 8);
    }
    void bytes(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        mBuf.insert(mBuf.end(), b, b + n);
    }
    void bytes(std::string_view s) { bytes(s.data(), s.size()); }
    void cstr(std::string_view s) {
        bytes(s);
        u8(0);
    }
    void zeros(size_t n) { mBuf.insert(mBuf.end(), n, 0); }
    // No bounds check: four bytes must already have been written at `at`, for example a u32(0)
    // placeholder written earlier and filled in once the value is known.
    void patch_u32(size_t at, uint32_t v) { store_le32(mBuf.data() + at, v); }

private:
    void put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) mBuf.push_back(uint8_t(v >> (8 * i)));
    }
    std::vector<uint8_t> mBuf;
};

}  // namespace zv
