#include "platform/dialogs.h"

#include "platform/codepage.h"
#include "platform/sdl_video.h"
#include "platform/signals.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace zv::platform {

namespace {

std::atomic<bool> g_headless{false};
std::atomic<bool> g_unattended{false};
std::atomic<int> g_headlessAnswer{0};
std::mutex g_logMutex;  // guards g_messageLog and the stderr lines
std::vector<std::string> g_messageLog;
std::mutex g_boxMutex;    // one box on screen at a time
std::mutex g_openMutex;   // guards g_openTitle
std::string g_openTitle;  // the title of the box on screen (UTF-8), empty when none

struct Button {
    int id;
    const std::string* label;  // UTF-8
};

struct ButtonSet {
    Button buttons[3];
    int count;
    int escapeId;  // answer of Esc and of closing the box
};

// The labels in use. Every set ever given is kept (a run sets them once or twice), so a box
// being shown on another thread never sees its labels freed.
const ButtonLabels kFirstLabels = {"OK", "キャンセル", "はい", "いいえ", "中止", "再試行", "無視", "編集", "終了"};
std::atomic<const ButtonLabels*> g_labels{&kFirstLabels};
std::mutex g_labelsMutex;
std::deque<ButtonLabels> g_labelSets;

ButtonSet buttons_for(unsigned flags) {
    const ButtonLabels& l = *g_labels.load();
    switch (flags & 0xF) {
        case MB_OKCANCEL: return {{{IDOK, &l.ok}, {IDCANCEL, &l.cancel}}, 2, IDCANCEL};
        case MB_ABORTRETRYIGNORE:
            return {{{IDABORT, &l.abort}, {IDRETRY, &l.retry}, {IDIGNORE, &l.ignore}}, 3, IDABORT};
        case MB_YESNOCANCEL: return {{{IDYES, &l.yes}, {IDNO, &l.no}, {IDCANCEL, &l.cancel}}, 3, IDCANCEL};
        case MB_YESNO: return {{{IDYES, &l.yes}, {IDNO, &l.no}}, 2, IDNO};
        case MB_RETRYCANCEL: return {{{IDRETRY, &l.retry}, {IDCANCEL, &l.cancel}}, 2, IDCANCEL};
        default: return {{{IDOK, &l.ok}}, 1, IDOK};
    }
}

int default_answer(const ButtonSet& set, unsigned flags) {
    int index = (flags & MB_DEFBUTTON3) ? 2 : (flags & MB_DEFBUTTON2) ? 1 : 0;
    if (index >= set.count) index = 0;
    return set.buttons[index].id;
}

std::string without_cr(const std::string& s) {
    std::string r;
    r.reserve(s.size());
    for (char c : s)
        if (c != '\r') r.push_back(c);
    return r;
}

void log_box(const std::string& text, const std::string& caption, const char* tag, bool to_stderr) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_messageLog.push_back(text);
    if (to_stderr) {
        // Most of the engine's boxes have no caption: their line is the text alone.
        if (caption.empty())
            std::fprintf(stderr, "[%s] %s\n", tag, text.c_str());
        else
            std::fprintf(stderr, "[%s] %s: %s\n", tag, caption.c_str(), text.c_str());
        std::fflush(stderr);
    }
}

// Shows an SDL box; returns the chosen button id, escape_id when the box was closed, or -2 when
// no box could be shown.
int show_sdl_box(const std::string& text, const std::string& caption, Uint32 kind, const Button* buttons, int count,
                 int default_id, int escape_id) {
    SDL_MessageBoxButtonData data[3];
    for (int i = 0; i < count; ++i) {
        data[i].flags = 0;
        if (buttons[i].id == default_id) data[i].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (buttons[i].id == escape_id) data[i].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        data[i].buttonid = buttons[i].id;
        data[i].text = buttons[i].label->c_str();
    }
    std::string shownText = without_cr(text);
    std::string shownCaption = without_cr(caption);
    SDL_MessageBoxData box{};
    box.flags = kind | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    // The box belongs to the main window only when called on the thread that runs the windows;
    // a box from a loader thread stands alone.
    box.window =
        detail::sdl_video_ready() && SDL_ThreadID() == detail::sdl_main_thread() ? detail::sdl_window_of(0) : nullptr;
    box.title = shownCaption.c_str();
    box.message = shownText.c_str();
    box.numbuttons = count;
    box.buttons = data;
    int chosen = -1;
    std::lock_guard<std::mutex> lock(g_boxMutex);
    // A box is not opened once a stop signal has come; one that is open when it comes is closed
    // (close_open_boxes) and gives its default answer.
    if (stop_signal()) return default_id;
    {
        std::lock_guard<std::mutex> open(g_openMutex);
        g_openTitle = shownCaption;
    }
    const int shown = SDL_ShowMessageBox(&box, &chosen);
    {
        std::lock_guard<std::mutex> open(g_openMutex);
        g_openTitle.clear();
    }
    if (stop_signal()) return default_id;
    if (shown != 0) return -2;
    return chosen < 0 ? escape_id : chosen;
}

