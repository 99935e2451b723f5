// What the sound and movie benchmarks measure with: the process's CPU time (every thread counted)
// and the median of the rounds.
#pragma once
#include <time.h>

#include <algorithm>
#include <vector>

namespace zv::bench {

inline double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace zv::bench
