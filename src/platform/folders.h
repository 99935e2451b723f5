// Where the engine lives and where the user's data goes. Paths are on-disk paths (UTF-8 or
// raw bytes), not cp932; callers convert with platform/codepage.h where they need to.
#pragma once
#include <string>

namespace zv::platform {

// Full path of the running executable ("" when it cannot be found).
std::string executable_path();
// Folder of the executable, with a trailing '/' ("./" when it cannot be found).
std::string executable_folder();

// Application Data: $XDG_DATA_HOME, else ~/.local/share. No trailing slash.
std::string app_data_folder();
// My Documents: XDG_DOCUMENTS_DIR from user-dirs.dirs, else ~/Documents. No trailing slash.
std::string documents_folder();

// Creates the folder and every missing parent (mkdir -p). True when the folder exists after.
bool make_folders(const std::string& path);

// The user's home folder ($HOME, else the password database, else "/tmp").
std::string home_folder();

// The process's current folder ("." when it cannot be told), and moving it: true when the
// process is now in `path`.
std::string current_folder();
bool set_current_folder(const std::string& path);

}  // namespace zv::platform
