/*
 * Runs the registered benchmarks with a console reporter that also sets aside the items_per_second
 * of each iteration run of one named benchmark. It then averages those rates against the target
 * and prints one closing line. An error in that benchmark, or its absence from the run, counts as
 * a miss.
 */
#include "bench/support/RateTarget.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace corvane::bench {
namespace {

// The console's report, with the target benchmark's rates kept aside.
class TargetReporter : public benchmark::ConsoleReporter {
public:
    explicit TargetReporter(const std::string& name) : name_(name) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Only iteration runs whose name matches exactly count; aggregate rows are skipped.
            if (run.run_type != Run::RT_Iteration || run.benchmark_name() != name_) continue;
            if (run.error_occurred) {
                failed_ = true;
                continue;
            }
            const auto rate = run.counters.find("items_per_second");
            // A run without this counter adds no rate, so a benchmark that never calls
            // SetItemsProcessed is reported as not run.
            if (rate != run.counters.end()) rates_.push_back(rate->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    bool Failed() const { return failed_; }
    const std::vector<double>& Rates() const { return rates_; }

private:
    const std::string& name_;
    bool failed_ = false;
    std::vector<double> rates_;
};

}  // namespace

int RunWithRateTarget(int argc, char** argv, const RateTarget& target) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TargetReporter reporter(target.benchmark);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    if (reporter.Failed()) {
        std::printf("target: %s failed; not met\n", target.benchmark.c_str());
        return 1;
    }
    if (reporter.Rates().empty()) {
        std::printf("target: %s did not run (a filter left it out); not measured\n",
                    target.benchmark.c_str());
        return 1;
    }
    double sum = 0;
    for (const double rate : reporter.Rates()) sum += rate;
    // Example: three repetitions at 110,000, 95,000 and 100,000 items per second give a mean of
    // about 101,667, which meets a minimum of 100,000.
    const double mean = sum / static_cast<double>(reporter.Rates().size());
    const bool met = mean >= target.minimum;
    std::printf("target: %s at %.0f %s/s (target >= %.0f): %s\n", target.benchmark.c_str(), mean,
                target.unit.c_str(), target.minimum, met ? "met" : "not met");
    return met ? 0 : 1;
}

}  // namespace corvane::bench
