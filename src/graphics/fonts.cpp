// The font list from fontconfig (see fonts.h for the numbering and the flags).
#include "graphics/fonts.h"

#include "formats/ascii.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "platform/codepage.h"

namespace zv {
namespace {

// The well-known names, UTF-8, in alias order; the first three are gothics, the last two minchos.
constexpr const char* WELL_KNOWN[] = {"ＭＳ ゴシック", "標準ゴシック", "ＭＳ Ｐゴシック", "ＭＳ 明朝", "標準明朝"};
constexpr int WELL_KNOWN_GOTHICS = 3;

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct ObjectSetDeleter {
    void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;

bool init_fontconfig() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = FcInit() == FcTrue; });
    return ok;
}

// One installed face as the choice of a family's regular face sees it.
struct Face {
    std::string file;
    int index = 0;
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
    int width = FC_WIDTH_NORMAL;
    uint8_t japanese = 1;
    uint8_t proportional = 1;
};

// Smaller is more regular; ties go to the smaller file path, then face index.
auto regular_key(const Face& f) {
    return std::make_tuple(f.slant != FC_SLANT_ROMAN, std::abs(f.weight - FC_WEIGHT_REGULAR),
                           std::abs(f.width - FC_WIDTH_NORMAL), f.file, f.index);
}

Face face_of(FcPattern* p) {
    Face f;
    FcChar8* s = nullptr;
    if (FcPatternGetString(p, FC_FILE, 0, &s) == FcResultMatch) f.file = reinterpret_cast<const char*>(s);
    int v = 0;
    if (FcPatternGetInteger(p, FC_INDEX, 0, &v) == FcResultMatch) f.index = v;
    if (FcPatternGetInteger(p, FC_WEIGHT, 0, &v) == FcResultMatch) f.weight = v;
    if (FcPatternGetInteger(p, FC_SLANT, 0, &v) == FcResultMatch) f.slant = v;
    if (FcPatternGetInteger(p, FC_WIDTH, 0, &v) == FcResultMatch) f.width = v;
    if (FcPatternGetInteger(p, FC_SPACING, 0, &v) == FcResultMatch)
        f.proportional = (v == FC_MONO || v == FC_CHARCELL || v == FC_DUAL) ? 0 : 1;
    FcLangSet* langs = nullptr;
    if (FcPatternGetLangSet(p, FC_LANG, 0, &langs) == FcResultMatch &&
        FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) != FcLangDifferentLang)
        f.japanese = 0;
    return f;
}

// The installed entry fontconfig picks for a family class with lang "ja" (see fonts.h).
int class_target(const FontList& list, const char* family_class) {
    if (list.installed == 0) return -1;
    PatternPtr pat(FcPatternCreate());
    if (!pat) return -1;
    FcPatternAddString(pat.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family_class));
    FcPatternAddString(pat.get(), FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
    FcConfigSubstitute(nullptr, pat.get(), FcMatchPattern);
    FcDefaultSubstitute(pat.get());
    FcResult result = FcResultNoMatch;
    PatternPtr match(FcFontMatch(nullptr, pat.get(), &result));
    int found = -1;
    if (match) {
        FcChar8* fam = nullptr;
        for (int i = 0; found < 0 && FcPatternGetString(match.get(), FC_FAMILY, i, &fam) == FcResultMatch; ++i) {
            const std::string_view name(reinterpret_cast<const char*>(fam));
            for (int e = 0; e < list.installed; ++e)
                if (list.entries[size_t(e)].name_utf8 == name) {
                    found = e;
                    break;
                }
        }
    }
    if (found >= 0 && list.entries[size_t(found)].japanese == 0) return found;
    for (int e = 0; e < list.installed; ++e)
        if (list.entries[size_t(e)].japanese == 0) return e;
    return found >= 0 ? found : 0;
}

bool contains_ascii_nocase(std::string_view hay, std::string_view needle) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != hay.end();
}

}  // namespace

FontList build_font_list() {
    FontList list;
    if (!init_fontconfig()) return list;
    PatternPtr all(FcPatternCreate());
    std::unique_ptr<FcObjectSet, ObjectSetDeleter> objects(FcObjectSetBuild(
        FC_FAMILY, FC_STYLE, FC_LANG, FC_SPACING, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr));
    if (!all || !objects) return list;
    std::unique_ptr<FcFontSet, FontSetDeleter> set(FcFontList(nullptr, all.get(), objects.get()));
    if (!set) return list;

    // Family name (UTF-8) -> its most regular face; std::map keeps the names in byte order.
    std::map<std::string, Face> families;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        const Face face = face_of(p);
        FcChar8* fam = nullptr;
        for (int k = 0; FcPatternGetString(p, FC_FAMILY, k, &fam) == FcResultMatch; ++k) {
            std::string name(reinterpret_cast<const char*>(fam));
            if (name.empty()) continue;
            auto [it, inserted] = families.try_emplace(std::move(name), face);
            if (!inserted && regular_key(face) < regular_key(it->second)) it->second = face;
        }
    }
    for (auto& [name, face] : families) {
        FontEntry e;
        e.name = platform::utf8_to_cp932(name);
        e.name_utf8 = name;
        e.japanese = face.japanese;
        e.proportional = face.proportional;
        e.file = face.file;
        e.face_index = face.index;
        list.entries.push_back(std::move(e));
    }
    list.installed = int(list.entries.size());
    list.gothic = class_target(list, "sans-serif");
    list.mincho = class_target(list, "serif");

    for (int w = 0; w < int(std::size(WELL_KNOWN)); ++w) {
        const std::string name = platform::utf8_to_cp932(WELL_KNOWN[w]);
        const int target = w < WELL_KNOWN_GOTHICS ? list.gothic : list.mincho;
        if (target < 0 || find_font(list, name) >= 0) continue;
        FontEntry e = list.entries[size_t(target)];
        e.name = name;
        e.name_utf8 = WELL_KNOWN[w];
        e.alias_of = target;
        list.entries.push_back(std::move(e));
    }
    return list;
}

int find_font(const FontList& list, std::string_view name) {
    if (name.empty()) return -1;
    // The name as written first, then ignoring ASCII case, as every other name a script gives.
    for (size_t i = 0; i < list.entries.size(); ++i)
        if (list.entries[i].name == name) return int(i);
    for (size_t i = 0; i < list.entries.size(); ++i)
        if (iequal_ascii(list.entries[i].name, name)) return int(i);
    return -1;
}

int resolve_font(const FontList& list, std::string_view name) {
    if (list.entries.empty()) return -1;
    if (const int exact = find_font(list, name); exact >= 0) return exact;
    const std::string utf8 = platform::cp932_to_utf8(name);
    const bool mincho = utf8.find("明朝") != std::string::npos || contains_ascii_nocase(utf8, "mincho") ||
                        (contains_ascii_nocase(utf8, "serif") && !contains_ascii_nocase(utf8, "sans"));
    const int target = mincho ? list.mincho : list.gothic;
    return target >= 0 ? target : 0;
}

int startup_font(const FontList& list) {
    for (const char* utf8 : WELL_KNOWN)
        if (const int i = find_font(list, platform::utf8_to_cp932(utf8)); i >= 0) return i;
    return 0;
}

}  // namespace zv
