// Frame capture for game makers' automation: --capture DIR writes the main window's presented
// frame as DIR/frameNNNNNN.png (NNNNNN the frame tick), every tick or only the ticks listed with
// --capture-ticks.
#pragma once
#include <cstdint>

namespace zv {

// True when this tick's frame is to be written.
bool capture_wanted();
// Writes a top-down B,G,R,A picture (stride w words) for the current tick. False on failure.
bool capture_frame(const uint32_t* bgra, int w, int h);

}  // namespace zv
