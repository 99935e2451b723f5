// The one rule for every path a script names.
//
// Scripts read from the game folder (its loose files and, through the file access layer, its
// packs) and from the save folder; they write, copy, delete and make folders only inside those
// two. Relative names start from the game folder and may not climb out of it; absolute names
// must lie in the save folder (or name the game folder itself). Writes are checked again after
// symbolic links are resolved, so a link inside a folder cannot lead a write outside it. What a
// file picker gave the script is the player's own choice and always allowed. Starting programs
// and opening documents are not file access and stay outside this rule.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

enum class PathUse : uint8_t { read, write };

// Where a script's path lies, by its name alone.
enum class PathZone : uint8_t { outside, game, save, picked };

// The zone of a script's path (cp932, either separator); '.' and '..' are applied first.
PathZone path_zone(std::string_view name_cp932);

// The on-disk path a script's path may be used through, or "" when it is outside. For writes the
// real path (links resolved) must lie inside the folder of its zone. `create_folders` makes the
// missing folders on the way, after the check.
std::string checked_disk_path(std::string_view name_cp932, PathUse use, bool create_folders = false);

// checked_disk_path() that tells the player: an outside path shows "[COMMAND] ゲームフォルダの外は
// 指定できません。" naming the path, and gives "".
std::string script_disk_path(std::string_view command, std::string_view name_cp932, PathUse use,
                             bool create_folders = false);

// A path a file picker returned to the script (cp932): allowed from then on, and every path
// below it when it is a folder.
void allow_picked_path(std::string_view name_cp932);
// Forgets the picked paths (a new run).
void clear_picked_paths();

}  // namespace zv
