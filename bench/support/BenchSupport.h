// Small pieces every benchmark program uses: the calling thread's processor time, the median of
// a series of timings and a log view that swallows the engine's messages while a scene is timed.
#pragma once

#include <algorithm>
#include <ctime>
#include <vector>

#include "engine/core/Debugger.h"

namespace benchsupport {

// Processor time of the calling thread, in seconds: other processes on a loaded machine do not
// count against the code being timed.
inline double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The middle value (the upper one of an even count); 0 for no values.
inline double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

struct NullView final : DebuggerView {
    void Print(const SharedString&) override {}
};

} // namespace benchsupport
