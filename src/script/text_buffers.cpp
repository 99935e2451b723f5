/*
 * Holds the two shared text buffers and empties both on request.
 */
#include "script/text_buffers.h"

namespace zv {

std::string g_shared_text[2];

void clear_shared_text_buffers() {
    g_shared_text[0].clear();
    g_shared_text[1].clear();
}

}  // namespace zv
