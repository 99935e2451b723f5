// Control-flow commands: jumps, calls, blocks, loops, waits and tasks.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/node_tree.h"

namespace zv {

int cmd_GOTO();
int cmd_WAIT();
int cmd_IF();
// The instructions IF binds at load: a condition of its own with both jump targets.
struct ScriptBody;
using CommandHandler = int (*)();
CommandHandler specialise_IF(const ScriptBody& body, uint32_t instruction);
int cmd_ELSE();
int cmd_ELSEJUMP();
int cmd_ENDIF();
int cmd_GOSUB();
int cmd_RETURN();
int cmd_LOOP();
int cmd_LOOPEND();
int cmd_LOOPBREAK();
int cmd_LOOPNEXT();
int cmd_BLOCKBREAK();
int cmd_BLOCKREDO();
int cmd_TASK();
int cmd_TASKEND();
int cmd_LABELTEST();
int cmd_CMDOPTION();
int cmd_ARGCHECK();
// Resolves a "/"-separated task path below the task root into the parent node and the last
// name (empty for an empty path). Returns -1 for a malformed path or a missing parent.
int resolve_task_path(std::string_view path, Node** parent, std::string* leaf);
// The task a path names (empty path: the current task); -1 for a malformed path.
int find_task(std::string_view path, Node** node, Node** parent, std::string* leaf);
// Moves the current task to label number l (depths relative to the current call level).
int jump_to_label(int label);

}  // namespace zv
