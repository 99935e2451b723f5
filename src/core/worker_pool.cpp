// The compositing worker pool. Each worker waits for its start event, resets its done event,
// acknowledges the job, runs it and signals done. The poster never draws rows itself: it starts
// each worker in turn, waits for each acknowledgement, then waits for every done event.
#include "core/worker_pool.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "core/engine_texts.h"
#include "core/host.h"
#include "core/locks.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/sync.h"

namespace zv {

namespace {

struct Worker {
    platform::Event start{false, false};  // auto-reset, initially clear
    platform::Event ack{false, false};    // auto-reset, initially clear
    platform::Event done{true, true};     // manual-reset, initially signalled
    WorkerJob job = nullptr;
    void* ctx = nullptr;
    platform::Thread thread;
};

struct Pool {
    std::array<std::unique_ptr<Worker>, WORKER_MAX> workers;
    int count = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> busy{0};
    std::mutex post;  // one poster at a time
    std::mutex life;  // start and stop

    // A pool still running when the process ends (a tool or test that never stopped it) lets its
    // workers finish instead of joining threads that wait for their next job.
    ~Pool() {
        stopping = true;
        for (auto& w : workers) {
            if (!w || !w->thread.joinable()) continue;
            w->start.set();
            w->thread.join();
        }
    }
};

Pool g_pool;

void worker_main(int index) {
    Worker& w = *g_pool.workers[size_t(index)];
    for (;;) {
        w.start.wait();
        w.done.reset();
        WorkerJob job = w.job;
        void* ctx = w.ctx;
        if (g_pool.stopping.load()) {
            w.ack.set();
            break;
        }
        g_pool.busy.fetch_add(1);
        set_idle(Idle::Workers, false);
        w.ack.set();
        if (job != nullptr) job(index, ctx);
        // The idle flag is updated before done is signalled, so the next job (which a poster can
        // only post after every done event) never sees a stale flag.
        if (g_pool.busy.fetch_sub(1) == 1) set_idle(Idle::Workers, true);
        w.done.set();
    }
    w.done.set();
}

void stop_locked() {
    std::lock_guard<std::mutex> post(g_pool.post);
    g_pool.stopping = true;
    for (int i = 0; i < WORKER_MAX; ++i) {
        Worker* w = g_pool.workers[size_t(i)].get();
        if (w == nullptr) continue;
        if (w->thread.joinable()) {
            w->start.set();
            w->thread.join();
        }
        g_pool.workers[size_t(i)].reset();
    }
    g_pool.count = 0;
    g_pool.busy = 0;
    g_pool.stopping = false;
    set_idle(Idle::Workers, true);
}

}  // namespace

int start_worker_pool() {
    std::lock_guard<std::mutex> life(g_pool.life);
    if (g_pool.count > 0) return 0;
    int n = host().worker_count;
    if (n < 1) n = 1;
    if (n > WORKER_MAX) n = WORKER_MAX;
    host_setup().worker_count = n;

    for (int i = 0; i < n; ++i) {
        g_pool.workers[size_t(i)] = std::make_unique<Worker>();
        if (!g_pool.workers[size_t(i)]->thread.start([i] { worker_main(i); })) {
            g_pool.workers[size_t(i)].reset();
            stop_locked();
            text_box(EngineText::THREAD_START_FAILED);
            return -1;
        }
    }
    std::lock_guard<std::mutex> post(g_pool.post);
    g_pool.count = n;
    return 0;
}

void stop_worker_pool() {
    std::lock_guard<std::mutex> life(g_pool.life);
    stop_locked();
}

int worker_pool_size() {
    std::lock_guard<std::mutex> post(g_pool.post);
    return g_pool.count;
}

int run_on_workers(int count, WorkerJob job, void* ctx) {
    std::lock_guard<std::mutex> post(g_pool.post);
    if (count < 1 || count > g_pool.count) return -1;
    for (int i = 0; i < count; ++i) {
        Worker& w = *g_pool.workers[size_t(i)];
        w.job = job;
        w.ctx = ctx;
        w.start.set();
        // Once acknowledged, the worker has reset its done event: waiting on it below cannot
        // see the previous job's signal.
        w.ack.wait();
    }
    for (int i = 0; i < count; ++i) g_pool.workers[size_t(i)]->done.wait();
    return 0;
}

}  // namespace zv
