// Window size arithmetic of the presenter.
#include "display/geometry.h"

#include <cstdint>

namespace zv {

namespace {

// gw * fh / gh and gh * fw / gw: the other extent of the game picture scaled to one given extent.
int width_for_height(int gw, int gh, int fh) { return int(int64_t(gw) * fh / gh); }
int height_for_width(int gw, int gh, int fw) { return int(int64_t(gh) * fw / gw); }

ClientFit fit_width(int gw, int gh, int fw) { return {fw, height_for_width(gw, gh, fw), SCALE_FIT_WIDTH}; }
ClientFit fit_height(int gw, int gh, int fh) { return {width_for_height(gw, gh, fh), fh, SCALE_FIT_HEIGHT}; }

}  // namespace

ClientFit fit_client_size(int gw, int gh, int fw, int fh, int setting, bool maximised_windowed, int sw, int sh) {
    if (gw <= 0 || gh <= 0) return {gw, gh, SCALE_NONE};
    // The target is no taller than the picture scaled to the target's width: scaled to the
    // target's height, the picture is no wider than the target.
    const bool height_bound = int64_t(fh) <= int64_t(gh) * fw / gw;

    ClientFit fit;
    if (setting == 1 || maximised_windowed) {
        fit = height_bound ? fit_height(gw, gh, fh) : fit_width(gw, gh, fw);
    } else if (setting == 2) {
        // A cover is meant to overflow the target; the screen does not cut it either.
        return height_bound ? fit_width(gw, gh, fw) : fit_height(gw, gh, fh);
    } else if (setting == 3) {
        fit = {fw, fh, SCALE_STRETCH};
    } else {
        fit = {gw, gh, SCALE_NONE};
    }
    if (sw > 0 && fit.width > sw) fit.width = sw;
    if (sh > 0 && fit.height > sh) fit.height = sh;
    return fit;
}

void keep_aspect(int gw, int gh, int area_w, int area_h, int* w, int* h) {
    if (gw <= 0 || gh <= 0) {
        *w = area_w;
        *h = area_h;
        return;
    }
    const double aspect = double(gw) / gh;
    if (int64_t(gw) * area_h < int64_t(area_w) * gh) {
        *h = area_h;
        *w = int(aspect * area_h + 0.5);
    } else {
        *w = area_w;
        *h = int(area_w / aspect + 0.5);
    }
}

void centre_offset(int aw, int ah, int cw, int ch, int* x, int* y) {
    *x = (aw - cw) / 2;
    *y = (ah - ch) / 2;
}

bool choose_fullscreen_mode(const std::vector<platform::DisplayMode>& modes, int monitor_w, int monitor_h, int gw,
                            int gh, int depth, int* w, int* h) {
    if (monitor_w <= 0 || monitor_h <= 0) return false;
    const int64_t aspect = int64_t(monitor_w) * 1000 / monitor_h;
    int64_t best = -1;
    for (const platform::DisplayMode& m : modes) {
        if (m.width < gw || m.height < gh || m.height <= 0 || m.depth != depth) continue;
        if (int64_t(m.width) * 1000 / m.height != aspect) continue;
        const int64_t area = int64_t(m.width) * m.height;
        if (best >= 0 && area >= best) continue;
        best = area;
        *w = m.width;
        *h = m.height;
    }
    return best >= 0;
}

}  // namespace zv
