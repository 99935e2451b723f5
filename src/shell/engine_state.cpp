#include "shell/engine.h"

namespace zv {

Engine g_engine;

}  // namespace zv
