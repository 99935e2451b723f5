// The two shared text buffers (8192 bytes each) that messages are built in; scripts read and
// assign them as system values 122 and 123.
#pragma once
#include <string>

namespace zv {

inline constexpr size_t SHARED_TEXT_SIZE = 8192;
extern std::string g_shared_text[2];
void clear_shared_text_buffers();

}  // namespace zv
