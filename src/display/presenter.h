// The presenter: puts each display window's composed canvas on screen. A canvas the size of the
// window's client area goes in as it is; otherwise it is first scaled on the CPU (sharpened
// bilinear, or nearest neighbour when the player chose it) into the window's presentation
// buffer. A maximised main window shows the picture fitted and centred on black. A window with
// nothing to show is painted black every frame tick.
#pragma once
#include <cstdint>

namespace zv {

// Where window `index` shows a picture of picture_w x picture_h: the offset of its top-left corner
// in the client area and the size it is drawn at (the client size for the main window, fitted
// and centred when maximised or full screen; the picture's own size in a sub-window).
struct Placement {
    int x, y, width, height;
};
Placement picture_placement(int index, int picture_w, int picture_h);

// Every frame tick, after composition: each window is painted black when it shows nothing, and
// presented when its canvas changed this frame or the window asked to be painted again, with the
// engine's widgets (menus.h) over it. Also writes the --capture frames: the picture with the edit
// field on it, without menus and boxes. 0 or -1.
int present_windows();
// While a window movie plays the main window is not composed: its picture as last composed is
// shown with the movie's picture (w x h, client coordinates (x, y)) and the edit field over it.
// Also writes the --capture frame (the picture area with the movie in it).
void present_movie_frame(const uint32_t* px, int w, int h, int x, int y);
// Engine thread mode: the main thread presents the frames the engine thread handed over.
void present_handed_over_frames();
// The window system resized window `index`: the main window keeps the game's aspect ratio
// (a resizable window is brought to the nearest client size with that ratio).
void window_resized(int index);
// Applies the main window's size limits (a quarter of the picture up to the screen).
void apply_window_size_limits(int index);

}  // namespace zv