Uint32 sdl_kind(unsigned flags) {
    switch (flags & 0xF0) {
        case MB_ICONERROR: return SDL_MESSAGEBOX_ERROR;
        case MB_ICONWARNING: return SDL_MESSAGEBOX_WARNING;
        case MB_ICONQUESTION:
        case MB_ICONINFORMATION: return SDL_MESSAGEBOX_INFORMATION;
        default: return 0;
    }
}

}  // namespace

void set_button_labels(const ButtonLabels& labels) {
    std::lock_guard<std::mutex> lock(g_labelsMutex);
    g_labels.store(&g_labelSets.emplace_back(labels));
}

void set_headless(bool on) { g_headless.store(on); }
bool headless() { return g_headless.load(); }
void set_unattended(bool on) { g_unattended.store(on); }
bool unattended() { return g_unattended.load(); }
void set_headless_answer(int answer) { g_headlessAnswer.store(answer); }

const std::vector<std::string>& message_log() { return g_messageLog; }

void clear_message_log() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_messageLog.clear();
}

int message_box(std::string_view text_cp932, std::string_view caption_cp932, unsigned flags) {
    std::string text = cp932_to_utf8(text_cp932);
    std::string caption = cp932_to_utf8(caption_cp932);
    ButtonSet set = buttons_for(flags);
    int answer = default_answer(set, flags);

    if (!headless() && !unattended()) {
        int chosen = show_sdl_box(text, caption, sdl_kind(flags), set.buttons, set.count, answer, set.escapeId);
        if (chosen != -2) {
            log_box(text, caption, "message", false);
            return chosen;
        }
    }
    int wanted = g_headlessAnswer.load();
    for (int i = 0; i < set.count; ++i)
        if (wanted != 0 && set.buttons[i].id == wanted) answer = wanted;
    log_box(text, caption, "message", true);
    return answer;
}

int error_dialog(std::string_view caption_cp932, std::string_view text_cp932, bool show_edit, bool edit_enabled) {
    std::string text = cp932_to_utf8(text_cp932);
    std::string caption = cp932_to_utf8(caption_cp932);
    if (!headless() && !unattended()) {
        Button buttons[2];
        int count = 0;
        bool edit = show_edit && edit_enabled;
        const ButtonLabels& labels = *g_labels.load();
        if (edit) buttons[count++] = {ERROR_DIALOG_EDIT, &labels.edit};
        buttons[count++] = {ERROR_DIALOG_EXIT, &labels.exit};
        int chosen = show_sdl_box(text, caption, SDL_MESSAGEBOX_ERROR, buttons, count,
                                  edit ? ERROR_DIALOG_EDIT : ERROR_DIALOG_EXIT, ERROR_DIALOG_EXIT);
        if (chosen != -2) {
            log_box(text, caption, "error", false);
            return chosen == ERROR_DIALOG_EDIT ? ERROR_DIALOG_EDIT : ERROR_DIALOG_EXIT;
        }
    }
    log_box(text, caption, "error", true);
    return ERROR_DIALOG_EXIT;
}

void close_open_boxes() {
    std::string title;
    {
        std::lock_guard<std::mutex> open(g_openMutex);
        title = g_openTitle;
    }
    if (title.empty()) return;
    const char* driver = detail::sdl_video_ready() ? SDL_GetCurrentVideoDriver() : nullptr;
    if (driver && std::strcmp(driver, "x11") == 0) detail::close_x11_windows_titled(title);
}

bool user_language_japanese() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return std::strncmp(v, "ja", 2) == 0;
    }
    return false;
}

bool display_named() {
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wl && *wl);
}

bool display_available() {
    if (!display_named()) return false;
    if (!detail::sdl_video_init()) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "offscreen") != 0 &&
           std::strcmp(driver, "evdev") != 0;
}

}  // namespace zv::platform
