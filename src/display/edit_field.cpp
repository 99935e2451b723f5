// The engine-drawn one-line edit field (see edit_field.h).
#include "display/edit_field.h"

#include <algorithm>
#include <utility>

#include "display/ui_canvas.h"
#include "platform/codepage.h"

namespace zv::ui {

namespace {

using namespace detail;

constexpr int MARGIN = 2;  // between the frame and the text, left and right

// Keys that type a character when neither Ctrl nor Alt is held: the space bar, digits, letters,
// the keypad's digits and operators, and the punctuation keys.
bool types_character(int key) {
    return key == VK_SPACE || (key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z') ||
           (key >= 0x60 && key <= 0x6F) || (key >= 0xBA && key <= 0xC0) || (key >= 0xDB && key <= 0xDF) || key == 0xE2;
}

}  // namespace

void EditField::open(Rect rect, std::string_view text, size_t max_chars, const Theme& theme, Clipboard clipboard) {
    *this = EditField();
    mOpen = true;
    auto place = [](int v) { return std::clamp(v, -MAX_AREA, MAX_AREA); };
    mRect = {place(rect.x), place(rect.y), std::clamp(rect.w, 0, MAX_AREA), std::clamp(rect.h, 0, MAX_AREA)};
    mTheme = normalised(theme);
    mClipboard = std::move(clipboard);
    mEdit.reset(mTheme, text, std::string::npos, max_chars, view().w);
}

void EditField::close() { *this = EditField(); }

bool EditField::is_open() const { return mOpen; }

void EditField::set_text(std::string_view cp932) { mEdit.set_text(cp932); }

const std::string& EditField::text() const { return mEdit.text(); }

void EditField::set_focus(bool on) {
    if (!mOpen) return;
    if (!on) {
        mEdit.compose({}, 0);
        mSelecting = false;
    }
    mFocused = on;
}

bool EditField::focused() const { return mFocused; }

Rect EditField::bounds() const { return mOpen ? mRect : Rect{}; }
int EditField::caret() const { return int(mEdit.caret()); }
std::string_view EditField::selection() const { return mEdit.selection(); }
int EditField::scroll() const { return mEdit.scroll(); }

// Inside the frame and the margins; the text is centred in its height.
Rect EditField::view() const { return {mRect.x + 1 + MARGIN, mRect.y + 1, mRect.w - 2 - 2 * MARGIN, mRect.h - 2}; }

bool EditField::handle(const UiEvent& ev) {
    if (!mOpen) return false;
    switch (ev.kind) {
        case UiEvent::MouseDown:
        case UiEvent::MouseMove:
        case UiEvent::MouseUp: return on_mouse(ev);
        case UiEvent::KeyDown: return mFocused && on_key(ev);
        case UiEvent::TextInput:
            if (!mFocused) return false;
            mEdit.insert(platform::utf8_to_cp932(ev.text));
            return true;
        case UiEvent::TextEditing:
            if (!mFocused) return false;
            mEdit.compose(platform::utf8_to_cp932(ev.text), ev.cursor);
            return true;
        default: return false;
    }
}

bool EditField::on_mouse(const UiEvent& ev) {
    const bool inside = contains(mRect, ev.x, ev.y);
    switch (ev.kind) {
        case UiEvent::MouseDown:
            if (!inside) return false;
            if (ev.button == 1) {
                mFocused = true;
                mSelecting = true;
                mEdit.place_caret(ev.x - view().x, ev.shift);
            }
            return true;
        case UiEvent::MouseMove:
            // Past either end the text scrolls, as the caret follows the pointer.
            if (!mSelecting) return false;
            mEdit.place_caret(ev.x - view().x, true);
            return true;
        default:  // MouseUp: the game sees every release but that of the field's own press
            if (ev.button != 1 || !mSelecting) return false;
            mSelecting = false;
            return true;
    }
}

bool EditField::on_key(const UiEvent& ev) {
    if (mEdit.composing()) return true;  // the input method owns the keys while it composes
    if (ev.ctrl && !ev.alt) {
        switch (ev.key) {
            case 'A': mEdit.select_all(); return true;
            case 'C':
            case 'X':
                if (mEdit.selection().empty() || !mClipboard.write) return true;
                mClipboard.write(mEdit.selection());
                if (ev.key == 'X') mEdit.erase(true);
                return true;
            case 'V':
                if (mClipboard.read) mEdit.insert(mClipboard.read());
                return true;
            default: break;
        }
    }
    switch (ev.key) {
        case VK_BACK:
        case VK_DELETE: mEdit.erase(ev.key == VK_BACK); return true;
        case VK_LEFT:
        case VK_RIGHT:
        case VK_HOME:
        case VK_END: mEdit.move(ev.key, ev.shift); return true;
        default: return !ev.ctrl && !ev.alt && types_character(ev.key);
    }
}

// The face, a sunken frame (shaded above and on the left, lit below and on the right), the text.
void EditField::paint(uint32_t* frame, int frame_w, int frame_h, int stride_px) const {
    const Canvas cv = canvas_of(frame, frame_w, frame_h, stride_px);
    if (!mOpen || !cv.usable()) return;
    const Rect r = mRect;
    cv.fill(r, mTheme.field);
    cv.fill({r.x, r.y + r.h - 1, r.w, 1}, mTheme.lit_edge);
    cv.fill({r.x + r.w - 1, r.y, 1, r.h}, mTheme.lit_edge);
    cv.fill({r.x, r.y, r.w - 1, 1}, mTheme.border);
    cv.fill({r.x, r.y, 1, r.h - 1}, mTheme.border);
    mEdit.paint(cv, view(), mFocused);
}

}  // namespace zv::ui
