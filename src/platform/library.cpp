/*
 * Loads the engine's shared libraries with dlopen and finds their entry points, by name through
 * dlsym or by number through the library's exported zv_ordinal function.
 */
#include "platform/library.h"

#include "platform/folders.h"

#include <dlfcn.h>
#include <unistd.h>

namespace zv::platform {

void* load_library(const std::string& path, int* error_number, std::string* error_text) {
    auto fail = [&](int number, std::string text) -> void* {
        if (error_number) *error_number = number;
        if (error_text) *error_text = std::move(text);
        return nullptr;
    };
    if (path.empty()) return fail(LIBRARY_NOT_FOUND, "empty library name");

    std::string file = path;
    if (path.find('/') == std::string::npos) {
        // dlopen would search the system folders for a bare name; the engine's libraries
        // live beside it.
        std::string beside = executable_folder() + path;
        // The "./" prefix contains a slash, so dlopen takes it as a path and does not search.
        file = access(beside.c_str(), F_OK) == 0 ? beside : "./" + path;
    }
    // Checking for the file first makes a missing file report 126, while a file that dlopen
    // refuses reports 193.
    if (access(file.c_str(), F_OK) != 0) return fail(LIBRARY_NOT_FOUND, file + ": no such file");

    // Clears any earlier error so the message read below belongs to this dlopen call.
    dlerror();
    void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* e = dlerror();
        return fail(LIBRARY_BAD_IMAGE, e ? e : "cannot load library");
    }
    if (error_number) *error_number = 0;
    if (error_text) error_text->clear();
    return lib;
}

void* library_symbol(void* lib, const char* name) {
    if (!lib || !name) return nullptr;
    return dlsym(lib, name);
}

void* library_ordinal(void* lib, unsigned ordinal) {
    using OrdinalFn = void* (*)(unsigned);
    void* sym = library_symbol(lib, "zv_ordinal");
    if (!sym) return nullptr;
    return reinterpret_cast<OrdinalFn>(sym)(ordinal);
}

void free_library(void* lib) {
    if (lib) dlclose(lib);
}

}  // namespace zv::platform
