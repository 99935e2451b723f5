// Control-flow commands: jumps, calls, blocks, loops, waits and tasks.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/node_tree.h"
#include "script/command_handlers.h"

namespace zv {

// The instructions IF binds at load: a condition of its own with both jump targets.
struct ScriptBody;
using CommandHandler = int (*)();
CommandHandler specialise_IF(const ScriptBody& body, uint32_t instruction);
// Resolves a "/"-separated task path below the task root into the parent node and the last
// name (empty for an empty path). Returns -1 for a malformed path or a missing parent.
int resolve_task_path(std::string_view path, Node** parent, std::string* leaf);
// The task a path names (empty path: the current task); -1 for a malformed path.
int find_task(std::string_view path, Node** node, Node** parent, std::string* leaf);
// Moves the current task to label number l (depths relative to the current call level).
int jump_to_label(int label);

}  // namespace zv
