// The file commands: CSVREAD splits a comma-separated text file into a string array, CSVCOUNT
// counts its fields, TEXTREAD reads a text file line by line into a string array, FILEINFO asks
// about a folder, file, picture or sound, and FILE saves a layer's picture, queues a picture for
// preloading, creates, copies and deletes files and folders, and starts other programs.
//
// Reading. CSVREAD, CSVCOUNT and TEXTREAD read through the file access layer (packs included);
// their file names are lowered and their slashes become backslashes. The scanning rules are those
// of storage/csv_scan.h. The array of CSVREAD and TEXTREAD is filled from element 0, as far as it
// reaches, whatever element the argument names. Their texts keep every byte of the file, NUL bytes
// included, with two limits: a CSVREAD field keeps at most 4095 bytes and a TEXTREAD line at most
// 4094 bytes before its CR; a longer one is stored cut to that length at a character boundary.
// TEXTREAD without a file reads no line, so it only empties elements 0 and 1 (and clears the
// message buffers when asked).
//
// FILEINFO's program query asks the desktop which program opens the file (xdg-mime and the
// desktop entry it names; see platform/desktop_apps.h); headless it answers the empty text.
//
// Paths follow the one rule of storage/game_paths.h: reading from the game and save folders,
// writing only inside them, links resolved. A path outside is refused with a message box and that
// operation does nothing (the command goes on and ends with 0, as after a failed copy; a refused
// read leaves the result array as it was; FILEINFO answers 0 or the empty text). Relative paths
// are taken from the game folder, as every game path is, matching existing names without regard
// to ASCII case.
//
// Starting programs (FILE run and runwait) never goes through a shell: an executable file is
// started directly with the parameters split into arguments (split_program_parameters), any other
// file or folder, and an address such as "https://...", is handed to the desktop's opener
// (xdg-open, never waited for); a name that is no file of the game folder is looked up on PATH.
// A headless engine starts nothing.
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include "script/command_handlers.h"

namespace zv {

// The parameters of a started program as its arguments: split at spaces and tabs outside double
// quote marks; the quote marks group and are dropped ("" gives an empty argument).
std::vector<std::string> split_program_parameters(std::string_view parameters);

}  // namespace zv
