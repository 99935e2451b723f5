// What the engine asks of the machine for reports and scripts: its memory, the rights the engine
// runs with, and the free space of a file system.
#pragma once
#include <cstdint>
#include <string>

namespace zv::platform {

// Physical memory in bytes: all of it, and what the system could hand out at once (the free
// memory and its buffers). Both 0 when the system does not say.
struct MemoryInfo {
    uint64_t total = 0;
    uint64_t available = 0;
};
MemoryInfo memory_info();

// Whether the engine runs with the administrator's rights (the superuser's).
bool running_as_administrator();

// The bytes this user may still write on the file system that holds the on-disk path; -1 when
// that cannot be told (the path does not exist, say).
int64_t free_disk_space(const std::string& disk_path);

}  // namespace zv::platform
