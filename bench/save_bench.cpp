// Saving and loading a game: one save holding a whole integer variable of 100,000 elements and a
// 1280 x 720 layer picture (gradients, noise, flat areas). Saving builds both records (Snappy for
// the variable, zlib 9 for the picture), lays out the save and writes it durably (temporary file,
// fsync, rename, folder fsync); the peer writes the same number of bytes with one write() and one
// fsync(). Loading reads the file and unpacks both records; the peer reads the same bytes with
// read(). Medians of several runs, the two sides taking turns.
//
//   save_bench [RUNS]   (default 9)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "storage/companions.h"
#include "storage/save_data.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int W = 1280, H = 720;
constexpr int32_t INTS = 100000;

zv::save::VariableImage make_ints() {
    zv::save::VariableImage v;
    v.sizes = {INTS};
    std::mt19937 rng(7);
    // Game counters and flags: mostly small numbers, some large.
    for (int32_t i = 0; i < INTS; ++i) v.ints.push_back(i % 5 == 0 ? int64_t(rng()) * 1000 : int64_t(rng() % 100));
    return v;
}

zv::save::PictureImage make_picture() {
    zv::save::PictureImage p;
    p.width = W;
    p.height = H;
    p.pixels.resize(size_t(W) * H);
    std::mt19937 rng(2024);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int n = int(rng() % 9) - 4;
            int r = x * 255 / W + n, g = y * 255 / H + n, b = (x + y) * 255 / (W + H) + n;
            if (x > 900 && y < 260) r = 200, g = 210, b = 225;
            auto clamp = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            p.pixels[size_t(y) * W + size_t(x)] = clamp(b) | clamp(g) << 8 | clamp(r) << 16 | 0xFF000000u;
        }
    return p;
}

double ms_since(Clock::time_point a) { return std::chrono::duration<double, std::milli>(Clock::now() - a).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void fail(const char* what) {
    std::fprintf(stderr, "save_bench: %s\n", what);
    std::exit(1);
}

// Milliseconds of each stage of a save: the two records, the layout and the durable write.
struct SaveStages {
    double ints = 0, picture = 0, layout = 0, write = 0;
    double total() const { return ints + picture + layout + write; }
};

// Builds the save and writes it durably; the save's size into *size.
SaveStages time_save(const zv::save::VariableImage& ints, const zv::save::PictureImage& pic, const std::string& path,
                     size_t* size) {
    SaveStages t;
    zv::save::Pending pending;
    auto a = Clock::now();
    if (zv::save::make_variable_record(1000, ints, &pending[0]) != zv::save::OK) fail("the ints record failed");
    t.ints = ms_since(a);
    a = Clock::now();
    if (zv::save::make_picture_record(pic, &pending[1]) != zv::save::OK) fail("the picture record failed");
    t.picture = ms_since(a);
    a = Clock::now();
    Bytes save;
    if (zv::save::write_save({}, pending, zv::save::DATA_NUMBERS, &save, nullptr) != zv::save::OK)
        fail("the save could not be laid out");
    t.layout = ms_since(a);
    a = Clock::now();
    if (zv::platform::write_file_durably(path, save.data(), save.size(), false) != 0) fail("cannot write the save");
    t.write = ms_since(a);
    *size = save.size();
    return t;
}

double time_plain_write(const Bytes& bytes, const std::string& path) {
    auto a = Clock::now();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || fsync(fd) != 0)
        fail("plain write failed");
    close(fd);
    return ms_since(a);
}

double time_load(const std::string& path) {
    auto a = Clock::now();
    Bytes save;
    if (zv::platform::read_file(path, &save) != 0) fail("cannot read the save");
    zv::save::LoadedRecord r;
    if (zv::save::read_record(save, 1, &r) != zv::save::OK || r.var.ints.size() != size_t(INTS)) fail("bad ints");
    if (zv::save::read_record(save, 2, &r) != zv::save::OK || r.pic.width != W) fail("bad picture");
    return ms_since(a);
}

double time_plain_read(const std::string& path, size_t size) {
    auto a = Clock::now();
    Bytes b(size);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || read(fd, b.data(), size) != ssize_t(size)) fail("plain read failed");
    close(fd);
    return ms_since(a);
}

void line(const char* name, double ours, double peer, const char* peer_name) {
    std::printf("save/%s: ratio %.3f (ours %.3f ms, %s %.3f ms)\n", name, ours / peer, ours, peer_name, peer);
    std::fflush(stdout);
}

std::string companion_folder() {
    const char* v = std::getenv("ZV_COMPANION_DIR");
    if (v != nullptr && *v != 0) return v;
    return ZV_COMPANION_DIR_DEFAULT;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;
    std::vector<std::string> messages;
    zv::load_companions(companion_folder(), &messages);
    if (zv::g_companions.snp_compress == nullptr || zv::g_companions.zlb_compress == nullptr)
        fail("companion libraries not found");
    const fs::path dir = fs::temp_directory_path() / ("zvbench-save-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string ours_path = (dir / "game.sd").string(), plain_path = (dir / "plain.bin").string();

    const zv::save::VariableImage ints = make_ints();
    const zv::save::PictureImage pic = make_picture();
    size_t size = 0;
    time_save(ints, pic, ours_path, &size);  // warms the caches and gives the size
    const Bytes plain(size, 0x5A);
    std::printf("# save: %zu bytes on disk for %d ints (%zu bytes) and a %dx%d picture (%zu bytes); median of %d\n",
                size, INTS, size_t(INTS) * 8, W, H, size_t(W) * H * 4, runs);

    std::vector<double> save_ms, write_ms, load_ms, read_ms, ints_ms, picture_ms, layout_ms, durable_ms;
    for (int i = 0; i < runs; ++i) {
        SaveStages t = time_save(ints, pic, ours_path, &size);
        save_ms.push_back(t.total());
        ints_ms.push_back(t.ints);
        picture_ms.push_back(t.picture);
        layout_ms.push_back(t.layout);
        durable_ms.push_back(t.write);
        write_ms.push_back(time_plain_write(plain, plain_path));
        load_ms.push_back(time_load(ours_path));
        read_ms.push_back(time_plain_read(plain_path, plain.size()));
    }
    std::printf(
        "# save/write stages: ints record %.3f ms, picture record (zlib 9) %.3f ms, layout %.3f ms, "
        "durable write %.3f ms\n",
        median(ints_ms), median(picture_ms), median(layout_ms), median(durable_ms));
    line("write_100k_ints_and_720p_picture", median(save_ms), median(write_ms), "write-fsync");
    line("load_100k_ints_and_720p_picture", median(load_ms), median(read_ms), "read");
    fs::remove_all(dir);
    return 0;
}
