// Pack archives: discovery, the entry table, lookup, reading, verification and repair, packs
// appended to the executable, and indexes that lie. Every pack is built here with the shared
// format code, then damaged or bent where a case needs it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/host.h"
#include "formats/hash.h"
#include "formats/pack_format.h"
#include "platform/files.h"
#include "storage/companions.h"
#include "storage/file_access.h"
#include "storage/pack.h"
#include "test_support.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// Copies the characters only, with no terminator, so text("") is an empty file.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Deterministic bytes that do not compress.
Bytes noise(size_t n, uint32_t seed) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        // This is a linear congruential step. Only the top byte is kept, because the low bits of
        // such a generator repeat with short periods. The same seed always gives the same bytes,
        // which is why tests rebuild noise(3000, 1) to compare against.
        seed = seed * 1664525u + 1013904223u;
        out[i] = uint8_t(seed >> 24);
    }
    return out;
}

// Bytes that compress, but not into nothing.
Bytes wordy(size_t n) {
    static const char* words[] = {"layer ", "sound ", "task ", "picture ", "frame ", "script ", "pack "};
    Bytes out;
    uint32_t seed = 7;
    while (out.size() < n) {
        seed = seed * 1664525u + 1013904223u;
        // Each step picks one of the seven words and appends a digit. resize then cuts the last
        // word so the result is exactly n bytes.
        const char* w = words[(seed >> 16) % 7];
        out.insert(out.end(), w, w + std::strlen(w));
        out.push_back(uint8_t('0' + (seed >> 8) % 10));
    }
    out.resize(n);
    return out;
}

// One entry to pack. zlib stores it compressed. repair asks for a repair record. stored_hash
// replaces the name's hash in the index, which is used to force collisions.
struct Item {
    std::string name;
    Bytes plain;
    bool zlib = false;
    bool repair = false;
    uint32_t stored_hash = 0;  // nonzero: written instead of the name's hash
};

// A pack in memory, with where each entry's attribute block and data ended up.
struct Built {
    Bytes bytes;
    std::vector<size_t> attr_at;  // file position of the attribute block
    std::vector<size_t> data_at;  // file position of the stored bytes
    std::vector<uint32_t> stored;
};

// Lays the pack out as header, index, then data. The size of the whole index is summed first,
// because every entry's data offset counts from PACK_INDEX_START + index_size.
Built build_pack(const std::vector<Item>& items, int32_t version = PACK_VERSION) {
    size_t index_size = 0;
    for (const Item& it : items) index_size += pack_index_entry_size(it.name.size());
    ByteWriter index, data;
    Built b;
    size_t at = PACK_INDEX_START + index_size;
    for (const Item& it : items) {
        Bytes stored = it.plain;
        PackAttributes a;
        if (it.zlib) {
            // The buffer holds twice the input plus 64 bytes so that even noise fits. len goes in
            // as the capacity and comes back as the compressed length.
            uint32_t len = uint32_t(it.plain.size() * 2 + 64);
            stored.resize(len);
            EXPECT_EQ(zlib_compress(stored.data(), &len, it.plain.data(), uint32_t(it.plain.size()), 9), 0);
            stored.resize(len);
            a.method = PACK_ZLIB;
        }
        a.unpacked = uint32_t(it.plain.size());
        a.stored = uint32_t(stored.size());
        a.offset = at;
        // The checksum covers the stored bytes, which are the compressed ones for zlib entries,
        // not the plain text.
        a.checksum = murmur2(stored.data(), stored.size());
        // The attribute block follows the 4-byte hash, the length byte, the name and one further
        // byte. Tests use this position to bend the method (+0), unpacked size (+1), stored size
        // (+5) and offset (+9).
        b.attr_at.push_back(PACK_INDEX_START + index.size() + 4 + 1 + it.name.size() + 1);
        b.data_at.push_back(at);
        b.stored.push_back(a.stored);
        size_t entry_start = index.size();
        write_pack_index_entry(index, it.name, pack_kind_of_name(it.name), a);
        // Patches only the entry's first four bytes, the hash. The name, kind and attributes stay
        // as written.
        if (it.stored_hash) index.patch_u32(entry_start, it.stored_hash);
        // A record is written even when repair is false. Its bytes follow the stored data and push
        // the next entry's offset, so a record always begins at data_at + stored.
        Bytes rec = build_repair_record(stored.data(), stored.size(), it.repair);
        data.bytes(stored.data(), stored.size());
        data.bytes(rec.data(), rec.size());
        at += stored.size() + rec.size();
    }
    ByteWriter w;
    PackHeader h;
    h.version = version;
    h.count = uint32_t(items.size());
    h.index_size = uint32_t(index_size);
    write_pack_header(w, h);
    w.bytes(index.buffer().data(), index.size());
    w.bytes(data.buffer().data(), data.size());
    b.bytes = std::move(w.buffer());
    return b;
}

