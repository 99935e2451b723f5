#include "storage/loader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>

#include "core/engine_texts.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/locks.h"
#include "core/run_state.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/sync.h"

namespace zv {

namespace {

using platform::Event;
using platform::Thread;

constexpr uint8_t PRELOAD_NOT_STARTED = 0xFF;
constexpr uint8_t PRELOAD_RUNNING = 0;
constexpr uint8_t PRELOAD_FINISHED = 9;

bool same_name(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

// ---- file loader thread ------------------------------------------------------------------

struct FileJob {
    std::string name;
    FileRequest* target = nullptr;
    int job = 0;
    int result = 0;
};

struct FileLoader {
    Event request{false, false};
    Event accepted{false, false};
    Event done{false, true};
    FileJob job;
    bool stop = false;  // written by the stopper before it signals request
    Thread thread;
};

// The thread records are held by plain pointers and freed by stop_loader_threads(): a process
// that ends without stopping them must not wait for its threads while it exits.
FileLoader* g_fileLoader = nullptr;  // guarded by the file-access lock
std::atomic<bool> g_fileLoaderRunning{false};

void file_loader_main(FileLoader* fl) {
    for (;;) {
        set_idle(Idle::FileLoader, true);
        fl->request.wait();
        set_idle(Idle::FileLoader, false);
        fl->done.reset();
        fl->accepted.set();
        if (fl->stop) {
            fl->done.set();
            break;
        }
        FileJob& j = fl->job;
        j.result = (j.job == 1 || j.job == 2) ? perform_file_job(j.target, j.name.c_str(), j.job) : 0;
        fl->done.set();
    }
    set_idle(Idle::FileLoader, true);
}

// ---- picture decode thread ---------------------------------------------------------------

struct DecodeJob {
    std::string name;
    FileRequest* file = nullptr;
    Picture* picture = nullptr;
    uint8_t kind = 0;
    int result = 0;
    bool for_script = false;  // the script thread waits for it: its errors carry the script position
};

struct Decoder {
    Event request{true, false};
    Event accepted{true, false};
    Event done{true, true};
    DecodeJob job;
    bool stop = false;
    Thread thread;
};

Decoder* g_decoder = nullptr;  // guarded by the decode lock
std::atomic<bool> g_decoderRunning{false};

// Runs the decoder for the job's kind, makes transparent pixels neutral, frees the file bytes
// and raises the errors the decoder leaves to its caller.
int run_decode(DecodeJob& j) {
    FileRequest* f = j.file;
    size_t size = f->data.size();
    if (f->size >= 0 && size_t(f->size) < size) size = size_t(f->size);
    int r = decode_picture(j.name.c_str(), f->data.data(), size, j.kind, j.picture);
    if (r == DECODE_OK) neutralise_transparent(j.picture);
    std::vector<uint8_t>().swap(f->data);
    f->size = 0;
    if (r == DECODE_DAMAGED)
        error_positioned_formatted(ERR_PICTURE_DAMAGED, 1, {j.name});
    else if (r == DECODE_TOO_LARGE)
        error_positioned_formatted(ERR_PICTURE_TOO_LARGE, 1, {j.name});
    return r;
}

void decoder_main(Decoder* d) {
    for (;;) {
        set_idle(Idle::Decoder, true);
        d->request.wait();
        set_idle(Idle::Decoder, false);
        d->done.reset();
        if (d->stop) {
            d->done.set();
            break;
        }
        d->accepted.set();
        ScriptErrorScope scope(d->job.for_script);
        d->job.result = run_decode(d->job);
        // A failed decode has been reported; the thread goes on serving requests.
        d->request.reset();
        d->done.set();
    }
    set_idle(Idle::Decoder, true);
}

// ---- preload queue and picture cache -----------------------------------------------------

struct QueueEntry {
    char name[PRELOAD_NAME_MAX + 1] = {};
    uint8_t group = 0;
    uint8_t mode = 0;  // always picture
};

struct CacheEntry {
    std::string name;  // the name the picture was found under, extension included
    uint8_t kind = 0;
    size_t size = 0;  // bytes of the pixel buffer
    Picture picture;
};

struct CacheGroup {
    std::array<CacheEntry, CACHE_GROUP_SIZE> slots;
    int count = 0;
};

// Everything below is guarded by the picture-cache lock.
std::array<QueueEntry, PRELOAD_QUEUE_SIZE> g_queue;
int g_queueRead = 0;
int g_queueWrite = 0;
int g_queuePending = 0;
bool g_preloadHeld = false;
std::array<CacheGroup, CACHE_GROUPS> g_cache;

// Preload thread state, guarded by the first critical section.
uint8_t g_preloadState = PRELOAD_NOT_STARTED;
Thread* g_preloadThread = nullptr;  // main thread only
bool g_preloadStarted = false;      // main thread only

void reset_queue_and_cache() {
    ScopedLock lock(Lock::PictureCache);
    for (QueueEntry& e : g_queue) e = QueueEntry{};
    g_queueRead = g_queueWrite = g_queuePending = 0;
    g_preloadHeld = false;
    for (CacheGroup& g : g_cache) {
        for (CacheEntry& e : g.slots) e = CacheEntry{};
        g.count = 0;
    }
}

// Slot of name in a group, or -1 (cache lock held).
int slot_of(const CacheGroup& g, const char* name) {
    for (int i = 0; i < g.count; ++i)
        if (same_name(g.slots[i].name, name)) return i;
    return -1;
}

// Moves a cached picture to the newest position of its group (cache lock held).
void move_to_newest(CacheGroup& g, int slot) {
    CacheEntry moved = std::move(g.slots[slot]);
    for (int i = slot; i + 1 < g.count; ++i) g.slots[i] = std::move(g.slots[i + 1]);
    g.slots[g.count - 1] = std::move(moved);
}

// Adds a decoded picture as the newest entry of a group, evicting the oldest of a full group.
void add_to_cache(int group, const std::string& name, uint8_t kind, Picture&& picture) {
    ScopedLock lock(Lock::PictureCache);
    CacheGroup& g = g_cache[group];
    if (g.count == CACHE_GROUP_SIZE) {
        for (int i = 0; i + 1 < CACHE_GROUP_SIZE; ++i) g.slots[i] = std::move(g.slots[i + 1]);
        g.count = CACHE_GROUP_SIZE - 1;
    }
    CacheEntry& e = g.slots[g.count++];
    e = CacheEntry{};
    e.name = name;
    e.kind = kind;
    e.size = (size_t(picture.height) + 1) * size_t(picture.width) * 4 + 4;
    e.picture = std::move(picture);
}

bool picture_kind(uint8_t kind) { return kind != FK_OTHER && kind != FK_WAV && kind != FK_OGG; }

// The kind to decode a found file by: a memory file carries no kind of its own, so its name's
// extension decides.
uint8_t decode_kind(const FileRequest& req, const std::string& found) {
    if (req.source == SRC_MEMORY && req.kind == FK_OTHER) return kind_of_name(found);
    return req.kind;
}

// Preloads one queued picture into its group.
void preload_entry(const char* name, int group) {
    FileRequest req;
    std::string found;
    if (find_media_file(&req, &found, name, MEDIA_PICTURE) != 0) return;  // nowhere, or no pack
    if (req.source == SRC_CACHE && int(req.cache_group) == group) {
        ScopedLock lock(Lock::PictureCache);
        CacheGroup& g = g_cache[group];
        int slot = slot_of(g, found.c_str());
        if (slot >= 0) move_to_newest(g, slot);
        return;
    }
    uint8_t kind = decode_kind(req, found);
    // A picture cached in another group fails here with the load's cache message.
    if (req.source != SRC_CACHE && !picture_kind(kind)) return;
    if (load_file(&req, found.c_str(), true, false) != 0) return;
    Picture picture;
    if (decode_on_thread(found.c_str(), &req, kind, &picture) != 0) return;  // reported
    add_to_cache(group, found, kind, std::move(picture));
}

bool quit_requested() {
    ScopedLock lock(Lock::State);
    return g_run.quit != 0;
}

void preload_main() {
    {
        ScopedLock lock(Lock::State);
        g_preloadState = PRELOAD_RUNNING;
    }
    for (;;) {
        bool have = false;
        QueueEntry entry;
        {
            ScopedLock lock(Lock::PictureCache);
            if (g_queuePending > 0 && !g_preloadHeld) {
                entry = g_queue[g_queueRead];
                have = true;
            }
        }
        if (!have) {
            platform::real_sleep_ms(20);
        } else {
            preload_entry(entry.name, entry.group);
            {
                ScopedLock lock(Lock::PictureCache);
                g_queueRead = (g_queueRead + 1) % PRELOAD_QUEUE_SIZE;
                if (g_queuePending > 0) --g_queuePending;
            }
            platform::real_sleep_ms(3);
        }
        if (quit_requested()) break;
    }
    ScopedLock lock(Lock::State);
    g_preloadState = PRELOAD_FINISHED;
}

// Stops one of the request-driven threads (the file loader or the decoder) under its lock and
// frees its record.
template <class Service>
void stop_service(Lock lock_id, Service*& service, std::atomic<bool>& running) {
    ScopedLock lock(lock_id);
    if (!service) return;
    if (running) {
        service->stop = true;
        service->request.set();
        service->thread.join();
        running = false;
    }
    delete service;
    service = nullptr;
}

void stop_file_loader() { stop_service(Lock::FileAccess, g_fileLoader, g_fileLoaderRunning); }
void stop_decoder() { stop_service(Lock::Decode, g_decoder, g_decoderRunning); }

void stop_preload() {
    if (!g_preloadStarted) return;
    for (;;) {
        {
            ScopedLock lock(Lock::State);
            if (g_preloadState == PRELOAD_FINISHED) break;
        }
        platform::real_sleep_ms(1);
    }
    delete g_preloadThread;  // joins
    g_preloadThread = nullptr;
    g_preloadStarted = false;
    ScopedLock lock(Lock::State);
    g_preloadState = PRELOAD_NOT_STARTED;
}

void thread_start_failed() { text_box(EngineText::THREAD_START_FAILED); }

}  // namespace

int start_loader_threads() {
    if (!engine_locks_exist()) return -1;
    if (g_decoderRunning || g_fileLoaderRunning || g_preloadStarted) return 0;
    {
        ScopedLock lock(Lock::Decode);
        Decoder* d = g_decoder = new Decoder;
        if (!d->thread.start([d] { decoder_main(d); })) {
            delete g_decoder;
            g_decoder = nullptr;
            thread_start_failed();
            return -1;
        }
        g_decoderRunning = true;
    }
    {
        ScopedLock lock(Lock::FileAccess);
        FileLoader* fl = g_fileLoader = new FileLoader;
        if (!fl->thread.start([fl] { file_loader_main(fl); })) {
            delete g_fileLoader;
            g_fileLoader = nullptr;
        } else {
            g_fileLoaderRunning = true;
        }
    }
    if (!g_fileLoaderRunning) {
        stop_decoder();
        thread_start_failed();
        return -1;
    }
    {
        ScopedLock lock(Lock::PictureCache);
        for (int i = 0; i < PRELOAD_QUEUE_SIZE; ++i)
            if ((i - g_queueRead + PRELOAD_QUEUE_SIZE) % PRELOAD_QUEUE_SIZE >= g_queuePending) g_queue[i].name[0] = 0;
    }
    g_preloadThread = new Thread;
    if (!g_preloadThread->start(preload_main)) {
        delete g_preloadThread;
        g_preloadThread = nullptr;
        stop_file_loader();
        stop_decoder();
        thread_start_failed();
        return -1;
    }
    g_preloadStarted = true;
    g_file_hooks.find_in_cache = cache_find;
    return 0;
}

void stop_loader_threads() {
    g_run.quit = 1;
    stop_preload();
    stop_file_loader();
    stop_decoder();
    if (g_file_hooks.find_in_cache == cache_find) g_file_hooks.find_in_cache = nullptr;
    reset_queue_and_cache();
    set_idle(Idle::FileLoader, true);
    set_idle(Idle::Decoder, true);
}

int run_file_job(FileRequest* req, const char* name, int job) {
    ScopedLock lock(Lock::FileAccess);
    if (!g_fileLoaderRunning || !g_fileLoader) return perform_file_job(req, name, job);
    FileLoader* fl = g_fileLoader;
    fl->job.name = name;
    fl->job.target = req;
    fl->job.job = job;
    fl->job.result = -1;
    fl->request.set();
    fl->accepted.wait();
    fl->done.wait();
    return fl->job.result;
}

int decode_on_thread(const char* name, FileRequest* req, uint8_t kind, Picture* out) {
    out->has_alpha = 0;  // decoders set it when the picture has transparency
    ScopedLock lock(Lock::Decode);
    if (!g_decoderRunning || !g_decoder) {
        DecodeJob j{name, req, out, kind, 0};
        return run_decode(j);
    }
    Decoder* d = g_decoder;
    d->done.wait();
    d->job = DecodeJob{name, req, out, kind, 0, on_script_thread()};
    d->request.set();
    d->accepted.wait();
    d->accepted.reset();
    d->done.wait();
    return d->job.result;
}

void queue_preload(const char* name, int group) {
    if (!name || group < 0 || group >= CACHE_GROUPS) return;
    std::string n(name);
    if (n.size() > size_t(PRELOAD_NAME_MAX)) return;
    for (char& c : n)
        if (c == '/') c = '\\';
    lower_ascii(n);
    slashes_to_backslashes(n);
    ScopedLock lock(Lock::PictureCache);
    if (g_queuePending >= PRELOAD_QUEUE_SIZE) return;
    QueueEntry& e = g_queue[g_queueWrite];
    std::memcpy(e.name, n.c_str(), n.size() + 1);
    e.group = uint8_t(group);
    e.mode = 0;
    g_queueWrite = (g_queueWrite + 1) % PRELOAD_QUEUE_SIZE;
    ++g_queuePending;
}

bool cache_find(FileRequest* req, const char* name) {
    ScopedLock lock(Lock::PictureCache);
    for (int g = 0; g < CACHE_GROUPS; ++g) {
        int slot = slot_of(g_cache[g], name);
        if (slot < 0) continue;
        req->source = SRC_CACHE;
        req->cache_group = uint32_t(g);
        req->cache_slot = uint32_t(slot);
        req->kind = g_cache[g].slots[slot].kind;
        return true;
    }
    return false;
}

int cache_copy(const FileRequest* req, const char* name, Picture* out) {
    ScopedLock lock(Lock::PictureCache);
    // The preload thread may have moved or evicted the picture since the find: look it up again
    // by name when the recorded slot holds another one.
    const CacheEntry* e = nullptr;
    if (req->cache_group < uint32_t(CACHE_GROUPS)) {
        const CacheGroup& g = g_cache[req->cache_group];
        if (req->cache_slot < uint32_t(g.count) && same_name(g.slots[req->cache_slot].name, name))
            e = &g.slots[req->cache_slot];
    }
    for (int g = 0; !e && g < CACHE_GROUPS; ++g) {
        int slot = slot_of(g_cache[g], name);
        if (slot >= 0) e = &g_cache[g].slots[slot];
    }
    if (!e) return 1;
    if (e->picture.pixels.empty()) {
        text_box(EngineText::PICTURE_LOST);
        return -3;
    }
    try {
        out->pixels = e->picture.pixels;
    } catch (const std::bad_alloc&) {
        error_positioned_formatted(ERR_FILE_NO_MEMORY, 1, {name});
        return -3;
    }
    out->width = e->picture.width;
    out->height = e->picture.height;
    out->has_alpha = e->picture.has_alpha;
    return 0;
}

int load_picture(const char* script_path, Picture* out, bool show_errors) {
    if (!script_path || !*script_path) {
        // No file: a 1 x 1 fully transparent picture.
        if (allocate_pixels(out, 1, 1, nullptr) != 0) return -1;
        std::fill(out->pixels.begin(), out->pixels.end(), 0u);
        out->has_alpha = 1;
        neutralise_transparent(out);
        return 0;
    }
    // A picture that leaves the cache between the find and the copy is found again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        FileRequest req;
        std::string found;
        int f = find_media_file(&req, &found, script_path, MEDIA_PICTURE);
        if (f < 0) {
            if (show_errors) error_positioned_formatted(ERR_PACK_UNOPENABLE, 1, {script_path});
            return -1;
        }
        if (f > 0) {
            if (show_errors) error_positioned_formatted(ERR_FILE_NOT_FOUND, 1, {script_path});
            return 1;
        }
        if (req.source == SRC_CACHE) {
            ScopedLock read_step(Lock::FileAccess);
            int c = cache_copy(&req, found.c_str(), out);
            if (c <= 0) return c;
            continue;
        }
        uint8_t kind = decode_kind(req, found);
        if (!picture_kind(kind)) {
            if (show_errors) {
                text_box(EngineText::NOT_A_PICTURE, {found});
            }
            return -1;
        }
        if (load_file(&req, found.c_str(), show_errors, false) != 0) return -1;
        return decode_on_thread(found.c_str(), &req, kind, out) == 0 ? 0 : -1;
    }
    text_box(EngineText::PICTURE_LOST);
    return -3;
}

int preload_pending() {
    ScopedLock lock(Lock::PictureCache);
    return g_queuePending;
}

int cache_entry_count(int group) {
    if (group < 0 || group >= CACHE_GROUPS) return 0;
    ScopedLock lock(Lock::PictureCache);
    return g_cache[group].count;
}

std::string cache_entry_name(int group, int slot) {
    if (group < 0 || group >= CACHE_GROUPS) return {};
    ScopedLock lock(Lock::PictureCache);
    if (slot < 0 || slot >= g_cache[group].count) return {};
    return g_cache[group].slots[slot].name;
}

void set_preload_hold(bool held) {
    ScopedLock lock(Lock::PictureCache);
    g_preloadHeld = held;
}

}  // namespace zv
