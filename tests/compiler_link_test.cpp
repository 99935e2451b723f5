// The compiler link's pieces on their own: the walk over the second block's entries (good and
// damaged blocks), the source folder rule, and the shared-memory blocks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/shared_memory.h"
#include "storage/compiler_link.h"
#include "test_support.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// Blocks are written out by hand: a little-endian length is four bytes.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// The name or data of an entry exactly as it sits in a block: the raw bytes with no terminating
// zero, since each is preceded by its length.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Joins the parts in the order given, so a block reads left to right as the walk meets it.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One run of parse_link_entries: the block bytes, the entry count handed in, whether the walk must
// succeed, and the entries it must leave behind (none when it fails).
struct Walk {
    const char* name;
    Bytes block;
    uint32_t count;
    bool ok;
    std::vector<std::pair<std::string, std::string>> entries;  // expected names and data
};

TEST(CompilerLinkEntries, WalkOverGoodAndDamagedBlocks) {
    // Each entry is a little-endian name length, the name, a data length and the data; here 15 is
    // the length of zvbin\zvcfg.zbn, so this entry takes 4 + 15 + 4 + 3 = 26 bytes.
    const Bytes cfg = cat({le32(15), text("zvbin\\zvcfg.zbn"), le32(3), text("abc")});
    // 13 and 12 are the byte lengths of zvcompile.err and main.zvs:3: (with its trailing space).
    const Bytes err = cat({le32(13), text("zvcompile.err"), le32(12), text("main.zvs:3: ")});
    // The count decides how far the walk goes, not the block size: a count below the entries
    // present stops early and bytes after it are ignored, while a count past them fails. A zeroed
    // block fails with count 2 because its first name length is 0, the empty-name case. The near-4
    // GB lengths fail: a 32-bit sum such as 4 + 0xFFFFFFFC wraps to 0, so the bound check must
    // hold without wrapping.
    const Walk cases[] = {
        {"two entries", cat({cfg, err}), 2, true, {{"zvbin\\zvcfg.zbn", "abc"}, {"zvcompile.err", "main.zvs:3: "}}},
        {"padding after the last entry", cat({cfg, Bytes(9, 0)}), 1, true, {{"zvbin\\zvcfg.zbn", "abc"}}},
        {"no entries in a 16-byte block", Bytes(16, 0), 0, true, {}},
        {"fewer counted than present", cat({cfg, err}), 1, true, {{"zvbin\\zvcfg.zbn", "abc"}}},
        {"empty data", cat({le32(1), text("a"), le32(0)}), 1, true, {{"a", ""}}},
        {"data up to the last byte", cat({le32(1), text("a"), le32(2), text("xy")}), 1, true, {{"a", "xy"}}},
        {"count past the entries", cat({cfg, err}), 3, false, {}},
        {"count of a zeroed block", Bytes(64, 0), 2, false, {}},
        {"name length past the end", cat({le32(16), text("zvbin\\zvcfg.zbn")}), 1, false, {}},
        {"data length past the end", cat({le32(1), text("a"), le32(3), text("xy")}), 1, false, {}},
        {"data length near 4 GB", cat({le32(1), text("a"), le32(0xFFFFFFFF), text("xy")}), 1, false, {}},
        {"name length near 4 GB", cat({le32(0xFFFFFFFC), text("abcd")}), 1, false, {}},
        {"block ends inside a length", cat({le32(1), text("a"), Bytes{3, 0}}), 1, false, {}},
        {"block ends before the data length", cat({le32(1), text("a")}), 1, false, {}},
        {"empty block with a count", Bytes{}, 1, false, {}},
        {"empty name", cat({le32(0), le32(1), text("x")}), 1, false, {}},
    };
    for (const Walk& c : cases) {
        SCOPED_TRACE(c.name);
        // Out starts with a stale entry; the size check afterwards proves parse_link_entries
        // clears it, and leaves it empty when the walk fails.
        std::vector<MemoryFile> out = {{"left over", {1}}};
        EXPECT_EQ(parse_link_entries(c.block.data(), c.block.size(), c.count, &out), c.ok);
        ASSERT_EQ(out.size(), c.entries.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].name, c.entries[i].first);
            EXPECT_EQ(std::string(out[i].data.begin(), out[i].data.end()), c.entries[i].second);
        }
    }
}

// One folder layout for script_sources: what to create and the source list expected back.
struct Layout {
    const char* name;
    std::vector<std::string> files;    // created, relative to the game folder
    std::vector<std::string> folders;  // created empty
    std::vector<std::string> sources;  // expected, in order
};

