// Internal to the platform layer: the SDL video subsystem, the window registry and the headless
// desktop state shared by windows, events, desktop queries and message boxes. Nothing outside
// src/platform/ includes this.
#pragma once
#include "platform/window.h"

#include <SDL.h>

namespace zv::platform::detail {

// Starts SDL video once (later calls answer from the first result). False when it fails.
bool sdl_video_init();
bool sdl_video_ready();
// Stops SDL video (a later sdl_video_init starts it again).
void sdl_video_quit();

// SDL window of display window index (0 the main window), or nullptr.
SDL_Window* sdl_window_of(int index);

// Thread that started SDL video (the thread that owns the windows), 0 before that.
SDL_threadID sdl_main_thread();

// Headless stand-ins for the desktop state: the message loop feeds every event it hands out
// while headless to this (keys, buttons, cursor); platform/desktop.h reads the result.
void headless_track_event(const WindowEvent& ev, int window_x, int window_y);

// Asks every top-level X window titled `title` (UTF-8) to close, as a window manager's close
// button does; true when one was found (x11_close.cpp).
bool close_x11_windows_titled(const std::string& title);
// True when the X server has a window manager that follows the desktop conventions (and so makes
// windows full screen when asked); false without one, or without an X server (x11_close.cpp).
bool x11_window_manager_running();

}  // namespace zv::platform::detail
