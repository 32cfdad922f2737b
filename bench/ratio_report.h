// Prints each benchmark's figure beside its baseline from the same run: the
// ordinary console table first, then one line per comparison with both
// medians (or the single figure without repetitions) and their ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vimrabench {

struct Comparison {
    const char* ours;  // benchmark function names
    const char* baseline;
    bool wallTime;  // work that crosses threads or processes compares in wall time
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && !median))
                continue;
            Figure& figure = figures_[run.run_name.function_name];
            if (figure.fromMedian && !median)
                continue;
            const double toNanoseconds = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            figure = {run.GetAdjustedRealTime() * toNanoseconds, run.GetAdjustedCPUTime() * toNanoseconds, median};
        }
    }

    void printComparisons(const std::vector<Comparison>& comparisons) const
    {
        std::printf("\n%-32s %-28s %14s %14s %8s\n", "Ours", "Baseline (same run)", "ours", "baseline", "ratio");
        for (const Comparison& c : comparisons) {
            const auto ours = figures_.find(c.ours);
            const auto baseline = figures_.find(c.baseline);
            if (ours == figures_.end() || baseline == figures_.end())
                continue;
            const double oursNs = c.wallTime ? ours->second.realNs : ours->second.cpuNs;
            const double baselineNs = c.wallTime ? baseline->second.realNs : baseline->second.cpuNs;
            std::printf("%-32s %-28s %11.2f us %11.2f us %8.2f  (%s, %s)\n", c.ours, c.baseline, oursNs / 1000,
                        baselineNs / 1000, oursNs / baselineNs, c.wallTime ? "wall time" : "CPU time",
                        ours->second.fromMedian ? "medians" : "single runs");
        }
    }

private:
    struct Figure {
        double realNs = 0;
        double cpuNs = 0;
        bool fromMedian = false;
    };
    std::map<std::string, Figure> figures_;
};

// The main of a benchmark program with comparisons.
inline int runWithComparisons(int argc, char** argv, const std::vector<Comparison>& comparisons)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printComparisons(comparisons);
    benchmark::Shutdown();
    return 0;
}

}  // namespace vimrabench
