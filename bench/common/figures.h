#pragma once

// Runs the registered Google Benchmark cases, then prints one closing line per
// workload: "figure <name>_ratio <baseline time / our time>", and one per absolute
// figure: "figure <name> <items per second of our case>" or, for a time,
// "figure <name> <milliseconds of one iteration of our case>".

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tw::bench {

// Remembers the real time per iteration of every finished case, by name.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    // No colours: the closing figure lines must start at the beginning of a line.
    FigureReporter()
        : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                m_seconds[run.run_name.function_name] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
    }
    [[nodiscard]] double time(const std::string& name) const {
        const auto it = m_seconds.find(name);
        return it == m_seconds.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> m_seconds;
};

// An absolute figure: our case and how many items one of its iterations handles.
struct RateFigure {
    std::string name;
    std::string ourCase;
    double itemsPerIteration;
};

// pairs: figure name → (our case, baseline case), as registered.
inline int runWithFigures(
    int argc, char** argv,
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& pairs,
    const std::vector<RateFigure>& rates = {},
    const std::vector<std::pair<std::string, std::string>>& milliseconds = {}) {
    benchmark::Initialize(&argc, argv);
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& [figure, cases] : pairs) {
        const double ours = reporter.time(cases.first);
        const double baseline = reporter.time(cases.second);
        if (ours > 0 && baseline > 0) {
            std::printf("figure %s %.3f\n", figure.c_str(), baseline / ours);
        }
    }
    for (const RateFigure& rate : rates) {
        if (const double seconds = reporter.time(rate.ourCase); seconds > 0) {
            std::printf("figure %s %.0f\n", rate.name.c_str(), rate.itemsPerIteration / seconds);
        }
    }
    for (const auto& [figure, ourCase] : milliseconds) {
        if (const double seconds = reporter.time(ourCase); seconds > 0) {
            std::printf("figure %s %.0f\n", figure.c_str(), seconds * 1000.0);
        }
    }
    return 0;
}

} // namespace tw::bench