// Expected order: the .zvs files directly in the game folder sorted by name, then those directly
// in scripts/ sorted by name. The extension and the scripts folder match in any letter case, a
// deeper folder is not searched, and a directory ending in .zvs is skipped.
TEST(CompilerLinkSources, TheGameFolderThenScriptsEachSortedByName) {
    const Layout cases[] = {
        {"none", {"zvcfg.dat", "notes.txt"}, {}, {}},
        {"folder sorted", {"b.zvs", "a.zvs", "main.zvs"}, {}, {"a.zvs", "b.zvs", "main.zvs"}},
        {"folder before scripts/",
         {"z.zvs", "scripts/a.zvs", "scripts/m.zvs"},
         {},
         {"z.zvs", "scripts/a.zvs", "scripts/m.zvs"}},
        {"any letter case", {"Intro.ZVS", "Scripts/End.Zvs"}, {}, {"Intro.ZVS", "Scripts/End.Zvs"}},
        {"deeper folders and other names left out",
         {"scripts/deep/x.zvs", "other/y.zvs", "main.zvs.bak", ".zvs", "a.zvsx"},
         {},
         {}},
        {"a folder named like a source is no source", {"main.zvs"}, {"dir.zvs"}, {"main.zvs"}},
    };
    // The process id keeps parallel runs apart; each case removes and rebuilds the folder so no
    // file of an earlier case is seen.
    const fs::path root = fs::path(::testing::TempDir()) / ("link_sources_" + std::to_string(getpid()));
    for (const Layout& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root);
        for (const std::string& f : c.folders) fs::create_directories(root / f);
        for (const std::string& f : c.files) {
            fs::create_directories((root / f).parent_path());
            ASSERT_TRUE(test::write_file(root / f, "x"));
        }
        // The folder is passed with a trailing slash, and the returned paths are relative to it,
        // written with '/'.
        EXPECT_EQ(script_sources(root.string() + "/"), c.sources);
    }
    fs::remove_all(root);
}

TEST(CompilerLinkBlocks, NamesCarryTheEngineSuffix) {
    // A block name is the base name, a dot, and the engine's suffix.
    EXPECT_EQ(platform::compiler_block_name(platform::COMPILER_BLOCK_NAME, "4242"), "ZEVRINCompilerFileMapObject.4242");
    EXPECT_EQ(platform::compiler_block_name(platform::COMPILER_BLOCK_NAME2, "7"), "ZEVRINCompilerFileMapObject2.7");
    // An empty suffix gives the base name with no dot.
    EXPECT_EQ(platform::compiler_block_name(platform::COMPILER_BLOCK_NAME, ""), "ZEVRINCompilerFileMapObject");
    // Anything but digits would reach into other names: the base name is used instead.
    EXPECT_EQ(platform::compiler_block_name(platform::COMPILER_BLOCK_NAME, "../x"), "ZEVRINCompilerFileMapObject");
    // A 21-digit suffix is refused as well, so digit suffixes have a length limit below 21
    // characters.
    EXPECT_EQ(platform::compiler_block_name(platform::COMPILER_BLOCK_NAME, "123456789012345678901"),
              "ZEVRINCompilerFileMapObject");
}

TEST(CompilerLinkBlocks, CreateOpenFieldsAndRemoval) {
    // The process id keeps the name apart from other runs; the block shows up as a file under
    // /dev/shm, which lets the test check its removal.
    const std::string name = "zevrin_link_test." + std::to_string(getpid());
    const fs::path file = fs::path("/dev/shm") / name;
    {
        platform::SharedMemory made;
        ASSERT_TRUE(made.create(name, 1024));
        EXPECT_EQ(made.size(), 1024u);
        // A newly created block reads as zeros from its first byte to its last.
        EXPECT_EQ(made.data()[0], 0);
        EXPECT_EQ(made.data()[1023], 0);
        EXPECT_TRUE(made.store_u32(128, 555));
        uint32_t v = 0;
        // 1022 + 4 = 1026 bytes, past the 1024-byte block.
        EXPECT_FALSE(made.store_u32(1022, 1));  // would end past the block
        EXPECT_FALSE(made.store_u32(6, 1));     // not aligned
        EXPECT_FALSE(made.load_u32(1024, &v));

        platform::SharedMemory seen;
        // Open takes a least and a greatest size: a 1024-byte block fails a minimum of 2048 and a
        // maximum of 512, and passes 1024 to 1024.
        EXPECT_FALSE(seen.open(name, 2048, 4096));  // smaller than asked
        EXPECT_FALSE(seen.open(name, 16, 512));     // larger than allowed
        ASSERT_TRUE(seen.open(name, 1024, 1024));
        ASSERT_TRUE(seen.load_u32(128, &v));
        EXPECT_EQ(v, 555u);
        seen.close();
        EXPECT_TRUE(fs::exists(file));  // an opener leaves the block in place

        // A second create under the same name replaces a leftover block with a zeroed one.
        platform::SharedMemory again;
        // Created at 64 bytes while the 1024-byte block still exists under the same name; the 555
        // stored earlier is gone.
        ASSERT_TRUE(again.create(name, 64));
        EXPECT_EQ(again.size(), 64u);
        ASSERT_TRUE(again.load_u32(0, &v));
        EXPECT_EQ(v, 0u);
    }
    EXPECT_FALSE(fs::exists(file));  // the creator removed it
    platform::SharedMemory none;
    // Opening by name fails once the creator has gone and the block with it.
    EXPECT_FALSE(none.open(name, 1, 1024));
    // Empty names and names with a slash are refused before any block is made.
    for (const char* bad : {"", "a/b"}) EXPECT_FALSE(none.create(bad, 16)) << bad;
    // A 201-character name is too long to create.
    EXPECT_FALSE(none.create(std::string(201, 'x'), 16));
    // A block of zero bytes is refused.
    EXPECT_FALSE(none.create(name, 0));
    // None of the failed calls left the object open.
    EXPECT_FALSE(none.is_open());
}

}  // namespace
}  // namespace zv
