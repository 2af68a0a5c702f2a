// CPU seconds (user and system) per iteration of every benchmark run, keyed by "<case>/<step>", and
// the reporter that collects them while passing each run on to Google Benchmark's console output.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

extern std::map<std::string, double> g_secondsPerRun;

class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    CollectingReporter() : benchmark::ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& reports) override;
};

// CPU seconds per iteration of `caseLabel`/`step`, or a negative value when it did not run.
double SecondsOf(const std::string& caseLabel, const std::string& step);
