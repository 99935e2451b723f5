// Message boxes and the engine's error dialog.
//
// With a window system they are SDL message boxes (owned by the main window when it exists).
// Headless (--headless, or no display) every box is written to stderr and to the message
// log that tests read, and is answered with its default button. A box that the window system
// fails to show is treated the same way, so a box never blocks a run that nobody can see; and so
// is every box of an unattended run (one driven by recorded input), which nobody answers.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform {

// Box types (low four bits), icons, modality, default button.
enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
    MB_SYSTEMMODAL = 0x1000,
};

// Answers.
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// Answers of the error dialog.
inline constexpr int ERROR_DIALOG_EDIT = 1033;
inline constexpr int ERROR_DIALOG_EXIT = 1034;

// The button labels of message boxes and of the error dialog (UTF-8). Japanese until set.
struct ButtonLabels {
    std::string ok, cancel, yes, no, abort, retry, ignore, edit, exit;
};
void set_button_labels(const ButtonLabels& labels);

// Whether the user's language is Japanese: the locale's language (LC_ALL, else LC_MESSAGES,
// else LANG) begins with "ja".
bool user_language_japanese();

// Shows a message box; texts are cp932. Returns the chosen answer.
int message_box(std::string_view text_cp932, std::string_view caption_cp932, unsigned flags);

// The error dialog: the message with an Edit button (only when show_edit and edit_enabled)
// and an Exit button. Returns ERROR_DIALOG_EDIT or ERROR_DIALOG_EXIT. Headless: Exit.
int error_dialog(std::string_view caption_cp932, std::string_view text_cp932, bool show_edit, bool edit_enabled);

// Closes the box on screen, if any, as its window's close button would; the call that opened it
// returns the box's default answer. Safe from any thread (the stop signal's watcher uses it).
void close_open_boxes();

void set_headless(bool on);
bool headless();
// Unattended: the window system's boxes are not shown but logged and answered as headless ones,
// while windows stay real.
void set_unattended(bool on);
bool unattended();

// The answer headless boxes give when it is one of the box's buttons (for example IDNO for a
// YESNO box); 0 restores the default button.
void set_headless_answer(int answer);

// UTF-8 texts of every box shown, in order. Read it while no other thread shows boxes.
const std::vector<std::string>& message_log();
void clear_message_log();

// True when a window system is named in the environment (DISPLAY or WAYLAND_DISPLAY set); it
// starts nothing.
bool display_named();
// True when SDL video can start with a real window system (DISPLAY or WAYLAND_DISPLAY set and
// the video subsystem initialises with a driver other than the dummy ones). Call it from the
// main thread; it leaves the video subsystem initialised when it succeeds.
bool display_available();

}  // namespace zv::platform
