// A one-line edit field that a game places on its window (SYSTEMCALL 10102), drawn by the engine
// like the other widgets of ui_widgets.h: it takes events in client pixels, keeps its state and
// paints into the frame, and knows neither SDL nor the engine.
//
// It looks and works like a desktop edit control: a white field with a thin sunken frame, the
// text scrolling sideways to keep the caret in view. A left click in it gives it the focus and
// places the caret (Shift+click and dragging select); a click elsewhere leaves the focus where it
// is. With the focus, typed text goes in (UTF-8 converted to cp932, control characters dropped,
// the input method's composition shown underlined at the caret), Backspace and Delete remove the
// selection or a whole character, Left/Right/Home/End move the caret and select with Shift,
// Ctrl+A selects everything and Ctrl+C, Ctrl+X and Ctrl+V copy, cut and paste through the
// clipboard it is given. The caret does not blink.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "display/ui_widgets.h"

namespace zv::ui {

// Where Ctrl+C and Ctrl+X put the selection and Ctrl+V takes its text from (cp932). A missing
// function makes its keys do nothing.
struct Clipboard {
    std::function<std::string()> read;
    std::function<void(std::string_view)> write;
};

class EditField {
public:
    // Opens the field at `rect` with `text`, holding at most `max_chars` characters (a lead byte
    // and its trail byte are one), without the focus; an open field is replaced.
    void open(Rect rect, std::string_view text, size_t max_chars, const Theme& theme, Clipboard clipboard);
    void close();
    bool is_open() const;
    // Replaces the text, held to the limit and without control characters; the caret goes to
    // the end.
    void set_text(std::string_view cp932);
    const std::string& text() const;
    // Losing the focus drops an unfinished composition.
    void set_focus(bool on);
    bool focused() const;
    // One event. True when the field took it and the game must not see it: a button pressed over
    // the field, and the pointer's moves and the left button's release after a left press there;
    // with the focus the text, the composition, the editing keys (those above, and any key that
    // types a character while neither Ctrl nor Alt is held) and every key while the input method
    // composes. Other releases of keys and buttons, and the wheel, always go on to the game.
    bool handle(const UiEvent& ev);
    void paint(uint32_t* frame, int frame_w, int frame_h, int stride_px) const;
    Rect bounds() const;  // the field, frame included (empty when closed)
    // The editing state, for tests: the caret as a byte offset, the selected bytes, and the
    // pixels of text scrolled off the left edge.
    int caret() const;
    std::string_view selection() const;
    int scroll() const;

private:
    bool on_key(const UiEvent& ev);
    bool on_mouse(const UiEvent& ev);
    Rect view() const;

    bool mOpen = false;
    bool mFocused = false;
    bool mSelecting = false;  // the left button went down in the field and is still down
    Rect mRect;
    Theme mTheme;
    Clipboard mClipboard;
    detail::LineEdit mEdit;
};

}  // namespace zv::ui
