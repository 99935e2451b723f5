/*
 * Reads memory figures through sysinfo, administrator rights from the effective user id, and free
 * space through statvfs.
 */
#include "platform/system_info.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace zv::platform {

MemoryInfo memory_info() {
    struct sysinfo si {};
    if (sysinfo(&si) != 0) return {};
    // sysinfo counts memory in units of mem_unit; a zero unit is read as bytes.
    const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    return {uint64_t(si.totalram) * unit, (uint64_t(si.freeram) + uint64_t(si.bufferram)) * unit};
}

bool running_as_administrator() { return geteuid() == 0; }

int64_t free_disk_space(const std::string& disk_path) {
    struct statvfs st {};
    if (disk_path.empty() || statvfs(disk_path.c_str(), &st) != 0) return -1;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
    return int64_t(uint64_t(st.f_bavail) * uint64_t(st.f_frsize));
}

}  // namespace zv::platform
