/*
 * Keeps posted shell messages in a first-in, first-out queue under one mutex, so posting from any
 * thread and taking on the shell thread do not race.
 */
#include "core/shell_messages.h"

#include <deque>
#include <mutex>

namespace zv {

namespace {

std::mutex g_queue_lock;
std::deque<PostedMessage> g_messages;

}  // namespace

void post_shell_message(ShellMessage message, int window) {
    std::lock_guard<std::mutex> lock(g_queue_lock);
    g_messages.push_back({message, window});
}

bool take_shell_message(PostedMessage* out) {
    std::lock_guard<std::mutex> lock(g_queue_lock);
    if (g_messages.empty()) return false;
    *out = g_messages.front();
    g_messages.pop_front();
    return true;
}

}  // namespace zv
