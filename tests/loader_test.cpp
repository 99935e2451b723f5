// The loader threads and the picture cache: file jobs on the loader thread, decodes on the
// decode thread, the preload queue and the four cache groups.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "core/config.h"
#include "core/locks.h"
#include "core/run_state.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "storage/file_access.h"
#include "storage/loader.h"
#include "test_support.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// A 32-bit BMP of 2 x 1 pixels: an opaque one and a fully transparent one.
std::vector<uint8_t> bmp32_with_hole() {
    // Starts from a 24-bit 2 x 1 BMP and grows it to 62 bytes. Byte 28, the bits per pixel,
    // becomes 32, and 8 bytes of BGRA pixels are written at offset 54. The first pixel
    // (10,20,30,255) reads back as 0xFF1E140A.
    std::vector<uint8_t> b = test::bmp24(2, 1, 0, 0);
    b.resize(54 + 8);
    b[28] = 32;
    const uint8_t px[8] = {10, 20, 30, 255, 40, 50, 60, 0};
    std::copy(px, px + 8, b.begin() + 54);
    // Only the low byte of the file size is written; 62 fits in it.
    b[2] = uint8_t(b.size());
    return b;
}

constexpr uint32_t opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

// Waits for thread work that the test can observe; the bound only keeps a broken build from
// hanging the run.
bool eventually(const std::function<bool()>& done) {
    // Polls up to 60000 times, 1 ms apart, then checks once more and returns that result.
    for (int i = 0; i < 60000; ++i) {
        if (done()) return true;
        platform::real_sleep_ms(1);
    }
    return done();
}

// A message counts only if it matches exactly.
bool log_has(const char* utf8) {
    for (const std::string& s : platform::message_log())
        if (s == utf8) return true;
    return false;
}

