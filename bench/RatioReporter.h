#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// A console reporter that also keeps each benchmark's time, so that a benchmark program can
// print, after the figures, its own times as ratios of a peer's measured in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Without colours: the scripts read these lines, and a colour code left at the start of the
    // first ratio line hid it from them.
    RatioReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "ratio <label>: <ours / theirs> x <peer>" when both benchmarks ran.
    void printRatio(const std::string& label, const std::string& ours, const std::string& theirs,
                    const char* peer) const
    {
        const auto a = m_times.find(ours);
        const auto b = m_times.find(theirs);
        if (a != m_times.end() && b != m_times.end() && b->second > 0) {
            std::printf("ratio %s: %.2f x %s\n", label.c_str(), a->second / b->second, peer);
            m_printed.push_back(label + "=" + std::to_string(a->second / b->second).substr(0, 4));
        }
    }

    // One closing line with every ratio printed so far: "ratios: <label>=<value>; ...".
    void printRatiosLine() const
    {
        std::string line = "ratios:";
        for (std::size_t i = 0; i < m_printed.size(); ++i)
            line += (i ? "; " : " ") + m_printed[i];
        std::printf("%s\n", line.c_str());
    }

private:
    std::map<std::string, double> m_times;
    mutable std::vector<std::string> m_printed;
};
