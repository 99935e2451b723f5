// zvcompile [--messages ja|en] -o GAMEDIR SOURCE...: compiles the script sources into
// GAMEDIR/zvbin/. zvcompile zv [--messages ja|en] [SUFFIX]: compiles a game for the engine that
// started it (development runs) and hands the tables over in memory.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compiler.h"
#include "link_server.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: zvcompile [--messages ja|en] -o GAMEDIR SOURCE...\n"
                 "       zvcompile zv [--messages ja|en] [SUFFIX]\n"
                 "Compiles the script sources (script numbers 1, 2, ... in the order given)\n"
                 "into the tables of GAMEDIR/zvbin/.\n"
                 "  --messages ja|en  language of the default error texts in zve.zbn\n"
                 "                    (default ja; #message lines replace them)\n"
                 "The second form is started by the engine when it runs a game from its sources:\n"
                 "it compiles the game folder's *.zvs files (then those of scripts/, each sorted\n"
                 "by name) and hands the tables to the engine in memory. SUFFIX is the engine's\n"
                 "process id, which names the blocks they meet in.\n");
}

// "--messages ja|en" at argv[i]: sets the language and moves i past it. False after the usage
// when the language is not one of the two.
bool take_messages(int argc, char** argv, int* i, zvc::CompileOptions* options) {
    const char* language = *i + 1 < argc ? argv[++*i] : "";
    if (std::strcmp(language, "ja") == 0) {
        options->messages = zvc::MessageLanguage::Japanese;
    } else if (std::strcmp(language, "en") == 0) {
        options->messages = zvc::MessageLanguage::English;
    } else {
        std::fprintf(stderr, "zvcompile: --messages takes ja or en, not '%s'\n", language);
        usage();
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    zvc::CompileOptions options;
    if (argc >= 2 && std::strcmp(argv[1], "zv") == 0) {
        int i = 2;
        if (i < argc && std::strcmp(argv[i], "--messages") == 0) {
            if (!take_messages(argc, argv, &i, &options)) return 2;
            ++i;
        }
        if (argc - i > 1) {
            usage();
            return 2;
        }
        return zvc::serve_engine(i < argc ? argv[i] : "", options);
    }
    std::string out_dir;
    std::vector<std::string> sources;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            out_dir = argv[++i];
        } else if (std::strcmp(argv[i], "--messages") == 0) {
            if (!take_messages(argc, argv, &i, &options)) return 2;
        } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            usage();
            return 0;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "zvcompile: unknown option %s\n", argv[i]);
            usage();
            return 2;
        } else {
            sources.push_back(argv[i]);
        }
    }
    if (out_dir.empty() || sources.empty()) {
        usage();
        return 2;
    }
    std::vector<std::string> errors;
    int rc = zvc::compile_files(sources, out_dir, &errors, options);
    for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
    return rc == 0 ? 0 : 1;
}
