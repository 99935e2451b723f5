// The font list against the fonts installed on the test machine (the IPA gothic and mincho faces
// among them): order, flags, the mapping of the usual Japanese face names onto installed faces,
// the exact lookup and the start-up choice.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/fonts.h"
#include "platform/codepage.h"

namespace zv {
namespace {

// Lookups compare the CP932 bytes held in `FontEntry::name`, so every literal name goes through
// this converter first, while `name_utf8` keeps the readable form used in messages and in the
// name-kind checks below.
std::string sj(std::string_view utf8) { return platform::utf8_to_cp932(utf8); }

// The list is built once and shared by the tests that only read it; the determinism test calls
// `build_font_list` itself so that it gets two independent builds.
const FontList& fonts() {
    static const FontList list = build_font_list();
    return list;
}

// The installed entry an index stands for (aliases followed once).
const FontEntry& installed_entry(const FontList& list, int i) {
    // `alias_of` is -1 for installed faces. For an alias it is an index below `installed` (the
    // resolve test checks it equals `gothic` or `mincho`), so following it once always reaches an
    // installed face.
    const FontEntry& e = list.entries[size_t(i)];
    return e.alias_of >= 0 ? list.entries[size_t(e.alias_of)] : e;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }
// These match on the UTF-8 name, so both the Latin and the Japanese spellings of a face count.
bool is_gothic_name(std::string_view n) { return contains(n, "Gothic") || contains(n, "ゴシック"); }
bool is_mincho_name(std::string_view n) { return contains(n, "Mincho") || contains(n, "明朝"); }

TEST(FontsList, InstalledFacesAreSortedNamedAndDescribed) {
    const FontList& list = fonts();
    ASSERT_GT(list.installed, 0);
    ASSERT_LE(size_t(list.installed), list.entries.size());
    for (int i = 0; i < list.installed; ++i) {
        const FontEntry& e = list.entries[size_t(i)];
        SCOPED_TRACE(e.name_utf8);
        if (i > 0) {
            // `std::string` compares bytes, so the required order is byte order of the UTF-8
            // names, and a strict less-than also rejects two equal names.
            EXPECT_LT(list.entries[size_t(i - 1)].name_utf8, e.name_utf8);  // sorted, no repeats
        }
        EXPECT_EQ(e.name, sj(e.name_utf8));
        EXPECT_EQ(e.alias_of, -1);
        EXPECT_TRUE(std::filesystem::is_regular_file(e.file));
        EXPECT_LE(e.japanese, 1);
        EXPECT_LE(e.proportional, 1);
    }
    // Both names of a face get an entry with the same face; dual-width faces are not proportional.
    struct Known {
        const char* name;
        const char* other_name;
        uint8_t japanese, proportional;
    };
    // Each face appears under its Latin and Japanese names. The last two columns are the expected
    // flag values, with P marking the proportional variant.
    const Known known[] = {
        {"IPAGothic", "IPAゴシック", 0, 0},
        {"IPAPGothic", "IPA Pゴシック", 0, 1},
        {"IPAMincho", "IPA明朝", 0, 0},
        {"IPAPMincho", "IPA P明朝", 0, 1},
    };
    for (const Known& k : known) {
        SCOPED_TRACE(k.name);
        const int a = find_font(list, sj(k.name));
        const int b = find_font(list, sj(k.other_name));
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        // Both names must land in the installed range, so neither may be served by an alias entry.
        EXPECT_LT(a, list.installed);
        EXPECT_LT(b, list.installed);
        for (int i : {a, b}) {
            EXPECT_EQ(list.entries[size_t(i)].japanese, k.japanese);
            EXPECT_EQ(list.entries[size_t(i)].proportional, k.proportional);
        }
        // Same file and same `face_index` means both names point at one face, even when the file
        // holds several faces.
        EXPECT_EQ(list.entries[size_t(a)].file, list.entries[size_t(b)].file);
        EXPECT_EQ(list.entries[size_t(a)].face_index, list.entries[size_t(b)].face_index);
    }
    // A Latin-only face, when installed, is not Japanese; a monospaced one is not proportional.
    if (const int mono = find_font(list, "DejaVu Sans Mono"); mono >= 0) {
        EXPECT_EQ(list.entries[size_t(mono)].japanese, 1);
        EXPECT_EQ(list.entries[size_t(mono)].proportional, 0);
    }
}

// Two builds must agree field by field, so an index taken from one build names the same face in
// another.
TEST(FontsList, BuildingTwiceGivesTheSameList) {
    const FontList a = build_font_list();
    const FontList b = build_font_list();
    EXPECT_EQ(a.installed, b.installed);
    EXPECT_EQ(a.gothic, b.gothic);
    EXPECT_EQ(a.mincho, b.mincho);
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (size_t i = 0; i < a.entries.size(); ++i) {
        const FontEntry& x = a.entries[i];
        const FontEntry& y = b.entries[i];
        SCOPED_TRACE(x.name_utf8);
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.name_utf8, y.name_utf8);
        EXPECT_EQ(x.japanese, y.japanese);
        EXPECT_EQ(x.proportional, y.proportional);
        EXPECT_EQ(x.file, y.file);
        EXPECT_EQ(x.face_index, y.face_index);
        EXPECT_EQ(x.alias_of, y.alias_of);
    }
}

TEST(FontsResolve, MissingNamesMapToAJapaneseFaceOfTheSameKind) {
    const FontList& list = fonts();
    ASSERT_GE(list.gothic, 0);
    ASSERT_GE(list.mincho, 0);
    // `gothic` and `mincho` must index installed faces, never aliases.
    EXPECT_LT(list.gothic, list.installed);
    EXPECT_LT(list.mincho, list.installed);
    struct Case {
        const char* name;
        bool mincho;
        bool well_known;  // has an alias entry
    };
    // Names with `well_known` set get their own alias entry, and `resolve_font` returns that
    // entry. The rest have no exact entry but still resolve by kind. For example, "Noto Serif
    // Missing" must give a mincho face, while "Missing Sans Serif" and the hintless "No Such Face"
    // must give a gothic one.
    const Case cases[] = {
        {"ＭＳ ゴシック", false, true},
        {"標準ゴシック", false, true},
        {"ＭＳ Ｐゴシック", false, true},
        {"ＭＳ 明朝", true, true},
        {"標準明朝", true, true},
        {"HGゴシックE", false, false},
        {"Osaka Gothic", false, false},
        {"HG明朝B", true, false},
        {"Some Mincho Pro", true, false},
        {"Noto Serif Missing", true, false},
        {"Missing Sans Serif", false, false},
        {"No Such Face", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int i = resolve_font(list, sj(c.name));
        ASSERT_GE(i, 0);
        // This follows the alias so that the kind checks apply to the real face, whichever index
        // `resolve_font` returned.
        const FontEntry& face = installed_entry(list, i);
        EXPECT_EQ(face.japanese, 0);
        // Each kind is checked both ways, so a face whose name carries both words fails.
        if (c.mincho) {
            EXPECT_TRUE(is_mincho_name(face.name_utf8)) << face.name_utf8;
            EXPECT_FALSE(is_gothic_name(face.name_utf8)) << face.name_utf8;
        } else {
            EXPECT_TRUE(is_gothic_name(face.name_utf8)) << face.name_utf8;
            EXPECT_FALSE(is_mincho_name(face.name_utf8)) << face.name_utf8;
        }
        const int exact = find_font(list, sj(c.name));
        if (!c.well_known) {
            EXPECT_EQ(exact, -1);
            continue;
        }
        // The alias entry: after the installed ones, carrying the name and the mapped face.
        ASSERT_GE(exact, list.installed);
        EXPECT_EQ(exact, i);
        const FontEntry& alias = list.entries[size_t(exact)];
        EXPECT_EQ(alias.name_utf8, c.name);
        EXPECT_EQ(alias.alias_of, c.mincho ? list.mincho : list.gothic);
        EXPECT_EQ(alias.file, face.file);
        EXPECT_EQ(alias.face_index, face.face_index);
        EXPECT_EQ(alias.japanese, face.japanese);
        EXPECT_EQ(alias.proportional, face.proportional);
    }
    // The aliases keep their fixed order at the end of the list.
    int prev = find_font(list, sj("ＭＳ ゴシック"));
    EXPECT_EQ(prev, list.installed);
    for (const char* n : {"標準ゴシック", "ＭＳ Ｐゴシック", "ＭＳ 明朝", "標準明朝"}) {
        const int next = find_font(list, sj(n));
        EXPECT_EQ(next, prev + 1) << n;
        prev = next;
    }
    EXPECT_EQ(size_t(prev + 1), list.entries.size());
}

TEST(FontsLookup, NamesIgnoreAsciiCaseOnly) {
    const FontList& list = fonts();
    EXPECT_EQ(find_font(list, ""), -1);
    EXPECT_EQ(find_font(list, "No Such Face"), -1);
    EXPECT_EQ(find_font(list, sj("IPAgothic")), find_font(list, sj("IPAGothic")));  // as every name scripts give
    EXPECT_GE(find_font(list, sj("ipagothic")), 0);
    EXPECT_EQ(find_font(list, sj("IPAGothic ")), -1);      // so does a trailing space
    // U+3000 is not the ASCII space used in the well-known name, so this must not match.
    EXPECT_EQ(find_font(list, sj("ＭＳ　ゴシック")), -1);  // full-width space: not the well-known name
    // Every entry, alias or not, must be found at its own index, which also means no two entries
    // share a name up to ASCII case.
    for (size_t i = 0; i < list.entries.size(); ++i)
        EXPECT_EQ(find_font(list, list.entries[i].name), int(i)) << list.entries[i].name_utf8;
    // With no entries there is nothing to map to, so even a well-known name gives -1.
    EXPECT_EQ(resolve_font(FontList{}, sj("ＭＳ ゴシック")), -1);
}

TEST(FontsStartup, PrefersTheUsualGothicThenTheOthersInOrder) {
    // On the real list the choice is the "ＭＳ ゴシック" alias entry.
    EXPECT_EQ(startup_font(fonts()), find_font(fonts(), sj("ＭＳ ゴシック")));
    EXPECT_GE(startup_font(fonts()), 0);

    // Hand-made lists: which well-known names exist -> the index chosen.
    struct Case {
        std::vector<const char*> names;
        int expected;
    };
    // The preference runs ＭＳ ゴシック, 標準ゴシック, ＭＳ Ｐゴシック, ＭＳ 明朝, 標準明朝, otherwise 0. For example, in the
    // fourth case ＭＳ 明朝 at 2 beats 標準明朝 at 1, and a list with none of these names, even an empty
    // one, gives 0.
    const Case cases[] = {
        {{"Alpha", "標準明朝", "ＭＳ 明朝", "ＭＳ ゴシック"}, 3},
        {{"Alpha", "標準明朝", "ＭＳ Ｐゴシック", "標準ゴシック"}, 3},
        {{"ＭＳ Ｐゴシック", "標準明朝", "ＭＳ 明朝"}, 0},
        {{"Alpha", "標準明朝", "ＭＳ 明朝"}, 2},
        {{"Alpha", "Beta", "標準明朝"}, 2},
        {{"Alpha", "Beta"}, 0},
        {{}, 0},
    };
    for (const Case& c : cases) {
        // Only the names are set and every entry counts as installed, so the choice here rests on
        // names alone.
        FontList list;
        for (const char* n : c.names) {
            FontEntry e;
            e.name = sj(n);
            e.name_utf8 = n;
            list.entries.push_back(e);
        }
        list.installed = int(list.entries.size());
        EXPECT_EQ(startup_font(list), c.expected) << (c.names.empty() ? "(empty)" : c.names.back());
    }
}

}  // namespace
}  // namespace zv
