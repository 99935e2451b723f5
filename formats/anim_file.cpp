// Reading and writing frame animation files. The reader trusts nothing in the file: every
// offset and length is checked in 64-bit arithmetic before a byte of a stream is touched.
#include "formats/anim_file.h"

#include <algorithm>
#include <limits>

#include "formats/bytes.h"

namespace zv::anim {

namespace {

// One frame's table entries, widened so that sums of them cannot overflow.
struct FrameEntry {
    uint64_t offset = 0;
    uint64_t colour = 0;
    uint64_t alpha = 0;
};

// A stream's place in the file.
struct Range {
    uint64_t start = 0;
    uint64_t length = 0;
    uint64_t end() const { return start + length; }
    bool operator==(const Range&) const = default;
};

uint64_t tables_end(uint64_t frames) { return HEADER_SIZE + TABLE_BYTES_PER_FRAME * frames; }

// Reads frame k's entries; the caller has checked that the tables of `frames` frames fit.
// Alpha lengths count only when the alpha flag is in use.
FrameEntry read_entry(const uint8_t* data, uint64_t frames, uint64_t k, bool use_alpha) {
    const uint8_t* offsets = data + HEADER_SIZE;
    FrameEntry e;
    e.offset = load_le32(offsets + 4 * k);
    e.colour = load_le32(offsets + 4 * (frames + k));
    e.alpha = use_alpha ? load_le32(offsets + 4 * (2 * frames + k)) : 0;
    return e;
}

// Frame k's entry when the file as it is now holds it completely, for the accessors.
bool checked_entry(const AnimFile& f, int k, FrameEntry* e) {
    if (k < 0 || k >= f.frames) return false;
    const uint64_t size = f.bytes.size();
    if (tables_end(uint64_t(f.frames)) > size) return false;
    *e = read_entry(f.bytes.data(), uint64_t(f.frames), uint64_t(k), f.alpha == 1);
    return e->offset + e->colour + e->alpha <= size;
}

// Streams of different frames may coincide exactly (they are then unscrambled once) but must not
// otherwise overlap. Sorted by start, any overlap shows up between neighbours. Leaves `ranges`
// sorted with the duplicates removed.
bool distinct_or_identical(std::vector<Range>* ranges) {
    std::sort(ranges->begin(), ranges->end(), [](const Range& x, const Range& y) {
        return x.start != y.start ? x.start < y.start : x.length < y.length;
    });
    ranges->erase(std::unique(ranges->begin(), ranges->end()), ranges->end());
    for (size_t i = 1; i < ranges->size(); ++i)
        if ((*ranges)[i - 1].end() > (*ranges)[i].start) return false;
    return true;
}

}  // namespace

void scramble(uint8_t* data, size_t size) {
    for (size_t j = 0; j < size; ++j) data[j] ^= SCRAMBLE_MASK[j % 16];
}

std::span<const uint8_t> AnimFile::colour(int k) const {
    FrameEntry e;
    if (!checked_entry(*this, k, &e)) return {};
    return {bytes.data() + e.offset, size_t(e.colour)};
}

std::span<const uint8_t> AnimFile::alpha_stream(int k) const {
    FrameEntry e;
    if (!checked_entry(*this, k, &e)) return {};
    return {bytes.data() + e.offset + e.colour, size_t(e.alpha)};
}

OpenResult open_anim(std::vector<uint8_t> bytes, AnimFile* out) {
    const uint64_t size = bytes.size();
    if (size < HEADER_SIZE) return OpenResult::too_short;
    ByteReader r(bytes);
    r.skip(8);  // the magic: not checked
    const int32_t frames = r.s32();
    const int32_t flag = r.s32();
    const int32_t a = r.s32(), b = r.s32(), c = r.s32();
    if (frames < 0 || tables_end(uint64_t(frames)) > size) return OpenResult::bad_count;

    // Only a flag of exactly 1 puts the alpha lengths in use; any other value leaves them ignored.
    const bool use_alpha = flag == 1;
    const uint64_t data_start = tables_end(uint64_t(frames));
    std::vector<Range> streams;
    for (uint64_t k = 0; k < uint64_t(frames); ++k) {
        const FrameEntry e = read_entry(bytes.data(), uint64_t(frames), k, use_alpha);
        // Each term is below 2^32, so the sum cannot overflow 64 bits.
        if (e.offset + e.colour + e.alpha > size) return OpenResult::stream_outside;
        for (Range s : {Range{e.offset, e.colour}, Range{e.offset + e.colour, e.alpha}}) {
            if (s.length == 0) continue;
            // Unscrambling a stream that reached into the tables would change the tables the
            // accessors read later, so streams live after them.
            if (s.start < data_start) return OpenResult::stream_outside;
            streams.push_back(s);
        }
    }
    if (!distinct_or_identical(&streams)) return OpenResult::stream_outside;

    for (const Range& s : streams) scramble(bytes.data() + s.start, size_t(s.length));
    out->bytes = std::move(bytes);
    out->frames = frames;
    out->alpha = use_alpha ? 1 : 0;
    out->a = a;
    out->b = b;
    out->c = c;
    return OpenResult::ok;
}

const char* open_result_text(OpenResult r) {
    switch (r) {
        case OpenResult::ok: return "ok";
        case OpenResult::too_short: return "file shorter than the 32-byte header";
        case OpenResult::bad_count: return "frame count negative or its tables pass the end of the file";
        case OpenResult::stream_outside:
            return "a stream passes the end of the file, lies in the header or tables, or overlaps another";
    }
    return "unknown result";
}

std::vector<uint8_t> write_anim(const std::vector<FrameStreams>& frames, int32_t a, int32_t b, int32_t c) {
    const uint64_t n = frames.size();
    if (n > uint64_t(std::numeric_limits<int32_t>::max())) return {};
    const bool with_alpha =
        n > 0 && std::all_of(frames.begin(), frames.end(), [](const FrameStreams& f) { return !f.alpha.empty(); });

    // Every offset and length is a u32: the whole file must stay within that range.
    uint64_t total = tables_end(n);
    for (const FrameStreams& f : frames) total += f.colour.size() + (with_alpha ? f.alpha.size() : 0);
    if (total > std::numeric_limits<uint32_t>::max()) return {};

    ByteWriter w;
    w.bytes(MAGIC, sizeof MAGIC);
    w.s32(int32_t(n));
    w.s32(with_alpha ? 1 : 0);
    w.s32(a);
    w.s32(b);
    w.s32(c);
    w.zeros(4);

    uint64_t at = tables_end(n);
    for (const FrameStreams& f : frames) {
        w.u32(uint32_t(at));
        at += f.colour.size() + (with_alpha ? f.alpha.size() : 0);
    }
    for (const FrameStreams& f : frames) w.u32(uint32_t(f.colour.size()));
    for (const FrameStreams& f : frames) w.u32(with_alpha ? uint32_t(f.alpha.size()) : 0);

    auto put_scrambled = [&w](const std::vector<uint8_t>& plain) {
        const size_t from = w.size();
        w.bytes(plain.data(), plain.size());
        scramble(w.buffer().data() + from, plain.size());
    };
    for (const FrameStreams& f : frames) {
        put_scrambled(f.colour);
        if (with_alpha) put_scrambled(f.alpha);
    }
    return std::move(w.buffer());
}

}  // namespace zv::anim
