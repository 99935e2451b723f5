// Asking the desktop: a save-file picker, a folder picker and opening a document with the
// desktop's own program.
//
// The pickers run zenity and read the chosen path from its standard output; the document is
// handed to xdg-open. Both programs are looked up on PATH (desktop_apps.h) and started with an
// argument vector, never through a shell (process.h), so any text in a title or path reaches the
// program as one argument, whatever characters it holds. Nothing is started while the engine is
// headless or when no window system is named in the environment (DISPLAY, WAYLAND_DISPLAY); a
// picker then answers as if it had been cancelled.
//
// Paths and titles here are on-disk / UTF-8 texts; callers convert from cp932.
#pragma once
#include <string>

namespace zv::platform {

// Whether the desktop helpers may start programs at all: not headless, and a display is named.
bool desktop_helpers_allowed();

// A save-file picker: title, the file or folder it starts from (a folder opens inside it), and
// one filter: its label ("PNG File(*.png)") and its pattern ("*.png"). The chosen path, or ""
// when the user cancelled, zenity is missing or fails, or the helpers are not allowed.
std::string pick_save_file(const std::string& title, const std::string& start, const std::string& filter_label,
                           const std::string& filter_pattern);

// A folder picker starting in `start`; the chosen folder, or "" in the same cases.
std::string pick_folder(const std::string& title, const std::string& start);

// Opens a file or an address with the desktop's program for it (xdg-open) and returns without
// waiting for it; the program is reaped when it ends. False when nothing was started: the
// helpers are not allowed, the target is empty, xdg-open is missing or does not start.
bool open_with_desktop(const std::string& target);

}  // namespace zv::platform
