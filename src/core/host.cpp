#include "core/host.h"

namespace zv::detail {

HostFacts g_host;

}  // namespace zv::detail
