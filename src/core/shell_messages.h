// The shell's message queue: what other threads and subsystems ask of the thread that owns the
// windows (close a window, end the loop, show a window, present the frames handed over). Any
// thread may post; the shell's message loop takes them in order.
#pragma once

namespace zv {

enum ShellMessage { MSG_CLOSE = 1, MSG_QUIT = 2, MSG_SHOW = 3, MSG_PRESENT = 4 };

struct PostedMessage {
    ShellMessage message;
    int window;
};

void post_shell_message(ShellMessage message, int window = 0);
// The oldest waiting message; false when none waits.
bool take_shell_message(PostedMessage* out);

}  // namespace zv
