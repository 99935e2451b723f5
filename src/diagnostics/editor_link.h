// Opening a script source in the user's text editor at a line (the error dialog's Edit button).
//
// The editor is $VISUAL, else $EDITOR (either may carry arguments after the program, separated
// by spaces), else the desktop's default program for text files: the entry that
// `xdg-mime query default text/plain` names, looked up in the XDG data folders. Nothing goes
// through a shell. The arguments follow the command-line syntax of the editor, recognised by its
// program name; an editor run through Wine is recognised by the Windows program it runs and gets
// the file as a Windows path on drive Z:.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// On-disk path of a script file as the error dialog names it (cp932, relative to the game folder,
// backslash-separated): the game folder plus the UTF-8 name. Games are written on file systems
// that ignore case, so when that exact file is missing the name is matched as the file access
// layer matches game files.
std::string script_source_path(const std::string& file_cp932);

// The arguments that open path at line in the editor named program (a name or a path; compared
// without case and without ".exe"). An editor not in the table gets the path alone. Lines below 1
// count as 1.
std::vector<std::string> editor_arguments(std::string_view program, const std::string& path, int line);

// Starts the editor on the script file without waiting for it. Returns 0 when it was started,
// -1 when no editor was found or it could not be started.
int open_source_in_editor(const std::string& file_cp932, int line);

}  // namespace zv
