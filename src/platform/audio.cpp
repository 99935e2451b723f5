// The WAV file the mix can be written to.
#include "platform/audio.h"

#include <bit>
#include <cstring>

namespace zv::platform {

namespace {

// Multi-byte header fields are stored little-endian, as RIFF requires.
void put_u16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

constexpr size_t WAV_HEADER = 44;
// The largest data size for which the RIFF size at offset 4 (data plus the 36 header bytes after
// it) still fits in 32 bits.
constexpr uint64_t MAX_DATA = 0xFFFFFFFFull - (WAV_HEADER - 8);

}  // namespace

WavWriter::~WavWriter() { close(); }

bool WavWriter::open(const std::string& path, uint32_t rate, uint16_t channels) {
    // A file still open is closed first, so it keeps correct sizes.
    close();
    error_.clear();
    if (rate == 0 || channels == 0 || channels > 8) {
        error_ = "wav: unsupported format";
        return false;
    }
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error_ = "wav: cannot create " + path;
        return false;
    }
    channels_ = channels;
    data_bytes_ = 0;
    // The sizes stay 0 until close() knows them.
    uint8_t h[WAV_HEADER] = {};
    std::memcpy(h, "RIFF", 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);  // PCM
    put_u16(h + 22, channels);
    put_u32(h + 24, rate);
    // Byte rate is rate times 2 bytes times channels: 44100 Hz stereo gives 176400.
    put_u32(h + 28, rate * 2u * channels);
    put_u16(h + 32, uint16_t(2 * channels));
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    if (std::fwrite(h, 1, WAV_HEADER, file_) != WAV_HEADER) {
        error_ = "wav: cannot write " + path;
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    return true;
}

bool WavWriter::write(const int16_t* samples, size_t frames) {
    // A null pointer is accepted only with zero frames.
    if (!file_ || (!samples && frames)) return false;
    const uint64_t bytes = uint64_t(frames) * 2u * channels_;
    // Checked before writing, so data_bytes_ never passes MAX_DATA and close() can narrow it to 32
    // bits.
    if (data_bytes_ + bytes > MAX_DATA) {
        error_ = "wav: the file would pass 4 GB";
        return false;
    }
    static_assert(std::endian::native == std::endian::little, "WAV samples are written as they lie in memory");
    if (std::fwrite(samples, 1, size_t(bytes), file_) != bytes) {
        error_ = "wav: write failed";
        return false;
    }
    data_bytes_ += bytes;
    return true;
}

bool WavWriter::close() {
    if (!file_) return true;
    uint8_t size[4];
    bool ok = true;
    // RIFF size is 36 plus the data bytes: 1000 stereo frames give 4000 data bytes and 4036.
    put_u32(size, uint32_t(WAV_HEADER - 8 + data_bytes_));
    ok = ok && std::fseek(file_, 4, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file_) == 4;
    put_u32(size, uint32_t(data_bytes_));
    ok = ok && std::fseek(file_, 40, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file_) == 4;
    // fclose runs even when a seek or write failed, so the handle is always released.
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    if (!ok) error_ = "wav: the sizes could not be written";
    return ok;
}

}  // namespace zv::platform
