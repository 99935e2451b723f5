// The default texts of the message table (zve.zbn): one per error number the engine raises, in
// Japanese and in English (UTF-8 printf formats with the same conversions in the same order).
// The compiler writes one language of them into a game's table; the engine takes the texts it
// builds in (file and pack errors, which must read right before any table is loaded) from here.
#pragma once
#include <cstdint>
#include <span>

namespace zv {

struct DefaultMessage {
    uint32_t number;
    const char* ja;
    const char* en;
};

// Every default message, in ascending number order.
std::span<const DefaultMessage> default_messages();
// The default message of a number, or nullptr.
const DefaultMessage* default_message(uint32_t number);

}  // namespace zv
