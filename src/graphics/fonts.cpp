// The font list from the installed faces (see fonts.h for the numbering and the flags).
#include "graphics/fonts.h"

#include "formats/ascii.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "platform/codepage.h"
#include "platform/fonts.h"

namespace zv {
namespace {

// The well-known names, UTF-8, in alias order; the first three are gothics, the last two minchos.
constexpr const char* WELL_KNOWN[] = {"ＭＳ ゴシック", "標準ゴシック", "ＭＳ Ｐゴシック", "ＭＳ 明朝", "標準明朝"};
constexpr int WELL_KNOWN_GOTHICS = 3;

// Smaller is more regular; ties go to the smaller file path, then face index.
auto regular_key(const platform::InstalledFace& f) {
    return std::make_tuple(!f.upright, f.weight_from_regular, f.width_from_regular, f.file, f.index);
}

// The installed entry the font service picks for a generic family and Japanese text (see fonts.h).
int class_target(const FontList& list, const char* generic_family) {
    if (list.installed == 0) return -1;
    int found = -1;
    for (const std::string& name : platform::matching_families(generic_family)) {
        for (int e = 0; found < 0 && e < list.installed; ++e)
            if (list.entries[size_t(e)].name_utf8 == name) found = e;
        if (found >= 0) break;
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
    // Family name (UTF-8) -> its most regular face; std::map keeps the names in byte order.
    std::map<std::string, platform::InstalledFace> families;
    for (const platform::InstalledFace& face : platform::installed_faces()) {
        for (const std::string& name : face.families) {
            if (name.empty()) continue;
            auto [it, inserted] = families.try_emplace(name, face);
            if (!inserted && regular_key(face) < regular_key(it->second)) it->second = face;
        }
    }
    for (auto& [name, face] : families) {
        FontEntry e;
        e.name = platform::utf8_to_cp932(name);
        e.name_utf8 = name;
        e.japanese = face.japanese ? 0 : 1;
        e.proportional = face.proportional ? 1 : 0;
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
