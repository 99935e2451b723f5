// Named shared-memory blocks: POSIX shared-memory objects ("/" + name) mapped whole. Development
// runs use two of them to receive the compiled script tables from the script compiler.
//
// This file needs nothing but POSIX, so the script compiler (which links none of the engine)
// builds it too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv::platform {

// The compiler link's two blocks. Each engine adds its process id as a suffix (see
// compiler_block_name), so that two engines starting two games at once do not share blocks.
inline constexpr const char* COMPILER_BLOCK_NAME = "ZEVRINCompilerFileMapObject";
inline constexpr const char* COMPILER_BLOCK_NAME2 = "ZEVRINCompilerFileMapObject2";

// base + "." + suffix, or base alone when the suffix is empty. The suffix is handed to the
// compiler on its command line: "" when it has characters other than ASCII digits or more than 20.
std::string compiler_block_name(std::string_view base, std::string_view suffix);

// One mapped block. The object that created a block removes its name when it closes it; one that
// opened an existing block only unmaps it.
class SharedMemory {
public:
    SharedMemory() = default;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory() { close(); }

    // Creates the block with `size` bytes, all zero, and maps it. A leftover block of the same name
    // (from an engine that crashed) is replaced. False when the name is not valid (empty, with a
    // '/', longer than 200), size is 0, or the system refuses.
    bool create(std::string_view name, size_t size);
    // Opens an existing block and maps it whole. False when it does not exist, cannot be mapped,
    // or its size is outside [min_size, max_size].
    bool open(std::string_view name, size_t min_size, size_t max_size);
    // Unmaps the block; a block this object created is also removed.
    void close();

    bool is_open() const { return mData != nullptr; }
    uint8_t* data() { return mData; }
    const uint8_t* data() const { return mData; }
    size_t size() const { return mSize; }

    // A 32-bit field in host byte order, read and written atomically because the other process
    // polls it. False (nothing read or written) when offset is not 4-aligned or the field does
    // not lie inside the block.
    bool load_u32(size_t offset, uint32_t* value) const;
    bool store_u32(size_t offset, uint32_t value);

private:
    uint8_t* mData = nullptr;
    size_t mSize = 0;
    std::string mName;  // with the leading '/'; set only for a block this object created
};

}  // namespace zv::platform
