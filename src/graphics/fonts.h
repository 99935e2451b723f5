// The font list for text drawing: every installed face, numbered, built once at start-up from
// fontconfig, with the names games use for the usual Japanese faces mapped onto installed ones.
//
// Numbering (0-based here, 1-based in scripts):
//   - Installed entries first: one per distinct family name of the installed faces (a face known
//     under several names, e.g. a Latin and a Japanese one, gives one entry per name), sorted by
//     the UTF-8 bytes of the name. Each entry describes the family's regular face: the face whose
//     slant is roman and whose weight, then width, is closest to regular, ties broken by file
//     path then face index, so the list is the same every time with the same fonts installed.
//   - Then the alias entries, in this fixed order, for those of these names no installed entry
//     has: "ＭＳ ゴシック", "標準ゴシック", "ＭＳ Ｐゴシック", "ＭＳ 明朝", "標準明朝". An alias
//     carries the well-known name and copies the flags, file and face index of the installed entry
//     it maps to (alias_of): the Japanese gothic for the gothic names, the Japanese mincho for the
//     mincho names. Adding a font moves the installed entries, never the order of the aliases.
//
// Per entry:
//   - japanese: 0 when the face covers Japanese (its language set contains "ja"), else 1.
//   - proportional: from the face's spacing: proportional (or none given) 1; mono, charcell and
//     dual 0. Dual-width faces (half-width Latin, full-width kana and kanji) are the fixed-pitch
//     Japanese faces, which is what the gothic and mincho names without a "P" stand for.
//
// The Japanese gothic is fontconfig's best match for family "sans-serif" with lang "ja", the
// Japanese mincho the match for "serif" with lang "ja"; when that match does not cover Japanese
// (no such face of that class installed), the first installed entry that does is used instead,
// and failing that the match itself.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct FontEntry {
    std::string name;       // face name in cp932, as scripts give and read it
    std::string name_utf8;  // the same name in UTF-8
    uint8_t japanese = 1;   // 0: the face covers Japanese
    uint8_t proportional = 1;
    std::string file;    // font file of the regular face (UTF-8 path)
    int face_index = 0;  // face within that file
    int alias_of = -1;   // alias entries: index of the installed entry; -1 for installed ones
};

struct FontList {
    std::vector<FontEntry> entries;
    int installed = 0;  // entries [0, installed) are installed faces, the rest aliases
    int gothic = -1;    // installed entry used for gothic (sans) names; -1 when nothing is installed
    int mincho = -1;    // installed entry used for mincho (serif) names; -1 likewise
};

// Enumerates the installed faces through fontconfig (initialising it on first use) and builds the
// list described above. Calling it again with the same fonts installed gives an equal list.
FontList build_font_list();

// Index of the first entry whose cp932 name equals `name` byte for byte, or -1 (also for "").
int find_font(const FontList& list, std::string_view name);

// Index of the face to draw with for a cp932 face name: the exact entry when there is one;
// otherwise the Japanese mincho for names containing "明朝", "Mincho" or "Serif" (ASCII case
// ignored; "Sans" makes a name a gothic), and the Japanese gothic for every other name. -1 only
// when the list is empty.
int resolve_font(const FontList& list, std::string_view name);

// The start-up font of every text style slot: "ＭＳ ゴシック" when the list has it; otherwise the
// first present of "標準ゴシック", "ＭＳ Ｐゴシック", "ＭＳ 明朝", "標準明朝"; otherwise 0.
int startup_font(const FontList& list);

}  // namespace zv