// Writes little-endian at a fixed position with no bounds check. Callers pass positions inside the
// buffer.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void put64(Bytes& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

std::string exe_folder() {
    char buf[4096];
    // readlink does not terminate the buffer, so n is used as the length. On failure the current
    // folder is used.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    return fs::path(std::string(buf, size_t(n))).parent_path().string() + "/";
}

class Packs : public ::testing::Test {
protected:
    // Each test gets an empty folder named by process id as its game root. The file cache is
    // cleared and the config, hooks and memory files are reset so nothing carries over from the
    // previous test.
    void SetUp() override {
        test::fresh_engine();
        root = fs::path(::testing::TempDir()) / ("pack_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        platform::set_game_root(root.string() + "/");
        platform::invalidate_file_cache();
        g_config = ProjectConfig{};
        g_file_hooks = FileSourceHooks{};
        set_memory_files({});
        // AppendedPacksWinOverLooseFiles changes the executable path, and TearDown puts it back.
        saved_exe = host().exe_path;
        std::vector<std::string> messages;
        // The companions are loaded from the folder of the test executable. Compressed entries can
        // only be read once the zlib unpacker has been loaded.
        ASSERT_EQ(load_companions(exe_folder(), &messages), 0);
        ASSERT_NE(g_companions.zlb_uncompress, nullptr) << "the zlib companion library is not beside the tests";
    }
    void TearDown() override {
        // Packs are closed before the folder is removed beneath them.
        close_packs();
        free_companions();
        host_setup().exe_path = saved_exe;
        fs::remove_all(root);
    }
    void write(const std::string& rel, const Bytes& bytes) {
        ASSERT_TRUE(test::write_file(root / rel, bytes));
        // The cache is cleared after each write so the next pack scan sees the new file.
        platform::invalidate_file_cache();
    }
    // false and 0 ask for the folder scan, not packs appended to the executable.
    int open() { return open_packs(root.string() + "/", false, 0); }
    // Reads a name through the pack layer: the bytes, or "<find r>" / "<read r>" when it fails.
    std::string read(const char* name) {
        FileRequest req;
        int f = pack_find(&req, name);
        // 1 is a hit and 0 is no entry. Any other code, such as -2 for a pack that has gone, is
        // shown as written.
        if (f != 1) return "<find " + std::to_string(f) + ">";
        int r = pack_read_entry(&req);
        if (r != 0) return "<read " + std::to_string(r) + ">";
        // The size the request reports must match the bytes actually delivered.
        EXPECT_EQ(size_t(req.size), req.data.size());
        return std::string(req.data.begin(), req.data.end());
    }
    bool log_has(const std::string& utf8) {
        for (const std::string& m : platform::message_log())
            if (m.find(utf8) != std::string::npos) return true;
        return false;
    }
    fs::path root;
    std::string saved_exe;
};

TEST_F(Packs, StoredAndCompressedEntriesReadBack) {
    Bytes big = wordy(20000);
    write("data.zpf", build_pack({{"zvbin\\zvcfg.zbn", text("config")},
                                  {"bg\\sky.png", noise(3000, 1)},
                                  {"text\\story.txt", big, true},
                                  {"empty.txt", {}}})
                          .bytes);
    ASSERT_EQ(open(), 0);
    // Opening a folder that holds a regular pack marks the game as packed and routes lookups and
    // reads through the pack layer.
    EXPECT_TRUE(packed_game());
    EXPECT_TRUE(g_file_hooks.packed_game);
    EXPECT_FALSE(g_file_hooks.packs_appended);
    EXPECT_EQ(g_file_hooks.find_in_packs, &pack_find);
    EXPECT_EQ(g_file_hooks.read_pack_entry, &pack_read_entry);

    EXPECT_EQ(read("zvbin\\zvcfg.zbn"), "config");
    EXPECT_EQ(read("text\\story.txt"), std::string(big.begin(), big.end()));
    Bytes sky = noise(3000, 1);
    EXPECT_EQ(read("bg\\sky.png"), std::string(sky.begin(), sky.end()));
    EXPECT_EQ(read("empty.txt"), "");
    // Lookups need the normal form: capitals find nothing.
    EXPECT_EQ(read("ZVBIN\\ZVCFG.ZBN"), "<find 0>");
    EXPECT_EQ(read("bg/sky.png"), "<find 0>");
    EXPECT_EQ(read("missing.png"), "<find 0>");

    FileRequest req;
    ASSERT_EQ(find_file(&req, "bg\\sky.png", false), SRC_PACK);
    EXPECT_EQ(req.kind, FK_PNG);  // a pack hit always records the stored kind
    // Successful reads and failed lookups raise no error report.
    EXPECT_EQ(error_state().reports, 0);
}

// A .zpf file that is no pack is skipped, and named with what is wrong with it in the language of
// the engine's texts; the real packs beside it are read as usual.
TEST_F(Packs, NotAPackIsSkippedAndNamed) {
    write("notes.zpf", text("this is no pack at all"));
    write("empty.zpf", text(""));
    // A folder with a pack name produces no message: only the two files appear in the expected
    // log.
    fs::create_directories(root / "folder.zpf");
    write("data.zpf", build_pack({{"a.txt", text("a")}}).bytes);
    const struct {
        TextLanguage language;
        std::vector<std::string> expected;
    } cases[] = {
        {TextLanguage::Japanese,
         {"[.\\empty.zpf] はパックファイルではないため読み込みません。\n空のファイルです。",
          "[.\\notes.zpf] はパックファイルではないため読み込みません。\nパックファイルの署名がありません。"}},
        {TextLanguage::English,
         {"[.\\empty.zpf] is not a pack file and is not read.\nThe file is empty.",
          "[.\\notes.zpf] is not a pack file and is not read.\nIt has no pack signature."}},
    };
    for (const auto& c : cases) {
        choose_text_language(c.language);
        // The log is cleared on each pass, so the expected list is exactly this open's messages,
        // in order.
        platform::clear_message_log();
        ASSERT_EQ(open(), 0);
        EXPECT_EQ(read("a.txt"), "a");
        // Here the game does not count as packed, although data.zpf opens and a.txt reads.
        EXPECT_FALSE(packed_game());
        EXPECT_EQ(error_state().reports, 0);
        EXPECT_EQ(platform::message_log(), c.expected);
    }
}

TEST_F(Packs, Versions) {
    const struct {
        int32_t version;
        int result;
    } cases[] = {{233, -1}, {0, -1}, {-5, -1}, {234, 0}, {555, 0}};
    for (const auto& c : cases) {
        test::fresh_engine();
        write("data.zpf", build_pack({{"a.txt", text("a")}}, c.version).bytes);
        EXPECT_EQ(open(), c.result) << c.version;
        if (c.result != 0) {
            // A refused version reports 104120 and names the pack by its relative path. No find
            // hook is left installed.
            EXPECT_EQ(error_state().last_number, 104120u) << c.version;
            EXPECT_NE(error_state().last_text.find(".\\data.zpf"), std::string::npos) << error_state().last_text;
            EXPECT_EQ(g_file_hooks.find_in_packs, nullptr);
        } else {
            EXPECT_EQ(read("a.txt"), "a");
        }
        close_packs();
    }
}

TEST_F(Packs, UpdatePacksShadowInOrder) {
    write("data.zpf", build_pack({{"a.txt", text("base")}, {"b.txt", text("only base")}}).bytes);
    // update5 is found before update2 by the scan but registered after it.
    write("UPDATE5.zpf", build_pack({{"a.txt", text("five")}}).bytes);
    write("update2.zpf", build_pack({{"a.txt", text("two")}, {"c.txt", text("only two")}}).bytes);
    write("pac/more.zpf", build_pack({{"d.txt", text("pac")}}).bytes);
    ASSERT_EQ(open(), 0) << error_state().last_text;
    // a.txt comes from update5, the highest slot, ahead of update2 and data.zpf, whatever order
    // the scan found them in.
    EXPECT_EQ(read("a.txt"), "five");
    EXPECT_EQ(read("b.txt"), "only base");
    EXPECT_EQ(read("c.txt"), "only two");
    // A pack in the pac folder joins the search.
    EXPECT_EQ(read("d.txt"), "pac");
    EXPECT_EQ(error_state().reports, 0);
    // The ordered search and the scan over the whole table agree.
    for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
        FileRequest x, y;
        int rx = pack_find(&x, n), ry = pack_find_linear(&y, n);
        EXPECT_EQ(rx, ry) << n;
        // The two searches must agree on the entry, the pack and the attribute position, not just
        // on the result code.
        EXPECT_EQ(x.entry, y.entry) << n;
        EXPECT_EQ(x.pack, y.pack) << n;
        EXPECT_EQ(x.attribute_pos, y.attribute_pos) << n;
    }
}

