// zvcompile [--messages ja|en] -o GAMEDIR SOURCE...: compiles the script sources into
// GAMEDIR/zvbin/.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compiler.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: zvcompile [--messages ja|en] -o GAMEDIR SOURCE...\n"
                 "Compiles the script sources (script numbers 1, 2, ... in the order given)\n"
                 "into the tables of GAMEDIR/zvbin/.\n"
                 "  --messages ja|en  language of the default error texts in zve.zbn\n"
                 "                    (default ja; #message lines replace them)\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string out_dir;
    std::vector<std::string> sources;
    zvc::CompileOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            out_dir = argv[++i];
        } else if (std::strcmp(argv[i], "--messages") == 0) {
            const char* language = i + 1 < argc ? argv[++i] : "";
            if (std::strcmp(language, "ja") == 0) {
                options.messages = zvc::MessageLanguage::Japanese;
            } else if (std::strcmp(language, "en") == 0) {
                options.messages = zvc::MessageLanguage::English;
            } else {
                std::fprintf(stderr, "zvcompile: --messages takes ja or en, not '%s'\n", language);
                usage();
                return 2;
            }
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
