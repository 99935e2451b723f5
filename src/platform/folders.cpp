/*
 * Finds the places the engine works with on a POSIX system: its own executable, the user's home,
 * data and documents folders and the current folder, and it creates folder trees. Each function
 * reads the environment, the password database or the file system again on every call. Nothing is
 * cached, so a changed $HOME or XDG variable takes effect on the next call.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zv::platform {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Keeps a lone "/" so the root stays a usable path; "/home/u//" becomes "/home/u".
void strip_trailing_slashes(std::string& p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
}

bool is_dir(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string executable_path() {
    std::vector<char> buf(512);
    for (;;) {
        // readlink adds no NUL and returns at most buf.size() bytes, so a result that fills the
        // buffer may be cut off; the buffer then doubles (512, 1024, ...) up to 1 MiB and the read
        // is tried again.
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::string();
        if (size_t(n) < buf.size()) return std::string(buf.data(), size_t(n));
        if (buf.size() >= (1u << 20)) return std::string();
        buf.resize(buf.size() * 2);
    }
}

std::string executable_folder() {
    std::string p = executable_path();
    size_t slash = p.rfind('/');
    // Keeps the trailing slash: "/opt/zv/game" gives "/opt/zv/".
    if (slash == std::string::npos) return "./";
    return p.substr(0, slash + 1);
}

std::string home_folder() {
    std::string home = env("HOME");
    if (home.empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    if (home.empty()) home = "/tmp";
    strip_trailing_slashes(home);
    return home;
}

std::string app_data_folder() {
    // Relative values of the XDG variables are ignored, as the XDG rules ask.
    std::string data = env("XDG_DATA_HOME");
    if (data.empty() || data[0] != '/') data = home_folder() + "/.local/share";
    strip_trailing_slashes(data);
    return data;
}

std::string documents_folder() {
    std::string home = home_folder();
    std::string config = env("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') config = home + "/.config";
    strip_trailing_slashes(config);

    std::string result;
    // A missing or unreadable user-dirs.dirs falls through to ~/Documents; each matching line
    // overwrites result, so the last usable line wins.
    if (FILE* f = std::fopen((config + "/user-dirs.dirs").c_str(), "r")) {
        char line[4096];
        const std::string key = "XDG_DOCUMENTS_DIR=";
        while (std::fgets(line, sizeof line, f)) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            size_t start = s.find_first_not_of(" \t");
            if (start == std::string::npos || s.compare(start, key.size(), key) != 0) continue;
            std::string value = s.substr(start + key.size());
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            // The file's own rules: a value is "$HOME/..." or an absolute path.
            if (value.compare(0, 5, "$HOME") == 0)
                value = home + value.substr(5);
            else if (value.empty() || value[0] != '/')
                continue;
            strip_trailing_slashes(value);
            // "$HOME/" alone means the documents folder is disabled: fall back below.
            if (value != home) result = value;
        }
        std::fclose(f);
    }
    if (result.empty()) result = home + "/Documents";
    return result;
}

std::string current_folder() {
    std::vector<char> buf(4096);
    // getcwd fails with ERANGE when the buffer is too small, so the buffer doubles from 4096 up to
    // 1 MiB; any other failure gives ".".
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() >= (1u << 20)) return ".";
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

bool set_current_folder(const std::string& path) { return !path.empty() && chdir(path.c_str()) == 0; }

bool make_folders(const std::string& path) {
    if (path.empty()) return false;
    std::string p = path;
    strip_trailing_slashes(p);
    if (is_dir(p)) return true;
    // Creates each prefix that ends before a '/', then the whole path: "/a//b" tries "/a", skips
    // "/a/", then "/a//b". Starting at 1 never tries to make the root, and EEXIST lets existing
    // parents pass; the final is_dir catches a prefix that exists as a file.
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i != p.size() && p[i] != '/') continue;
        std::string part = p.substr(0, i);
        if (part.empty() || part.back() == '/') continue;
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return is_dir(p);
}

}  // namespace zv::platform
