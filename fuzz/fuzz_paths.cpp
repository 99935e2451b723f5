// Fuzz target for the rule every script path follows: the input is a path as a script writes it
// (cp932 bytes, either separator, "." and ".."), checked against a game folder that holds a link
// leading out of it and an absolute save folder beside it. Whatever the bytes, a path the rule
// lets a script write lies, once its links are resolved, inside the game folder or the save
// folder; a relative path it lets a script read stays inside the game folder by its name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <filesystem>

#include <unistd.h>

#include "core/settings.h"
#include "platform/files.h"
#include "storage/game_paths.h"

using namespace zv;

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

struct Folders {
    std::string game, save;  // real paths
};

std::filesystem::path g_root;

void remove_folders() {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}

const Folders& folders() {
    static const Folders f = [] {
        namespace fs = std::filesystem;
        const fs::path root = fs::temp_directory_path() / ("zv-fuzz-paths-" + std::to_string(::getpid()));
        g_root = root;
        std::atexit(remove_folders);
        fs::create_directories(root / "game" / "data");
        fs::create_directories(root / "save");
        fs::create_directories(root / "outside");
        std::error_code ec;
        fs::create_directory_symlink(root / "outside", root / "game" / "link", ec);
        platform::set_game_root((root / "game").string());
        std::string save = (root / "save").string() + "/";
        for (char& c : save)
            if (c == '/') c = '\\';
        g_save_settings.folder = save;
        return Folders{platform::real_path((root / "game").string()), platform::real_path((root / "save").string())};
    }();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Folders& f = folders();
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const PathZone zone = path_zone(path);
    const std::string written = checked_disk_path(path, PathUse::write);
    if (!written.empty()) {
        require(zone == PathZone::game || zone == PathZone::save);
        const std::string real = platform::real_path(written);
        require(platform::path_within(real, f.game) || platform::path_within(real, f.save));
        require(!platform::path_within(real, f.game + "/link"));
    }
    const bool relative = path.empty() || (path[0] != '/' && path[0] != '\\');
    if (relative && zone == PathZone::game) {
        const std::string read = checked_disk_path(path, PathUse::read);
        require(read.empty() || platform::path_within(read, platform::game_root()));
    }
    return 0;
}