TEST_F(Packs, UpdateSlotWithoutRegularPack) {
    write("update9.zpf", build_pack({{"a.txt", text("nine")}}).bytes);
    write("update1.zpf", build_pack({{"a.txt", text("one")}}).bytes);
    ASSERT_EQ(open(), 0);
    // Update packs open without a regular pack, and slot 9 beats slot 1.
    EXPECT_EQ(read("a.txt"), "nine");
}

TEST_F(Packs, SameNameInTwoRegularPacksIsRefused) {
    write("one.zpf", build_pack({{"bg\\same.png", text("1")}}).bytes);
    write("two.zpf", build_pack({{"bg\\same.png", text("2")}}).bytes);
    // A name found in two regular packs fails the whole open with 104150, naming the entry, and no
    // find hook is installed.
    EXPECT_EQ(open(), -1);
    EXPECT_EQ(error_state().last_number, 104150u);
    EXPECT_NE(error_state().last_text.find("[bg\\same.png]"), std::string::npos) << error_state().last_text;
    EXPECT_EQ(g_file_hooks.find_in_packs, nullptr);
}

TEST_F(Packs, DuplicateNamesCompareWithoutCase) {
    // Under one hash, names that differ only in ASCII case are the same entry.
    const uint32_t h = murmur2(std::string_view("bg\\same.png"));
    write("one.zpf", build_pack({{"bg\\same.png", text("1")}}).bytes);
    // Giving the second entry the lowercase name's hash puts both entries under one hash. Only
    // then does the case-blind name compare run and find the duplicate.
    write("two.zpf", build_pack({{"BG\\Same.png", text("2"), false, false, h}}).bytes);
    EXPECT_EQ(open(), -1);
    EXPECT_EQ(error_state().last_number, 104150u);
    EXPECT_NE(error_state().last_text.find("[BG\\Same.png]"), std::string::npos) << error_state().last_text;
}

