/*
 * Asks fontconfig for the installed faces and for its choice of family for Japanese text.
 * Fontconfig is started once per process through init_fontconfig, which every list or match call
 * checks first. The patterns, object sets and font sets fontconfig returns are held in unique_ptr
 * with the deleters below, so each one is destroyed on every return path.
 */
#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace zv::platform {

namespace {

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

const FcChar8* JAPANESE = reinterpret_cast<const FcChar8*>("ja");

// call_once makes concurrent first callers wait for a single FcInit; a failed start is remembered
// and never retried.
bool init_fontconfig() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = FcInit() == FcTrue; });
    return ok;
}

std::vector<std::string> families_of(FcPattern* p) {
    std::vector<std::string> names;
    FcChar8* name = nullptr;
    // A property can hold several values; index i walks through them until fontconfig reports no
    // more.
    for (int i = 0; FcPatternGetString(p, FC_FAMILY, i, &name) == FcResultMatch; ++i)
        names.emplace_back(reinterpret_cast<const char*>(name));
    return names;
}

// Properties a face lacks keep the InstalledFace defaults, so a face with no spacing counts as
// proportional and one with no slant counts as upright.
InstalledFace face_of(FcPattern* p) {
    InstalledFace f;
    f.families = families_of(p);
    FcChar8* s = nullptr;
    if (FcPatternGetString(p, FC_FILE, 0, &s) == FcResultMatch) f.file = reinterpret_cast<const char*>(s);
    int v = 0;
    if (FcPatternGetInteger(p, FC_INDEX, 0, &v) == FcResultMatch) f.index = v;
    if (FcPatternGetInteger(p, FC_WEIGHT, 0, &v) == FcResultMatch)
        f.weight_from_regular = std::abs(v - FC_WEIGHT_REGULAR);
    if (FcPatternGetInteger(p, FC_SLANT, 0, &v) == FcResultMatch) f.upright = v == FC_SLANT_ROMAN;
    if (FcPatternGetInteger(p, FC_WIDTH, 0, &v) == FcResultMatch) f.width_from_regular = std::abs(v - FC_WIDTH_NORMAL);
    if (FcPatternGetInteger(p, FC_SPACING, 0, &v) == FcResultMatch)
        f.proportional = !(v == FC_MONO || v == FC_CHARCELL || v == FC_DUAL);
    FcLangSet* langs = nullptr;
    // Any answer except FcLangDifferentLang counts, so a set that has Japanese for another
    // territory still counts as Japanese.
    f.japanese = FcPatternGetLangSet(p, FC_LANG, 0, &langs) == FcResultMatch &&
                 FcLangSetHasLang(langs, JAPANESE) != FcLangDifferentLang;
    return f;
}

}  // namespace

std::vector<InstalledFace> installed_faces() {
    std::vector<InstalledFace> faces;
    if (!init_fontconfig()) return faces;
    // An empty pattern matches every font; the object set limits which properties each listed face
    // carries.
    PatternPtr all(FcPatternCreate());
    std::unique_ptr<FcObjectSet, ObjectSetDeleter> objects(FcObjectSetBuild(
        FC_FAMILY, FC_STYLE, FC_LANG, FC_SPACING, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr));
    if (!all || !objects) return faces;
    std::unique_ptr<FcFontSet, FontSetDeleter> set(FcFontList(nullptr, all.get(), objects.get()));
    if (!set) return faces;
    // face_of copies the strings into std::string before set is destroyed on return.
    for (int i = 0; i < set->nfont; ++i) faces.push_back(face_of(set->fonts[i]));
    return faces;
}

std::vector<std::string> matching_families(std::string_view generic_family) {
    if (!init_fontconfig()) return {};
    PatternPtr pat(FcPatternCreate());
    if (!pat) return {};
    const std::string family(generic_family);
    FcPatternAddString(pat.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddString(pat.get(), FC_LANG, JAPANESE);
    // Fontconfig expects both substitution steps, configuration first and then defaults, before
    // FcFontMatch is called.
    FcConfigSubstitute(nullptr, pat.get(), FcMatchPattern);
    FcDefaultSubstitute(pat.get());
    FcResult result = FcResultNoMatch;
    PatternPtr match(FcFontMatch(nullptr, pat.get(), &result));
    return match ? families_of(match.get()) : std::vector<std::string>{};
}

}  // namespace zv::platform
