// The loader threads and the picture cache: the file loader thread (loose files and pack entries
// for the file access layer), the picture decode thread, the picture preload thread with its
// 1024-entry queue, and the four 128-entry picture cache groups.
#pragma once
#include <cstdint>
#include <string>

#include "storage/file_access.h"
#include "storage/picture.h"

namespace zv {

inline constexpr int PRELOAD_QUEUE_SIZE = 1024;
inline constexpr int PRELOAD_NAME_MAX = 260;
inline constexpr int CACHE_GROUPS = 4;
inline constexpr int CACHE_GROUP_SIZE = 128;

// Start-up: the decode thread, then the file loader thread, then the preload thread; plugs the
// picture cache into the file access layer. 0, or -1 after reporting the failure (also when the
// engine's critical sections do not exist yet). Starting running threads again does nothing.
int start_loader_threads();
// Shutdown: sets the quit flag, waits for the preload thread, then ends the file loader and
// decode threads, and releases the picture cache and the preload queue.
void stop_loader_threads();

// Runs a file job on the file loader thread (1 loose file, 2 pack entry) and waits for it;
// before the threads start (and after they stop) the job runs on the calling thread.
int run_file_job(FileRequest* req, const char* name, int job);
// The job itself, as the file loader thread runs it (defined by the file access layer): 0, or -1
// after the job has shown its message.
int perform_file_job(FileRequest* req, const char* name, int job);
// Decodes a loaded file into a picture on the decode thread and waits; 0 or non-zero. The file
// bytes of req are consumed. Without a running decode thread the decode runs on the caller.
int decode_on_thread(const char* name, FileRequest* req, uint8_t kind, Picture* out);

// Queues a picture for preloading into cache group 0..3; a full queue drops the request, and so
// do a name longer than 260 bytes and another group number.
void queue_preload(const char* name, int group);
// The picture cache as a source of the file access layer (step 1 of every find).
bool cache_find(FileRequest* req, const char* name);
// Copies a cached picture (the source a find recorded) into a picture of its own; 0 or -3, or 1
// when the picture has left the cache since the find (find it again).
int cache_copy(const FileRequest* req, const char* name, Picture* out);

// Loads a picture by script path (extension probing, cache, load, decode): 0, 1 not found
// (reported as error 104060 when show_errors is set), or negative after an error. An empty path
// gives a 1 x 1 fully transparent picture. The layer commands use this.
int load_picture(const char* script_path, Picture* out, bool show_errors);

// Inspection and control for diagnostics and tests.
// Requests waiting in the preload queue (including the one being preloaded).
int preload_pending();
// Entries of cache group 0..3 and the name of one, oldest first ("" outside the group).
int cache_entry_count(int group);
std::string cache_entry_name(int group, int slot);
// While held, the preload thread takes no request from its queue (it still ends on quit).
void set_preload_hold(bool held);

}  // namespace zv
