#include "storage/game_paths.h"

#include <vector>

#include "core/engine_texts.h"
#include "core/errors.h"
#include "core/settings.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "storage/file_access.h"

namespace zv {

namespace {

std::vector<std::string> g_picked;  // normalised, see normalised()

// A path as its components with '.' and '..' applied, ASCII lowered, joined by backslashes; an
// absolute path keeps its leading backslash (a drive letter stays its first component). False
// when a relative path climbs above its start. A lead byte pairs only with a real trail byte, so
// "<lead>/" is a separator like any other.
bool normalised(std::string_view p, std::string* out) {
    const std::vector<std::string_view> components = platform::path_components(p);
    const bool absolute = components.size() > 1 && components[0].empty();
    std::vector<std::string> parts;
    for (std::string_view c : components) {
        if (c == "..") {
            if (parts.empty()) {
                if (!absolute) return false;
                continue;  // the root's parent is the root
            }
            parts.pop_back();
        } else if (!c.empty() && c != ".") {
            std::string part(c);
            lower_ascii(part);
            parts.push_back(std::move(part));
        }
    }
    out->clear();
    if (absolute) out->push_back('\\');
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out->push_back('\\');
        out->append(parts[k]);
    }
    return true;
}

// Whether a normalised path is folder or lies below it (both normalised).
bool below(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || path[folder.size()] == '\\' || folder == "\\";
}

bool is_drive_path(std::string_view p) {
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
}

std::string normalised_or_empty(std::string_view p) {
    std::string n;
    return normalised(p, &n) ? n : std::string();
}

// The on-disk folder a zone's writes must stay in, links resolved.
std::string real_folder_of(PathZone zone) {
    if (zone == PathZone::save && !g_save_settings.folder.empty())
        return platform::real_path(platform::resolve_path_partially(g_save_settings.folder));
    std::string root = platform::game_root();
    return platform::real_path(root.empty() ? platform::resolve_path_partially(".") : root);
}

}  // namespace

PathZone path_zone(std::string_view name_cp932) {
    if (is_drive_path(name_cp932)) return PathZone::outside;  // no drives on this system
    std::string n;
    if (!normalised(name_cp932, &n)) return PathZone::outside;
    for (const std::string& picked : g_picked)
        if (below(n, picked)) return PathZone::picked;
    const std::string save = normalised_or_empty(g_save_settings.folder);
    if (n.empty() || n[0] != '\\')
        return !save.empty() && save[0] != '\\' && below(n, save) ? PathZone::save : PathZone::game;
    if (!save.empty() && save[0] == '\\' && below(n, save)) return PathZone::save;
    const std::string game = normalised_or_empty(platform::utf8_to_cp932(platform::game_root()));
    if (game.size() > 1 && below(n, game)) return PathZone::game;
    return PathZone::outside;
}

std::string checked_disk_path(std::string_view name_cp932, PathUse use, bool create_folders) {
    const PathZone zone = path_zone(name_cp932);
    if (zone == PathZone::outside) return std::string();
    std::string disk = platform::resolve_path_partially(name_cp932);
    if (disk.empty()) return std::string();
    if (use == PathUse::write && zone != PathZone::picked) {
        const std::string folder = real_folder_of(zone);
        if (!platform::path_within(platform::real_path(disk), folder)) return std::string();
        // The save folder is the engine's own: it is made when something is first written there.
        if (zone == PathZone::save) platform::make_folders(folder);
        if (create_folders) {
            const size_t slash = disk.rfind('/');
            if (slash != std::string::npos && slash > 0) platform::make_folders(disk.substr(0, slash));
        }
    }
    return disk;
}

std::string script_disk_path(std::string_view command, std::string_view name_cp932, PathUse use, bool create_folders) {
    std::string disk = checked_disk_path(name_cp932, use, create_folders);
    if (disk.empty()) {
        text_box(EngineText::OUTSIDE_GAME_FOLDER, {command, name_cp932});
    }
    return disk;
}

void allow_picked_path(std::string_view name_cp932) {
    std::string n;
    if (!name_cp932.empty() && normalised(name_cp932, &n) && !n.empty()) g_picked.push_back(std::move(n));
}

void clear_picked_paths() { g_picked.clear(); }

}  // namespace zv
