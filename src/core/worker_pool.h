// The compositing worker pool: up to four worker threads, each with a start, an acknowledge and
// a done event. A poster hands each worker a job, waits until the worker has taken it (so the
// worker has reset its done event), then waits until every worker it used is done. The compositor
// bands, the presenter's scalers, the resampler and the two halves of .zcg decoding run here.
#pragma once

namespace zv {

inline constexpr int WORKER_MAX = 4;

// A job run on worker `index` (0-based) with the poster's context.
using WorkerJob = void (*)(int index, void* ctx);

// Start-up: creates min(4, max(1, host().worker_count)) workers and stores that number back
// into the host facts. Returns 0, or -1 after reporting that a thread could not start
// (the workers that did start are stopped again). Calling it while the pool runs does nothing.
int start_worker_pool();

// Shutdown: wakes every worker with a stop request and waits for it to end. Safe to call when
// the pool was never started; the pool can be started again afterwards.
void stop_worker_pool();

// Number of running workers (0 before start and after stop).
int worker_pool_size();

// Runs job(i, ctx) on workers 0..count-1 and waits until all of them are done. Returns 0, or -1
// when count is below 1 or above the number of running workers (nothing is run then).
// One poster at a time: a second poster waits until the first one's job is done.
int run_on_workers(int count, WorkerJob job, void* ctx);

}  // namespace zv