TEST_F(Packs, SameNameTwiceInOneRegularPackIsRefused) {
    write("one.zpf", build_pack({{"a.txt", text("1")}, {"a.txt", text("2")}}).bytes);
    EXPECT_EQ(open(), -1);
    EXPECT_EQ(error_state().last_number, 104150u);
}

TEST_F(Packs, PacFolderOnlyOneLevelDeep) {
    // The folder is named PAC in capitals and is still scanned, but a pac folder inside it is not
    // scanned.
    write("PAC/found.zpf", build_pack({{"found.txt", text("yes")}}).bytes);
    write("PAC/pac/deeper.zpf", build_pack({{"deeper.txt", text("no")}}).bytes);
    write("other/elsewhere.zpf", build_pack({{"elsewhere.txt", text("no")}}).bytes);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(read("found.txt"), "yes");
    EXPECT_EQ(read("deeper.txt"), "<find 0>");
    EXPECT_EQ(read("elsewhere.txt"), "<find 0>");
}

TEST_F(Packs, PackPathsInMessagesAreLowerCase) {
    Built b = build_pack({{"a.bin", noise(100, 3)}});
    // Flipping the first stored byte breaks the checksum, and the entry has no repair record, so
    // the read fails with 104100.
    b.bytes[b.data_at[0]] ^= 0xFF;
    write("PAC/Data.ZPF", b.bytes);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(read("a.bin"), "<read -1>");
    EXPECT_EQ(error_state().last_number, 104100u);
    // The message gives the pack path in lower case with backslashes, even though the file is
    // PAC/Data.ZPF on disk.
    EXPECT_NE(error_state().last_text.find("PacFile = .\\pac\\data.zpf\nFile = a.bin"), std::string::npos)
        << error_state().last_text;
}

TEST_F(Packs, OneDamagedBlockIsRepairedTwoInAColumnAreNot) {
    // With 1024-byte blocks the data splits as four full blocks and one of 904 bytes.
    const Bytes plain = noise(5000, 9);  // five blocks, the last one short
    const std::string want(plain.begin(), plain.end());
    const struct {
        const char* what;
        std::vector<size_t> hits;  // offsets into the stored bytes
        bool repair;
        bool good;
    } cases[] = {
        {"undamaged", {}, true, true},
        {"one byte", {10}, true, true},
        {"a run in one block", {1030, 1031, 1500, 2047}, true, true},
        {"the short last block", {4999}, true, true},
        {"two blocks, same column", {10, 1024 + 10}, true, false},
        {"three blocks, same column", {7, 2048 + 7, 4096 + 7}, true, false},
        {"one byte, no record", {10}, false, false},
    };
    for (const auto& c : cases) {
        test::fresh_engine();
        Built b = build_pack({{"bg\\sky.png", plain, false, c.repair}});
        // XOR with 0x5A changes every byte it hits.
        for (size_t k : c.hits) b.bytes[b.data_at[0] + k] ^= 0x5A;
        write("data.zpf", b.bytes);
        ASSERT_EQ(open(), 0) << c.what;
        if (c.good) {
            EXPECT_EQ(read("bg\\sky.png"), want) << c.what;
            EXPECT_EQ(error_state().reports, 0) << c.what;
        } else {
            EXPECT_EQ(read("bg\\sky.png"), "<read -1>") << c.what;
            EXPECT_EQ(error_state().last_number, 104100u) << c.what;
            EXPECT_NE(error_state().last_text.find("File = bg\\sky.png"), std::string::npos) << c.what;
        }
        close_packs();
    }
}