class Loader : public ::testing::Test {
protected:
    // The root folder is named after the process id. The file cache is invalidated and the config,
    // pack hooks and memory files are reset, so nothing carries over from another test.
    void SetUp() override {
        test::fresh_engine();
        create_engine_locks();
        root = fs::path(::testing::TempDir()) / ("ld_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "pics");
        platform::set_game_root(root.string() + "/");
        platform::invalidate_file_cache();
        g_config = ProjectConfig{};
        g_file_hooks = FileSourceHooks{};
        set_memory_files({});
    }
    // Loader threads are stopped before the locks are destroyed, so no thread is left running when
    // the locks go away.
    void TearDown() override {
        stop_loader_threads();
        g_run.quit = 0;
        destroy_engine_locks();
        g_file_hooks = FileSourceHooks{};
        set_memory_files({});
        fs::remove_all(root);
    }
    void write(const std::string& rel, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(test::write_file(root / rel, bytes));
    }
    void write_picture(const std::string& rel, uint32_t rgb) { write(rel, test::bmp24(3, 2, rgb, rgb)); }
    void start() { ASSERT_EQ(start_loader_threads(), 0); }
    // Waits until the queue has drained, which means this name has been handled.
    void preload(const char* name, int group) {
        queue_preload(name, group);
        ASSERT_TRUE(eventually([] { return preload_pending() == 0; })) << name;
    }
    // Lists a group's entries in cache order, oldest first and newest last.
    std::vector<std::string> names(int group) {
        std::vector<std::string> out;
        for (int i = 0; i < cache_entry_count(group); ++i) out.push_back(cache_entry_name(group, i));
        return out;
    }
    fs::path root;
};

TEST_F(Loader, FileLoaderThreadGivesTheBytesOfADirectRead) {
    // A fixed seed gives the same 300000 bytes on every run.
    std::mt19937 rng(7);
    std::vector<uint8_t> big(300000);
    for (auto& v : big) v = uint8_t(rng());
    write("data/big.bin", big);
    write("data/empty.bin", {});
    write("data/small.txt", {'a', 'b', 'c'});
    // Files are written with slashes but loaded by backslash names.
    const char* files[] = {"data\\big.bin", "data\\empty.bin", "data\\small.txt"};

    // These loads run before any thread starts and are read on the calling thread, giving the
    // reference bytes.
    std::vector<std::vector<uint8_t>> direct;
    for (const char* f : files) {
        FileRequest req;
        ASSERT_EQ(load_file(&req, f, true, true), 0) << f;
        // The size field matches the data length, 0 for the empty file included.
        EXPECT_EQ(req.size, int32_t(req.data.size()));
        direct.push_back(req.data);
    }
    EXPECT_EQ(direct[0], big);

    start();
    for (size_t i = 0; i < std::size(files); ++i) {
        FileRequest req;
        ASSERT_EQ(load_file(&req, files[i], true, true), 0) << files[i];
        EXPECT_EQ(req.data, direct[i]) << files[i];
        EXPECT_EQ(req.size, int32_t(direct[i].size()));
    }
    FileRequest missing;
    // A missing file with the third argument false returns -1 and logs nothing.
    EXPECT_EQ(load_file(&missing, "data\\none.bin", false, true), -1);
    EXPECT_TRUE(platform::message_log().empty());

    // After the threads stop, loads read on the calling thread again.
    stop_loader_threads();
    // Quit is cleared after stopping, as TearDown does.
    g_run.quit = 0;
    FileRequest after;
    ASSERT_EQ(load_file(&after, "data\\big.bin", true, true), 0);
    EXPECT_EQ(after.data, big);
}

// A pack source that answers for one name and records where and how its read ran.
std::atomic<std::thread::id> g_packReadThread;
// The fields are atomic because the loader thread writes them and the test thread reads them.
std::atomic<int> g_packReadIdle{-1};
// Answers only for "in\\pack.dat", marking it as entry 5. Every other name is left to the other
// sources by returning 0.
int fake_pack_find(FileRequest* req, const char* name) {
    if (std::string(name) != "in\\pack.dat") return 0;
    req->entry = 5;
    req->kind = FK_OTHER;
    return 1;
}
// Records the thread that read and whether the loader counted as idle at that moment. Any entry
// other than 5 is refused.
int fake_pack_read(FileRequest* req) {
    g_packReadThread = std::this_thread::get_id();
    g_packReadIdle = is_idle(Idle::FileLoader);
    if (req->entry != 5) return -1;
    req->data = {'p', 'a', 'c', 'k'};
    req->size = 4;
    return 0;
}

TEST_F(Loader, PackEntriesAreReadOnTheFileLoaderThread) {
    g_file_hooks.find_in_packs = fake_pack_find;
    g_file_hooks.read_pack_entry = fake_pack_read;
    FileRequest before;
    ASSERT_EQ(load_file(&before, "in\\pack.dat", true, true), 0);
    EXPECT_EQ(g_packReadThread.load(), std::this_thread::get_id());  // no thread yet: read here

    start();
    // Both threads must be idle first, so the read below is the first work the loader takes.
    ASSERT_TRUE(eventually([] { return is_idle(Idle::FileLoader) && is_idle(Idle::Decoder); }));
    FileRequest req;
    ASSERT_EQ(load_file(&req, "in\\pack.dat", true, true), 0);
    EXPECT_EQ(req.data, before.data);
    EXPECT_NE(g_packReadThread.load(), std::this_thread::get_id());
    EXPECT_EQ(g_packReadIdle.load(), 0);  // the loader is not idle while it works
    // Waiting for the next request, the loader is idle again.
    EXPECT_TRUE(eventually([] { return is_idle(Idle::FileLoader); }));
}

TEST_F(Loader, RepeatedPreloadMovesThePictureToTheNewestPosition) {
    write_picture("pics/a.bmp", 0x0000FF);
    write_picture("pics/b.bmp", 0x00FF00);
    write_picture("pics/c.bmp", 0xFF0000);
    start();
    // Differently cased, slashed and extensionless names all become "pics\\x.bmp" in the cache.
    preload("pics/a", 0);
    preload("PICS/B", 0);
    preload("pics\\c", 0);
    EXPECT_EQ(names(0), (std::vector<std::string>{"pics\\a.bmp", "pics\\b.bmp", "pics\\c.bmp"}));
    preload("pics/a", 0);
    // Preloading a again moves it from oldest to newest without a second entry.
    EXPECT_EQ(names(0), (std::vector<std::string>{"pics\\b.bmp", "pics\\c.bmp", "pics\\a.bmp"}));
    for (int g = 1; g < CACHE_GROUPS; ++g) EXPECT_EQ(cache_entry_count(g), 0);
    EXPECT_TRUE(platform::message_log().empty());
}

TEST_F(Loader, The129thPictureEvictsTheOldestWhichLaterDecodesAgain) {
    char name[32];
    // Writes CACHE_GROUP_SIZE + 1 pictures, p000 to p128.
    for (int i = 0; i <= CACHE_GROUP_SIZE; ++i) {
        std::snprintf(name, sizeof name, "pics/p%03d.bmp", i);
        write_picture(name, 0x0000FF);
    }
    start();
    for (int i = 0; i <= CACHE_GROUP_SIZE; ++i) {
        std::snprintf(name, sizeof name, "pics/p%03d", i);
        queue_preload(name, 1);
    }
    ASSERT_TRUE(eventually([] { return preload_pending() == 0; }));
    // The last preload evicted the oldest entry, p000, so the group holds p001 to p128.
    ASSERT_EQ(cache_entry_count(1), CACHE_GROUP_SIZE);
    EXPECT_EQ(cache_entry_name(1, 0), "pics\\p001.bmp");
    EXPECT_EQ(cache_entry_name(1, CACHE_GROUP_SIZE - 1), "pics\\p128.bmp");

    // Both files change on disk: the cached one still loads from the cache, the evicted one is
    // read and decoded again.
    write_picture("pics/p000.bmp", 0x00FF00);
    write_picture("pics/p001.bmp", 0x00FF00);
    Picture evicted, cached;
    ASSERT_EQ(load_picture("pics/p000", &evicted, true), 0);
    ASSERT_EQ(load_picture("pics/p001", &cached, true), 0);
    EXPECT_EQ(evicted.pixels[0], opaque(0x00FF00));
    EXPECT_EQ(cached.pixels[0], opaque(0x0000FF));
    EXPECT_EQ(cache_entry_count(1), CACHE_GROUP_SIZE);  // loading does not add to the cache
}

// Neither a missing name nor a folder that does not exist leaves an entry, a message, a report or
// a quit request.
TEST_F(Loader, PreloadOfAMissingNameDoesNothing) {
    start();
    preload("pics/nowhere", 0);
    preload("no/folder/at/all.bmp", 3);
    for (int g = 0; g < CACHE_GROUPS; ++g) EXPECT_EQ(cache_entry_count(g), 0);
    EXPECT_TRUE(platform::message_log().empty());
    EXPECT_EQ(error_state().reports, 0);
    EXPECT_EQ(g_run.quit.load(), 0);
}

TEST_F(Loader, APictureCachedInOneGroupIsNotAddedToAnother) {
    write_picture("pics/a.bmp", 0x123456);
    start();
    preload("pics/a", 1);
    ASSERT_EQ(cache_entry_count(1), 1);
    EXPECT_TRUE(platform::message_log().empty());
    preload("pics/a", 2);
    // Preloading a picture already cached in group 1 into group 2 logs the cache read message.
    // Group 2 stays empty and group 1 keeps its single entry.
    EXPECT_TRUE(log_has("キャッシュ読み込みエラーです。"));
    EXPECT_EQ(cache_entry_count(2), 0);
    EXPECT_EQ(cache_entry_count(1), 1);
}

TEST_F(Loader, The1025thQueuedRequestIsDropped) {
    write_picture("pics/last.bmp", 0x0000FF);
    write_picture("pics/dropped.bmp", 0x00FF00);
    // Hold keeps the queue from draining, so its length can be counted.
    set_preload_hold(true);
    start();
    char name[32];
    // PRELOAD_QUEUE_SIZE - 1 missing names plus "pics/last" fill the queue exactly.
    for (int i = 0; i < PRELOAD_QUEUE_SIZE - 1; ++i) {
        std::snprintf(name, sizeof name, "none/n%04d.bmp", i);
        queue_preload(name, 0);
    }
    queue_preload("pics/last", 2);
    EXPECT_EQ(preload_pending(), PRELOAD_QUEUE_SIZE);
    queue_preload("pics/dropped", 3);
    EXPECT_EQ(preload_pending(), PRELOAD_QUEUE_SIZE);
    EXPECT_TRUE(platform::message_log().empty());  // dropped without a message

    // Once released, only the queued picture reaches the cache. The missing names leave group 0
    // empty and the dropped one never reaches group 3.
    set_preload_hold(false);
    ASSERT_TRUE(eventually([] { return preload_pending() == 0; }));
    EXPECT_EQ(names(2), std::vector<std::string>{"pics\\last.bmp"});
    EXPECT_EQ(cache_entry_count(3), 0);
    EXPECT_EQ(cache_entry_count(0), 0);
}

TEST_F(Loader, QueueRefusesOverlongNamesAndUnknownGroups) {
    set_preload_hold(true);
    start();
    // Group -1 and group CACHE_GROUPS are refused, and so is a name one character over
    // PRELOAD_NAME_MAX. A name of exactly PRELOAD_NAME_MAX is accepted.
    queue_preload("pics/a", -1);
    queue_preload("pics/a", CACHE_GROUPS);
    queue_preload(std::string(PRELOAD_NAME_MAX + 1, 'x').c_str(), 0);
    EXPECT_EQ(preload_pending(), 0);
    queue_preload(std::string(PRELOAD_NAME_MAX, 'x').c_str(), 0);
    EXPECT_EQ(preload_pending(), 1);
}

TEST_F(Loader, EveryLoadOfACachedPictureGetsItsOwnCopy) {
    write("pics/a.bmp", test::bmp24(3, 2, 0x336699, 0xABCDEF));
    start();
    preload("pics/a", 0);
    ASSERT_EQ(cache_entry_count(0), 1);
    // Any later load that still shows 0xABCDEF must have come from the cache.
    write_picture("pics/a.bmp", 0x000000);  // a load that reads the file would see black

    Picture first, second;
    ASSERT_EQ(load_picture("pics/a", &first, true), 0);
    ASSERT_EQ(first.width, 3);
    ASSERT_EQ(first.height, 2);
    EXPECT_EQ(first.has_alpha, 0);
    EXPECT_EQ(first.pixels[0], opaque(0xABCDEF));  // top row first
    EXPECT_EQ(first.pixels[4], opaque(0x336699));
    // The first copy is overwritten to show that it does not share memory with the cache.
    for (uint32_t& p : first.pixels) p = 0x11223344;

    ASSERT_EQ(load_picture("pics/a", &second, true), 0);
    EXPECT_EQ(second.pixels[0], opaque(0xABCDEF));
    EXPECT_EQ(second.pixels[5], opaque(0x336699));
    EXPECT_NE(second.pixels.data(), first.pixels.data());
}

TEST_F(Loader, CacheCopyFollowsAPictureThatMovedSinceTheFind) {
    write_picture("pics/a.bmp", 0x0000AA);
    write_picture("pics/b.bmp", 0x0000BB);
    start();
    preload("pics/a", 0);
    preload("pics/b", 0);
    FileRequest req;
    // The find reports the cache as the source and records group 0, slot 0 and the picture's kind.
    ASSERT_EQ(find_file(&req, "pics\\a.bmp", true), SRC_CACHE);
    EXPECT_EQ(req.cache_group, 0u);
    EXPECT_EQ(req.cache_slot, 0u);
    EXPECT_EQ(req.kind, FK_BMP);
    preload("pics/a", 0);  // a moves to slot 1, b to slot 0
    Picture p;
    // cache_copy finds a by name even though the recorded slot now holds b.
    ASSERT_EQ(cache_copy(&req, "pics\\a.bmp", &p), 0);
    EXPECT_EQ(p.pixels[0], opaque(0x0000AA));

    FileRequest gone = req;
    // An unknown name returns 1 and leaves the picture as it was.
    EXPECT_EQ(cache_copy(&gone, "pics\\z.bmp", &p), 1);
    EXPECT_EQ(p.pixels[0], opaque(0x0000AA));  // untouched
}

TEST_F(Loader, AFailedDecodeDoesNotStopLaterDecodes) {
    std::vector<uint8_t> bad = test::bmp24(2, 2, 0, 0);
    // A wrong first byte makes the file fail to decode.
    bad[0] = 'X';
    write("pics/bad.bmp", bad);
    write_picture("pics/good.bmp", 0x445566);
    start();
    Picture p;
    EXPECT_NE(load_picture("pics/bad", &p, true), 0);
    EXPECT_EQ(error_state().last_number, 100070u);
    EXPECT_EQ(g_run.quit.load(), 1);  // fatal: the engine will close, but loading goes on
    int reports = error_state().reports;

    Picture good;
    ASSERT_EQ(load_picture("pics/good", &good, true), 0);
    EXPECT_EQ(good.width, 3);
    EXPECT_EQ(good.pixels[0], opaque(0x445566));
    // The good load adds no report, so the earlier failure is not reported again.
    EXPECT_EQ(error_state().reports, reports);
    EXPECT_TRUE(eventually([] { return is_idle(Idle::Decoder); }));
}

TEST_F(Loader, DecodesOnTheThreadMatchDecodesBeforeItStarts) {
    // Decoding before the threads start and after must give the same pixels and the same alpha
    // flag.
    write("pics/hole.bmp", bmp32_with_hole());
    Picture before;
    ASSERT_EQ(load_picture("pics/hole", &before, true), 0);
    start();
    Picture after;
    ASSERT_EQ(load_picture("pics/hole", &after, true), 0);
    ASSERT_EQ(after.width, 2);
    ASSERT_EQ(after.height, 1);
    EXPECT_EQ(after.has_alpha, 1);
    EXPECT_EQ(after.pixels[0], 0xFF1E140Au);
    EXPECT_EQ(after.pixels[1], 0x00808080u);  // fully transparent pixels are neutral
    EXPECT_EQ(std::vector<uint32_t>(after.pixels.begin(), after.pixels.begin() + 2),
              std::vector<uint32_t>(before.pixels.begin(), before.pixels.begin() + 2));
    EXPECT_EQ(before.has_alpha, after.has_alpha);
}

// A pack entry stored as a sound, found under a picture name.
int sound_in_pack_find(FileRequest* req, const char* name) {
    if (std::string(name) != "pics\\snd.png") return 0;
    req->kind = FK_WAV;
    return 1;
}
std::atomic<int> g_soundReads{0};
// Counts reads to show whether a load ever fetched the bytes.
int sound_in_pack_read(FileRequest* req) {
    ++g_soundReads;
    req->data = {'R', 'I', 'F', 'F'};
    req->size = 4;
    return 0;
}

TEST_F(Loader, PictureLoadingRefusesFilesThatAreNoPictures) {
    g_file_hooks.find_in_packs = sound_in_pack_find;
    g_file_hooks.read_pack_entry = sound_in_pack_read;
    start();
    Picture p;
    // Loading fails with -1 when the second argument is false, and no message is logged. With
    // true, exactly one message is logged.
    EXPECT_EQ(load_picture("pics/snd", &p, false), -1);
    EXPECT_TRUE(platform::message_log().empty());
    EXPECT_EQ(load_picture("pics/snd", &p, true), -1);
    EXPECT_EQ(platform::message_log().size(), 1u);
    // The kind is refused before any read takes place.
    EXPECT_EQ(g_soundReads.load(), 0);
    // Nor does the preload cache it.
    preload("pics/snd", 0);
    EXPECT_EQ(cache_entry_count(0), 0);
}

TEST_F(Loader, MissingPicturesAndMemoryFiles) {
    start();
    Picture p;
    // A missing picture returns 1. Only with the third argument true does it record an error and
    // set quit, which is cleared afterwards.
    EXPECT_EQ(load_picture("pics/none", &p, false), 1);
    EXPECT_EQ(error_state().reports, 0);
    EXPECT_EQ(load_picture("pics/none", &p, true), 1);
    EXPECT_EQ(error_state().last_number, 104060u);
    g_run.quit = 0;

    // A memory file carries no kind of its own; its extension decides the decoder.
    set_memory_files({{"pics\\mem.bmp", test::bmp24(1, 1, 0x010203, 0x010203)}});
    Picture m;
    ASSERT_EQ(load_picture("pics/mem", &m, true), 0);
    EXPECT_EQ(m.width, 1);
    EXPECT_EQ(m.pixels[0], opaque(0x010203));

    // No file: one fully transparent pixel.
    Picture empty;
    // An empty name loads as a 1 x 1 picture with a transparent pixel and its alpha flag set.
    ASSERT_EQ(load_picture("", &empty, true), 0);
    EXPECT_EQ(empty.width, 1);
    EXPECT_EQ(empty.height, 1);
    EXPECT_EQ(empty.has_alpha, 1);
    EXPECT_EQ(empty.pixels[0] >> 24, 0u);
}

}  // namespace
}  // namespace zv
