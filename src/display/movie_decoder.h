// A movie decoded through FFmpeg from bytes in memory (MPEG-1/2 program streams, MP4, WMV, Ogg,
// ...): the file is read through a custom I/O context over those bytes, never from a copy on disk.
// Video frames come out as B,G,R,A pictures of the size asked for, one at a time as their times
// come; the sound, when there is one, as 16-bit stereo at the rate asked for.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zv {

class MovieDecoder {
public:
    MovieDecoder();
    ~MovieDecoder();
    MovieDecoder(const MovieDecoder&) = delete;
    MovieDecoder& operator=(const MovieDecoder&) = delete;

    // Opens the movie for pictures of out_w x out_h (1..8192) and sound at audio_rate. 0, or a
    // negative code: -100 the file is not a movie FFmpeg can play (no video stream, a damaged
    // header, an unknown codec), -101 a picture size outside 1..8192.
    int open(std::vector<uint8_t> bytes, int out_w, int out_h, uint32_t audio_rate);

    // Decodes up to time ms (from the movie's start): true when the picture changed. A movie
    // whose pictures have all been shown keeps its last one.
    bool advance(int64_t ms);
    const std::vector<uint32_t>& picture() const { return picture_; }
    // Later pictures come at this size (1..8192 each; other sizes are ignored).
    void resize(int out_w, int out_h);
    int width() const { return out_w_; }
    int height() const { return out_h_; }

    bool has_audio() const;
    // Interleaved stereo frames of sound: fills `frames` frames, silence once the sound has
    // ended. Returns the frames that were sound.
    size_t read_audio(int16_t* out, size_t frames);

    // Every picture has been shown and all the sound read.
    bool finished() const;
    uint64_t frames_shown() const { return frames_shown_; }

    struct Impl;

private:
    std::unique_ptr<Impl> m;
    std::vector<uint32_t> picture_;
    int out_w_ = 0, out_h_ = 0;
    uint64_t frames_shown_ = 0;
};

}  // namespace zv
