#pragma once

// Busy loops beside the program under test, one for each core (or count of them), at the lowest
// priority: a machine running other work. Each ends with this object, or on its own after
// `seconds` should the test not end it.
#include <QProcess>
#include <QString>
#include <QThread>
#include <memory>
#include <vector>

class BusyLoops {
public:
    explicit BusyLoops(int seconds, int count = QThread::idealThreadCount())
    {
        for (int i = 0; i < count; ++i) {
            loops.push_back(std::make_unique<QProcess>());
            loops.back()->start("nice",
                                {"-n", "19", "timeout", QString::number(seconds), "sh", "-c", "while :; do :; done"});
            loops.back()->waitForStarted(startMs);
        }
    }
    ~BusyLoops() { stop(); }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

    void stop()
    {
        // timeout passes the signal on to its loop (a loop whose timeout was killed would run on).
        for (const auto& loop : loops) {
            loop->terminate();
            loop->waitForFinished(startMs);
        }
        loops.clear();
    }

private:
    static constexpr int startMs = 10000;
    std::vector<std::unique_ptr<QProcess>> loops;
};
