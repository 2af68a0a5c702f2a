#include "bench_results.h"

std::map<std::string, double> g_secondsPerRun;

namespace {

double SecondsPerUnit(benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kNanosecond:
            return 1e-9;
        case benchmark::kMicrosecond:
            return 1e-6;
        case benchmark::kMillisecond:
            return 1e-3;
        default:
            return 1.0;
    }
}

}  // namespace

void CollectingReporter::ReportRuns(const std::vector<Run>& reports) {
    for (const Run& run : reports) {
        if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
        // The benchmark's own name, without the "/iterations:" or "/real_time" suffixes.
        // Process CPU time, user and system: it holds every copy into the page cache but not
        // the waits for a disk shared with other work, which stall single writes by seconds.
        // With repetitions the quickest one counts: it is the least disturbed by the machine.
        double seconds = run.GetAdjustedCPUTime() * SecondsPerUnit(run.time_unit);
        auto known = g_secondsPerRun.find(run.run_name.function_name);
        if (known == g_secondsPerRun.end() || seconds < known->second) {
            g_secondsPerRun[run.run_name.function_name] = seconds;
        }
    }
    benchmark::ConsoleReporter::ReportRuns(reports);
}

double SecondsOf(const std::string& caseLabel, const std::string& step) {
    auto found = g_secondsPerRun.find(caseLabel + "/" + step);
    return found == g_secondsPerRun.end() ? -1.0 : found->second;
}
