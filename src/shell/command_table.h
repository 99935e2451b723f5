// The engine's handler table, installed from the command catalogue.
#pragma once

namespace zv {

// Every slot gets the handler its catalogue entry names; slots the catalogue does not list report
// an unknown command.
void install_command_table();

}  // namespace zv
