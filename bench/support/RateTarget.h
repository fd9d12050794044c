#pragma once

// The main of a Google Benchmark program with a target: runs the benchmarks
// as BENCHMARK_MAIN does, then tells whether the target benchmark reached its
// rate. The exit status says it too (0 met, 1 missed), so that a script or a
// person running the command sees a missed target without reading figures.

#include <string>

namespace corvane::bench {

struct RateTarget {
    std::string benchmark;  // the benchmark's name, e.g. "BM_RoundTrip30"
    double minimum;         // items per second it must reach
    std::string unit;       // what an item is, for the closing line
};

// 0 when `target.benchmark` ran without error at `target.minimum` items per
// second or more (the mean over its repetitions), 1 when it was slower,
// failed, or did not run at all (a filter left it out).
int RunWithRateTarget(int argc, char** argv, const RateTarget& target);

}  // namespace corvane::bench
