// Shared libraries beside the engine (the companion libraries and optional components).
// A library exports its numbered entry points through one C function,
//     extern "C" void* zv_ordinal(unsigned n);
// which returns the entry point of number n, or nullptr.
#pragma once
#include <string>

namespace zv::platform {

// Error numbers of a failed load, as the engine reports them.
inline constexpr int LIBRARY_NOT_FOUND = 126;  // no such file
inline constexpr int LIBRARY_BAD_IMAGE = 193;  // the file is not a loadable library

// Loads the library at path (an on-disk path; a bare file name is looked for beside the
// executable, then in the current folder). Returns nullptr on failure and fills the error
// number and text when given.
void* load_library(const std::string& path, int* error_number, std::string* error_text);
void* library_symbol(void* lib, const char* name);
// Entry point number ordinal through the library's zv_ordinal (nullptr when it has none).
void* library_ordinal(void* lib, unsigned ordinal);
void free_library(void* lib);

}  // namespace zv::platform