TEST_F(Packs, DamagedCompressedEntryUnpacksOnTheSecondAttempt) {
    const Bytes plain = wordy(60000);
    Built b = build_pack({{"story.txt", plain, true, true}, {"bare.txt", plain, true, false}});
    // The compressed stream must span more than two 1024-byte blocks for damage in its middle to
    // test the repair.
    ASSERT_GT(b.stored[0], 2048u);
    // Damage the middle of each compressed stream; the first unpack must fail on it.
    for (int e = 0; e < 2; ++e) {
        size_t at = b.data_at[size_t(e)] + b.stored[size_t(e)] / 2;
        b.bytes[at] ^= 0xFF;
        b.bytes[at + 1] ^= 0x33;
        Bytes out(plain.size());
        uint32_t len = uint32_t(out.size());
        // zlib's -3 is a data error. This proves the damage breaks the first unpack, so a good
        // read of story.txt can only come from the repair record.
        ASSERT_EQ(zlib_uncompress(out.data(), &len, b.bytes.data() + b.data_at[size_t(e)], b.stored[size_t(e)]), -3);
    }
    write("data.zpf", b.bytes);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(read("story.txt"), std::string(plain.begin(), plain.end()));
    EXPECT_EQ(error_state().reports, 0);
    // bare.txt has the same damage but no record, so it cannot be read.
    EXPECT_EQ(read("bare.txt"), "<read -1>");
    EXPECT_EQ(error_state().last_number, 104100u);
}

TEST_F(Packs, AppendedPacksWinOverLooseFiles) {
    // A stand-in executable: some bytes, the trailer, then the pack.
    Bytes exe = noise(3000, 5);
    // T is where the trailer begins: after the executable's own bytes and before the pack.
    const uint32_t T = uint32_t(exe.size());
    Bytes pack = build_pack({{"bg\\sky.png", text("packed")}, {"zvbin\\zve.zbn", text("messages")}}).bytes;
    ByteWriter trailer;
    // The trailer is the magic, its own size and a zero word.
    trailer.bytes(PACK_TRAILER_MAGIC, 4);
    trailer.u32(uint32_t(PACK_TRAILER_SIZE));
    trailer.u32(0);
    exe.insert(exe.end(), trailer.buffer().begin(), trailer.buffer().end());
    exe.insert(exe.end(), pack.begin(), pack.end());
    write("engine.bin", exe);
    // Loose files and a folder pack that must not be looked at.
    write("bg/sky.png", text("loose"));
    write("data.zpf", build_pack({{"other.txt", text("folder pack")}}).bytes);
    host_setup().exe_path = (root / "engine.bin").string();
    // Both loose-first settings are on, yet the appended pack still supplies bg\sky.png.
    g_config.loose_first_dev = 1;
    g_config.loose_first_packed = 1;

    // Appended packs are read from T + PACK_TRAILER_SIZE, the first byte after the trailer.
    ASSERT_EQ(open_packs(root.string() + "/", true, uint64_t(T) + PACK_TRAILER_SIZE), 0);
    EXPECT_TRUE(packed_game());
    EXPECT_TRUE(g_file_hooks.packs_appended);
    FileRequest req;
    ASSERT_EQ(find_file(&req, "bg\\sky.png", true), SRC_PACK);
    ASSERT_EQ(load_file(&req, "bg\\sky.png", true, false), 0);
    EXPECT_EQ(std::string(req.data.begin(), req.data.end()), "packed");
    EXPECT_EQ(read("zvbin\\zve.zbn"), "messages");
    EXPECT_EQ(read("other.txt"), "<find 0>");  // no folder is scanned
}

TEST_F(Packs, PackThatVanishesAfterStartUp) {
    write("data.zpf", build_pack({{"a.txt", text("a")}}).bytes);
    ASSERT_EQ(open(), 0);
    FileRequest req;
    ASSERT_EQ(pack_find(&req, "a.txt"), 1);
    fs::remove(root / "data.zpf");
    FileRequest again;
    // Once the file is gone, a name the table holds gives -2, and find_file passes that code
    // through.
    EXPECT_EQ(pack_find(&again, "a.txt"), -2);
    EXPECT_EQ(find_file(&again, "a.txt", false), -2);
    EXPECT_EQ(pack_find(&again, "b.txt"), 0);  // no candidate, nothing to open
    // The request found before the removal now fails with 901040 and delivers no bytes.
    EXPECT_EQ(pack_read_entry(&req), -1);
    EXPECT_EQ(error_state().last_number, 901040u);
    EXPECT_TRUE(req.data.empty());
}

