// The loader threads and the picture cache: the file loader thread (loose files and pack
// entries for the file access layer), the picture decode thread, the picture preload thread with
// its 1024-entry queue, and the four 128-entry picture cache groups.
#pragma once
#include <cstdint>
#include <string>

#include "storage/file_access.h"
#include "storage/picture.h"

namespace zv {

// Start-up: the decode thread, then the file loader thread, then the preload thread.
int start_loader_threads();
// Shutdown: waits for the preload thread, then ends the file loader and decode threads.
void stop_loader_threads();

// Runs a file job on the file loader thread (1 loose file, 2 pack entry) and waits for it.
int run_file_job(FileRequest* req, const char* name, int job);
// Decodes a loaded file into a picture on the decode thread and waits; 0 or non-zero. The file
// bytes of req are consumed.
int decode_on_thread(const char* name, FileRequest* req, uint8_t kind, Picture* out);

// Queues a picture for preloading into cache group 0..3; a full queue drops the request.
void queue_preload(const char* name, int group);
// The picture cache as a source of the file access layer (step 1 of every find).
bool cache_find(FileRequest* req, const char* name);
// Copies a cached picture (the source a find recorded) into a picture of its own; 0 or -3.
int cache_copy(const FileRequest* req, const char* name, Picture* out);

// Loads a picture by script path (extension probing, cache, load, decode): 0, 1 not found,
// or negative after an error. The layer commands use this.
int load_picture(const char* script_path, Picture* out, bool show_errors);

}  // namespace zv
