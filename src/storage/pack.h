// Pack archives: discovery of the game's .zpf packs (and packs appended to the executable),
// the merged entry table sorted by name hash, lookup, reading, verification and self-repair.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "storage/file_access.h"

namespace zv {

// Finds and registers every pack at start-up (before any compiled table is read) and plugs the
// packs into the file access layer (g_file_hooks). `appended_base` is the offset of packs
// appended to the executable (0 when none). Returns 0, or -1 after reporting the error.
int open_packs(const std::string& game_folder, bool self_contained, uint64_t appended_base);
void close_packs();

// Lookup in the entry table: 1 found (req records pack, entry and attribute position), 0 not
// found, -2 a pack holding a candidate cannot be opened.
int pack_find(FileRequest* req, const char* name);
// The same lookup by a scan over the whole entry table: the reference that the ordered search
// of pack_find must agree with (tests and the benchmark compare the two).
int pack_find_linear(FileRequest* req, const char* name);
// Reads the entry a lookup recorded into req->data (verifying, repairing, unpacking): 0 or -1
// after reporting the error. Runs on the file loader thread.
int pack_read_entry(FileRequest* req);

// Whether the settings table came from a pack (the packed-game flag).
bool packed_game();

// Walks the plain names of every registered pack's entries: pack by pack in the order they were
// registered, each pack's entries in index order (shadowed entries included), until visit returns
// false. 0, or -1 after reporting the error: 901040 with the pack's path when a pack does not
// open, the survey message when its index cannot be read or walked.
int visit_pack_entry_names(const std::function<bool(const std::string& name)>& visit);

}  // namespace zv