TEST_F(Packs, HashCollisionsAreResolvedByName) {
    // Three entries stored under the hash of "b.txt": only the name decides.
    const uint32_t hb = murmur2(std::string_view("b.txt"));
    // a.txt and c.txt are stored under b.txt's hash, so b.txt has three candidates and only its
    // name picks the right entry.
    write("data.zpf", build_pack({{"a.txt", text("A"), false, false, hb},
                                  {"b.txt", text("B")},
                                  {"c.txt", text("C"), false, false, hb},
                                  {"d.txt", text("D")}})
                          .bytes);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(read("b.txt"), "B");
    EXPECT_EQ(read("d.txt"), "D");
    EXPECT_EQ(read("a.txt"), "<find 0>");  // its own hash leads nowhere
    for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt", "x"}) {
        FileRequest x, y;
        EXPECT_EQ(pack_find(&x, n), pack_find_linear(&y, n)) << n;
        EXPECT_EQ(x.entry, y.entry) << n;
    }
}

TEST_F(Packs, PackAndEntryLimits) {
    // 100 packs are accepted, a 101st is refused.
    for (int i = 0; i < 100; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%03d.zpf", i);
        // The files are p000.zpf to p099.zpf, each with one entry named after its pack.
        write(name, build_pack({{std::string(name) + ".txt", text("x")}}).bytes);
    }
    ASSERT_EQ(open(), 0) << error_state().last_text;
    EXPECT_EQ(read("p099.zpf.txt"), "x");
    close_packs();
    // A 101st pack fails the open with 104130, and the message gives the limit of 100.
    write("p100.zpf", build_pack({{"extra.txt", text("x")}}).bytes);
    EXPECT_EQ(open(), -1);
    EXPECT_EQ(error_state().last_number, 104130u);
    EXPECT_NE(error_state().last_text.find("100"), std::string::npos);
}

TEST_F(Packs, TwoHundredThousandEntries) {
    // One stored byte shared by every entry keeps the pack small.
    auto big_pack = [](uint32_t count, const char* prefix) {
        ByteWriter index;
        size_t index_size = 0;
        std::vector<std::string> names(count);
        for (uint32_t i = 0; i < count; ++i) {
            char n[32];
            std::snprintf(n, sizeof n, "%s%06u.txt", prefix, i);
            names[i] = n;
            index_size += pack_index_entry_size(names[i].size());
        }
        const uint8_t one = 'z';
        PackAttributes a;
        // Every entry points at the single byte just after the index and has kind 0, so the file
        // stays small however many entries it holds.
        a.unpacked = a.stored = 1;
        a.offset = PACK_INDEX_START + index_size;
        a.checksum = murmur2(&one, 1);
        for (const std::string& n : names) write_pack_index_entry(index, n, 0, a);
        ByteWriter w;
        PackHeader h;
        h.count = count;
        h.index_size = uint32_t(index_size);
        write_pack_header(w, h);
        w.bytes(index.buffer().data(), index.size());
        w.u8(one);
        w.u32(0);
        return w.buffer();
    };
    write("big.zpf", big_pack(PACK_MAX_ENTRIES, "f"));
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(read("f000000.txt"), "z");
    // f199999 is found and f200000 is not, which shows the pack holds exactly PACK_MAX_ENTRIES =
    // 200000 entries.
    EXPECT_EQ(read("f199999.txt"), "z");
    EXPECT_EQ(read("f200000.txt"), "<find 0>");
    for (const char* n : {"f123456.txt", "f000001.txt", "g000001.txt"}) {
        FileRequest x, y;
        EXPECT_EQ(pack_find(&x, n), pack_find_linear(&y, n)) << n;
        EXPECT_EQ(x.entry, y.entry) << n;
    }
    close_packs();
    // big.zpf is still in the folder, so this pack's one entry puts the total one over the limit.
    // The open fails with 104140, and the message gives 200000.
    write("small.zpf", big_pack(1, "s"));
    EXPECT_EQ(open(), -1);
    EXPECT_EQ(error_state().last_number, 104140u);
    EXPECT_NE(error_state().last_text.find("200000"), std::string::npos);
}

