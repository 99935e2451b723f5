// zvcompile zv [--messages ja|en] [SUFFIX]: the serving mode the engine starts when it runs a game from its script
// sources. The engine's blocks name the game folder; the compiled tables (or the error text) go
// back through them.
#pragma once
#include <string>

#include "compiler.h"

namespace zvc {

// Whether SUFFIX is one the engine gives: empty, or 1 to 20 ASCII digits (its process id).
bool valid_link_suffix(const std::string& suffix);

// Serves the engine whose blocks carry SUFFIX. 0 when the compiled files or the error text were
// handed over; 1 when the link failed (the blocks are missing, too small or not the engine's,
// a size does not fit, or the engine did not answer within 60 seconds), said on stderr.
int serve_engine(const std::string& suffix, const CompileOptions& options);

}  // namespace zvc
