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

// Standard choices for a zvcfg.dat that cannot be read. Every word not set here stays 0, so a new
// file holds exactly these nonzero words.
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

// Parses "INDEX=VALUE" and writes the outputs only on success. INDEX is decimal in 0..WORDS-1 and
// must be followed directly by '=', so "3 =1" or a bare "3" fails. VALUE uses base 0, so "0x10"
// gives 16 and "010" reads as octal 8; any trailing character rejects the whole text.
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

const char* const USAGE =
    "usage: zvsettings GAMEDIR [INDEX=VALUE ...] [save.INDEX=VALUE ...]\n"
    "Writes the player's settings of the game in GAMEDIR: zvcfg.dat (the engine needs it to start)\n"
    "and zvsfs.dat (where saved games go). Files that exist are read first, so only the indexes\n"
    "named change; new files get the standard choices. VALUE may be decimal or 0x hex.\n"
    "\n"
    "zvcfg.dat indexes (0-31; others are kept but unused):\n"
    "   0  movie playback option, 0 or 1 (default 1)\n"
    "   1  kept, unused (default 1)\n"
    "   2  SSE: 1 uses the accelerated pixel kernels and rounding, 0 the baseline ones (default 1)\n"
    "   3  second processor feature for the pixel kernels; also allows queueing pictures for\n"
    "      preloading, 0 or 1 (default 1)\n"
    "   4  0 limits the compositing workers to one; other values change nothing (default 4)\n"
    "   5  kept, unused (default 0)\n"
    "   6  change the display resolution when entering full screen, 0 or 1 (default 0)\n"
    "   7  full-screen scaling 0-3 (default 0: keep the aspect ratio)\n"
    "   8  drawing method 0-3: 0-2 smooth (bilinear) scaling, 3 plain (default 0)\n"
    "   9  report a double-click on the caption to scripts, 0 or 1 (default 0)\n"
    "  10  engine option scripts read as sys[121], 0 or 1 (default 0)\n"
    "  12  software vertex processing first, 0 or 1 (default 0)\n"
    "  13  16-bit textures, 0 or 1 (default 0)\n"
    "  14  dithering for 16-bit textures, 0 or 1 (default 1)\n"
    "  15  kept, unused, 0-2 (default 0)\n"
    "  22  desktop composition off, 0 or 1 (default 0)\n"
    "\n"
    "zvsfs.dat:\n"
    "  save.21  where saves go: 0 save/ in the game folder (default), 1 the user's data folder,\n"
    "           2 the Documents folder, 3 the Documents folder's My Games\n"
    "\n"
    "GAMEDIR /zvcfg prints every setting after writing (the engine's /zvcfg argument runs this).\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    // A missing GAMEDIR and any first argument starting with '-' other than the help flags both
    // print the usage and exit 2.
    if (argc < 2 || argv[1][0] == '-') {
        if (argc >= 2) std::fprintf(stderr, "zvsettings: unknown option %s\n", argv[1]);
        std::fputs(USAGE, stderr);
        return 2;
    }
    std::string dir = argv[1];
    // Appends '/' so the file names can be joined directly. An empty GAMEDIR stays empty, and the
    // files are then taken from the working directory.
    if (!dir.empty() && dir.back() != '/') dir.push_back('/');
    std::vector<int32_t> engine, save;
    // A zvcfg.dat that cannot be read falls back to the standard choices. A zvsfs.dat that cannot
    // be read falls back to all zeros, which is save location mode 0.
    if (!zv::read_settings_words(dir + "zvcfg.dat", &engine)) engine = defaults_engine();
    if (!zv::read_settings_words(dir + "zvsfs.dat", &save)) save.assign(WORDS, 0);
    bool show = false;
    // Arguments are applied in order, so an index named twice keeps its last value. "/zvcfg" may
    // appear anywhere among them.
    for (int a = 2; a < argc; ++a) {
        const char* arg = argv[a];
        if (std::strcmp(arg, "/zvcfg") == 0) {
            show = true;
            continue;
        }
        // The "save." prefix is stripped before parsing and sends the value to the zvsfs.dat
        // words. Any index in range is accepted there, not only 21.
        bool to_save = std::strncmp(arg, "save.", 5) == 0;
        int index;
        long value;
        if (!parse_assignment(to_save ? arg + 5 : arg, &index, &value)) {
            std::fprintf(stderr, "zvsettings: bad setting '%s' (expected INDEX=VALUE, INDEX 0-31)\n", arg);
            return 2;
        }
        (to_save ? save : engine)[size_t(index)] = int32_t(value);
    }
    // Both files are written even when no assignment was given, so a run with only GAMEDIR creates
    // missing files with the standard choices. If the first write fails, the second is not
    // attempted.
    if (!zv::write_settings_words(dir + "zvcfg.dat", engine) || !zv::write_settings_words(dir + "zvsfs.dat", save)) {
        std::fprintf(stderr, "zvsettings: cannot write the settings files in %s\n", dir.c_str());
        return 1;
    }
    // Printing comes only after both writes succeed, so /zvcfg shows the values now on disk. Of
    // zvsfs.dat, only word 21 is shown.
    if (show) {
        for (int i = 0; i < WORDS; ++i) std::printf("zvcfg.dat[%d] = %d\n", i, engine[size_t(i)]);
        std::printf("zvsfs.dat[21] = %d\n", save[21]);
    }
    return 0;
}