// Indexes and attributes that lie: the build or the read must fail with a clear error and never
// read outside the file (the ci preset runs this under AddressSanitizer).
TEST_F(Packs, HostileIndexes) {
    const Bytes plain = noise(3000, 11);
    const Bytes words = wordy(8000);
    struct Case {
        const char* what;
        std::function<void(Built&)> bend;
        int open_result;      // open_packs
        uint32_t open_error;  // error number after the open (0: none; a box is not numbered)
        bool survey_box;      // the "could not examine the pack" box
        uint32_t read_error;  // error number after reading "b.bin" (0: reads fine)
    };
    // Header positions: the entry count is at byte 8 and the index size at byte 12.
    const size_t count_at = 8, index_size_at = 12;
    const std::vector<Case> cases = {
        {"as built", [](Built&) {}, 0, 0, false, 0},
        {"index size past the end of the file",
         [&](Built& b) { put32(b.bytes, index_size_at, uint32_t(b.bytes.size())); }, -1, 0, true, 0},
        {"index size 0xFFFFFFFF", [&](Built& b) { put32(b.bytes, index_size_at, 0xFFFFFFFFu); }, -1, 0, true, 0},
        {"one entry more than the index holds", [&](Built& b) { put32(b.bytes, count_at, 4); }, -1, 0, true, 0},
        {"far more entries than the index can hold", [&](Built& b) { put32(b.bytes, count_at, 1000); }, -1, 0, true, 0},
        {"entry count beyond every limit", [&](Built& b) { put32(b.bytes, count_at, 0xFFFFFFFFu); }, -1, 104140, false,
         0},
        {"name length past the index", [&](Built& b) { b.bytes[PACK_INDEX_START + 4] = pack_encode_length(255); }, -1,
         0, true, 0},
        {"index ends inside an entry's attributes",
         [&](Built& b) {
             // Shrink the index so the last entry's name fits but its attributes do not.
             put32(b.bytes, index_size_at, uint32_t(b.attr_at[2] - PACK_INDEX_START + 5));
         },
         -1, 0, true, 0},
        {"header cut short", [&](Built& b) { b.bytes.resize(10); }, -1, 0, true, 0},
        {"data offset past the end of the file",
         [&](Built& b) { put64(b.bytes, b.attr_at[1] + 9, uint64_t(b.bytes.size()) + 1); }, 0, 0, false, 104100},
        {"data offset near 2^64", [&](Built& b) { put64(b.bytes, b.attr_at[1] + 9, ~uint64_t(0) - 2); }, 0, 0, false,
         104100},
        {"stored size past the end of the file",
         [&](Built& b) {
             // +1 is the unpacked size and +5 the stored size. Both are set to about 2 GiB, far
             // beyond the file.
             put32(b.bytes, b.attr_at[1] + 1, 0x7FFFFFF0u);
             put32(b.bytes, b.attr_at[1] + 5, 0x7FFFFFF0u);
         },
         0, 0, false, 104100},
        {"stored entry whose sizes differ", [&](Built& b) { put32(b.bytes, b.attr_at[1] + 1, 5); }, 0, 0, false,
         104100},
        {"unknown storage method", [&](Built& b) { b.bytes[b.attr_at[1]] = 7; }, 0, 0, false, 901040},
        {"repair record with the wrong block count",
         [&](Built& b) {
             // The repair record begins right after the stored bytes: parity length at +0 and
             // block count at +4.
             size_t rec = b.data_at[1] + b.stored[1];
             put32(b.bytes, rec + 4, 1000000);
             // Flipping a data byte fails the checksum, so the read has to use the bent record.
             b.bytes[b.data_at[1]] ^= 1;
         },
         0, 0, false, 104100},
        {"repair record with a huge parity length",
         [&](Built& b) {
             size_t rec = b.data_at[1] + b.stored[1];
             put32(b.bytes, rec, 0xFFFFFFF0u);
             b.bytes[b.data_at[1]] ^= 1;
         },
         0, 0, false, 104100},
        {"repair record with a short parity",
         [&](Built& b) {
             size_t rec = b.data_at[1] + b.stored[1];
             put32(b.bytes, rec, 16);
             b.bytes[b.data_at[1]] ^= 1;
         },
         0, 0, false, 104100},
        {"repair record cut off by the end of the file",
         [&](Built& b) {
             // The file now ends 100 bytes into b.bin's repair record, which also drops the third
             // entry's data.
             b.bytes.resize(b.data_at[1] + b.stored[1] + 100);
             b.bytes[b.data_at[1]] ^= 1;
         },
         0, 0, false, 104100},
    };
    for (const Case& c : cases) {
        test::fresh_engine();
        // b.bin sits between two good neighbours. The third entry's long name gives the
        // index-shrinking case a last entry whose name can fit while its attributes do not.
        Built b = build_pack({{"a.txt", text("first")},
                              {"b.bin", plain, false, true},
                              {"text\\chapter_three_long_name.txt", words, true}});
        c.bend(b);
        write("data.zpf", b.bytes);
        EXPECT_EQ(open(), c.open_result) << c.what;
        EXPECT_EQ(error_state().last_number, c.open_error) << c.what;
        // The box is found by its Japanese text in the message log.
        EXPECT_EQ(log_has("パックファイルの調査に失敗しました。"), c.survey_box) << c.what;
        if (c.open_result == 0) {
            std::string got = read("b.bin");
            if (c.read_error == 0) {
                EXPECT_EQ(got, std::string(plain.begin(), plain.end())) << c.what;
            } else {
                EXPECT_EQ(got, "<read -1>") << c.what;
                EXPECT_EQ(error_state().last_number, c.read_error) << c.what;
            }
            // The neighbours are untouched by the lie.
            EXPECT_EQ(read("a.txt"), "first") << c.what;
        }
        close_packs();
    }
}

