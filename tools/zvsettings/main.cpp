// zvsettings: writes a game's engine settings files.
//   zvsettings GAMEDIR [INDEX=VALUE ...] [save.INDEX=VALUE ...]
// zvcfg.dat gets the standard choices with the given indexes changed; zvsfs.dat gets the save
// location mode (save.21=MODE). Existing files are read first, so only the named words change.
// The engine starts it as "zvsettings GAMEDIR /zvcfg", which prints the current settings.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/settings_file.h"

namespace {

constexpr int WORDS = zv::SETTINGS_WORDS;

std::vector<int32_t> defaults_engine() {
    std::vector<int32_t> w(WORDS, 0);
    w[0] = 1;  // movie playback option
    w[1] = 1;
    w[2] = 1;   // SSE kernels
    w[3] = 1;   // second processor feature, picture preloading
    w[4] = 4;   // compositing workers unrestricted
    w[7] = 0;   // full-screen scaling: keep the aspect ratio
    w[8] = 0;   // drawing method
    w[14] = 1;  // dithering for 16-bit textures
    return w;
}

bool parse_assignment(const char* text, int* index, long* value) {
    char* end = nullptr;
    long i = std::strtol(text, &end, 10);
    if (end == text || *end != '=' || i < 0 || i >= WORDS) return false;
    const char* v = end + 1;
    long val = std::strtol(v, &end, 0);
    if (end == v || *end) return false;
    *index = int(i);
    *value = val;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zvsettings GAMEDIR [INDEX=VALUE ...] [save.INDEX=VALUE ...]\n");
        return 2;
    }
    std::string dir = argv[1];
    if (!dir.empty() && dir.back() != '/') dir.push_back('/');
    std::vector<int32_t> engine, save;
    if (!zv::read_settings_words(dir + "zvcfg.dat", &engine)) engine = defaults_engine();
    if (!zv::read_settings_words(dir + "zvsfs.dat", &save)) save.assign(WORDS, 0);
    bool show = false;
    for (int a = 2; a < argc; ++a) {
        const char* arg = argv[a];
        if (std::strcmp(arg, "/zvcfg") == 0) {
            show = true;
            continue;
        }
        bool to_save = std::strncmp(arg, "save.", 5) == 0;
        int index;
        long value;
        if (!parse_assignment(to_save ? arg + 5 : arg, &index, &value)) {
            std::fprintf(stderr, "zvsettings: bad setting '%s' (expected INDEX=VALUE, INDEX 0-31)\n", arg);
            return 2;
        }
        (to_save ? save : engine)[size_t(index)] = int32_t(value);
    }
    if (!zv::write_settings_words(dir + "zvcfg.dat", engine) || !zv::write_settings_words(dir + "zvsfs.dat", save)) {
        std::fprintf(stderr, "zvsettings: cannot write the settings files in %s\n", dir.c_str());
        return 1;
    }
    if (show) {
        for (int i = 0; i < WORDS; ++i) std::printf("zvcfg.dat[%d] = %d\n", i, engine[size_t(i)]);
        std::printf("zvsfs.dat[21] = %d\n", save[21]);
    }
    return 0;
}
