// Window size arithmetic of the presenter: the client size of a game picture shown full screen or
// in a maximised window, the aspect-keeping size while the user drags a window edge, and the offset
// that centres a client inside an area. Pure integer arithmetic (one rounding step in doubles) with
// 64-bit intermediates, so sizes of any realistic screen never overflow.
#pragma once
#include <vector>

#include "platform/desktop.h"

namespace zv {

// How the picture is scaled for a target area.
enum ScalingKind { SCALE_NONE = 0, SCALE_FIT_WIDTH = 1, SCALE_FIT_HEIGHT = 2, SCALE_STRETCH = 3 };

struct ClientFit {
    int width, height;
    int kind;  // ScalingKind
};

// Client size of a game picture gw x gh shown over a target fw x fh (full screen or a maximised
// window) on a screen sw x sh. `setting` is the user's scaling choice:
//   1  fit: the largest picture of the game's aspect inside the target. It is height-bound when
//      fh <= gh * fw / gw (integer division): (gw * fh / gh, fh), SCALE_FIT_HEIGHT; otherwise
//      (fw, gh * fw / gw), SCALE_FIT_WIDTH. A maximised window always fits this way, whatever
//      the setting.
//   2  cover: the opposite choice, so the picture covers the target and may exceed it (and the
//      screen): height-bound gives (fw, gh * fw / gw), SCALE_FIT_WIDTH, else (gw * fh / gh, fh),
//      SCALE_FIT_HEIGHT.
//   3  stretch: (fw, fh), SCALE_STRETCH.
//   0 and any other value: the game's own size (gw, gh), SCALE_NONE.
// Except for a cover, a client wider or taller than the screen is cut to the screen on that axis.
// A screen extent below 1 is taken as unknown and cuts nothing. gw or gh below 1 gives (gw, gh),
// SCALE_NONE.
ClientFit fit_client_size(int gw, int gh, int fw, int fh, int setting, bool maximised_windowed, int sw, int sh);

// User resizing: the largest client inside area_w x area_h (already limited to the screen) that
// keeps the game's aspect gw / gh. When gw / gh < area_w / area_h (compared as 64-bit cross
// products) the height wins: h = area_h, w = int(aspect * h + 0.5); otherwise the width wins:
// w = area_w, h = int(w / aspect + 0.5), with aspect = double(gw) / gh. gw or gh below 1 gives the
// area itself.
void keep_aspect(int gw, int gh, int area_w, int area_h, int* w, int* h);

// Offset that centres a client cw x ch inside an area aw x ah: ((aw - cw) / 2, (ah - ch) / 2),
// truncated toward zero (a client larger than the area gets a negative offset).
void centre_offset(int aw, int ah, int cw, int ch, int* x, int* y);

// Full screen with a display-mode change: the smallest mode (by area) whose aspect equals the
// monitor's (width * 1000 / height, integer division), that is at least gw x gh and has the
// desktop's colour depth. False when the display has none.
bool choose_fullscreen_mode(const std::vector<platform::DisplayMode>& modes, int monitor_w, int monitor_h, int gw,
                            int gh, int depth, int* w, int* h);

}  // namespace zv