TEST_F(Packs, CompressedSizesThatLie) {
    const Bytes words = wordy(8000);
    const std::string want(words.begin(), words.end());
    struct Case {
        const char* what;
        uint32_t unpacked;  // 0: as built
        uint32_t error;
    };
    // A size below the real one gives 900040. A size above it, even an impossible one, gives
    // 104100.
    const Case cases[] = {
        {"as built", 0, 0},
        {"unpacked size too small", 100, 900040},
        {"unpacked size too large", 9000, 104100},
        {"unpacked size no stream of this size can give", 0xFFFFFFF0u, 104100},
    };
    for (const Case& c : cases) {
        test::fresh_engine();
        Built b = build_pack({{"c.txt", words, true, true}});
        // +1 in the attribute block is the unpacked size, the only field these cases change.
        if (c.unpacked) put32(b.bytes, b.attr_at[0] + 1, c.unpacked);
        write("data.zpf", b.bytes);
        ASSERT_EQ(open(), 0) << c.what;
        std::string got = read("c.txt");
        if (c.error == 0) {
            EXPECT_EQ(got, want) << c.what;
            EXPECT_EQ(error_state().reports, 0) << c.what;
        } else {
            EXPECT_EQ(got, "<read -1>") << c.what;
            EXPECT_EQ(error_state().last_number, c.error) << c.what;
        }
        close_packs();
    }
}

TEST_F(Packs, MissingUnpackerIsReported) {
    write("data.zpf", build_pack({{"c.txt", wordy(5000), true}}).bytes);
    ASSERT_EQ(open(), 0);
    // Removing the unpacker after a successful open makes a compressed read fail with 104010,
    // naming the entry.
    free_companions();
    EXPECT_EQ(read("c.txt"), "<read -1>");
    EXPECT_EQ(error_state().last_number, 104010u);
    EXPECT_NE(error_state().last_text.find("c.txt"), std::string::npos);
}

TEST_F(Packs, FormatConstants) {
    // The length permutation is a permutation, and encode/decode are inverse for every length.
    std::vector<int> seen(256, 0);
    // Every value from 0 to 255 must occur exactly once in the table.
    for (uint8_t v : PACK_LENGTH_PERMUTATION) seen[v]++;
    for (int n : seen) EXPECT_EQ(n, 1);
    int moved = 0;
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(pack_decode_length(pack_encode_length(uint8_t(i))), i);
        // Counts the lengths that the table moves, so an identity table would fail the check
        // below.
        moved += PACK_LENGTH_PERMUTATION[size_t(i)] != i;
    }
    EXPECT_GT(moved, 0);
    // Names scramble and unscramble back; the stored bytes are not the plain ones.
    std::string name = "zvbin\\zvcfg.zbn";
    std::string s = pack_scramble_name(name);
    EXPECT_NE(s, name);
    EXPECT_EQ(pack_unscramble_name(reinterpret_cast<const uint8_t*>(s.data()), s.size()), name);
    // The extension is matched regardless of case. ".jpeg" and a bare "png" with no dot get kind
    // 0.
    const std::pair<const char*, uint8_t> kinds[] = {
        {"a.bmp", 1}, {"a.PNG", 2}, {"a.jpg", 3},   {"a.gif", 4}, {"a.wav", 5}, {"a.ogg", 6},  {"a.psd", 7},
        {"a.zcg", 8}, {"a.psb", 9}, {"a.webp", 10}, {"a.txt", 0}, {"png", 0},   {"a.jpeg", 0},
    };
    for (auto [n, k] : kinds) EXPECT_EQ(pack_kind_of_name(n), k) << n;
    // Only one digit from 1 to 9 counts as a slot. A path prefix and capitals are allowed, but
    // update0, update10, a prefix before "update" and a longer extension are rejected.
    const std::pair<const char*, int> updates[] = {
        {"update1.zpf", 1},  {".\\pac\\UPDATE9.ZPF", 9}, {"update0.zpf", 0},
        {"update10.zpf", 0}, {"myupdate1.zpf", 0},       {"update1.zpfx", 0},
    };
    for (auto [n, slot] : updates) {
        int s2 = 0;
        EXPECT_EQ(pack_is_update_name(n, &s2), slot != 0) << n;
        if (slot) {
            EXPECT_EQ(s2, slot) << n;
        }
    }
}

}  // namespace
}  // namespace zv
