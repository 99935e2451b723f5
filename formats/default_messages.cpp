/*
 * Keeps the built-in messages from default_messages.inc in a copy sorted by number, made once on
 * first use. default_messages() hands out that sorted copy, and default_message() searches it by
 * binary search.
 */
#include "formats/default_messages.h"

#include <algorithm>
#include <array>

namespace zv {

namespace {

constexpr DefaultMessage kUnsorted[] = {
#define ZV_MESSAGE(number, ja, en) {number, ja, en},
#include "formats/default_messages.inc"
#undef ZV_MESSAGE
};

const std::array<DefaultMessage, std::size(kUnsorted)>& sorted() {
    static const std::array<DefaultMessage, std::size(kUnsorted)> list = [] {
        std::array<DefaultMessage, std::size(kUnsorted)> a;
        std::copy(std::begin(kUnsorted), std::end(kUnsorted), a.begin());
        std::sort(a.begin(), a.end(),
                  [](const DefaultMessage& x, const DefaultMessage& y) { return x.number < y.number; });
        return a;
    }();
    return list;
}

}  // namespace

std::span<const DefaultMessage> default_messages() { return sorted(); }

const DefaultMessage* default_message(uint32_t number) {
    const auto& list = sorted();
    // lower_bound gives the first entry whose number is not below the one asked for. With numbers
    // 3, 7, 9, asking for 7 finds 7 and asking for 8 lands on 9, which does not match, so nullptr.
    auto it = std::lower_bound(list.begin(), list.end(), number,
                               [](const DefaultMessage& m, uint32_t n) { return m.number < n; });
    return it != list.end() && it->number == number ? &*it : nullptr;
}

}  // namespace zv
