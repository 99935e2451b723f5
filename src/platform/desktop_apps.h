// Programs and the desktop's choice of them: programs found on PATH, the desktop entries of the
// XDG data folders and the command their Exec lines give, and the program the desktop opens a
// type of file with. Paths are on-disk / UTF-8 texts. Nothing here goes through a shell: the
// helpers are started with an argument vector (process.h) and a command is kept as its words.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform {

// Full path of an executable file named `name` in one of PATH's folders (an empty entry is the
// current folder; without PATH the usual system folders are searched); "" when there is none or
// the name holds a slash.
std::string find_program(const std::string& name);

// The program the first word of a command names: a word with a slash is a path, taken when it
// is a program (process.h's is_program); a bare name is looked up on PATH. "" when it names none.
std::string command_program(const std::string& word);

// The words of a desktop entry's Exec value. Spaces and tabs separate them; double quotes group
// one, in which a backslash takes the next character as it is. The field codes (%f, %U, ...)
// stand for what a launcher fills in and are dropped; "%%" is a '%'.
std::vector<std::string> exec_words(std::string_view exec);

// The command of the desktop's default application for a MIME type: the words of the Exec line of
// the desktop entry that `xdg-mime query default` names for it. The entry is looked up by its id
// in the applications folders of the XDG data folders (the user's first, then XDG_DATA_DIRS, else
// /usr/local/share and /usr/share); an id's '-' may stand for a subfolder (kde4-kate.desktop is
// kde4/kate.desktop). Empty when xdg-mime is missing or names no entry, the answer is not an
// entry id, or the entry is missing or has no Exec line.
std::vector<std::string> default_application(const std::string& mime_type);

// The program the desktop opens a file with (an on-disk path): the file's type from
// `xdg-mime query filetype`, and the program of that type's default application (an absolute
// path, or a name found on PATH). "" when the engine is headless, xdg-mime is missing or answers
// nothing, or the entry names no program that exists. The query needs no display, so only
// headless runs skip it.
std::string program_for_file(const std::string& path);

}  // namespace zv::platform
