// A page function called from another thread through the content view (queued to the GUI
// thread, run in the page, the result handed back) beside the same script run with a bare
// runJavaScript on the GUI thread, in the same run, the two taking turns. Both measure from
// the call to the result in hand; the GUI thread spins its event loop the same way for both.
// Run on an X server (xvfb-run -a).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QWebEnginePage>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "RatioReporter.h"
#include "syncview/ContentView.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Rounds = 5;
const char* const pageUrl = "data:text/html,<script>function echo(text) { return text; }</script><p>bench</p>";
// A request body of the size a registered HTTP path typically hands over.
const QString body = QString("{\"document\":\"%1\",\"quote\":\"');//\"}").arg(QString(200, 'x'));

ContentView* view = nullptr;

// Spins the GUI thread's event loop until done is set.
void serveUntil(const std::atomic<bool>& done)
{
    while (!done.load(std::memory_order_acquire))
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A request thread that makes one callAPI per request and times it.
class Caller {
public:
    Caller()
        : thread([this] {
              std::unique_lock<std::mutex> lock(mutex);
              for (;;) {
                  wake.wait(lock, [this] { return stop || asked; });
                  if (stop)
                      return;
                  asked = false;
                  lock.unlock();
                  const Clock::time_point start = Clock::now();
                  const QString answer = view->callAPI("echo", body);
                  seconds = std::chrono::duration<double>(Clock::now() - start).count();
                  ok = answer == body;
                  lock.lock();
                  done.store(true, std::memory_order_release);
              }
          })
    {
    }
    ~Caller()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            stop = true;
        }
        wake.notify_one();
        thread.join();
    }
    // One call, served by this (GUI) thread; its duration in seconds.
    double call(bool& answered)
    {
        done.store(false);
        {
            std::lock_guard<std::mutex> guard(mutex);
            asked = true;
        }
        wake.notify_one();
        serveUntil(done);
        answered = ok;
        return seconds;
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool asked = false;
    bool stop = false;
    std::atomic<bool> done{false};
    double seconds = 0;
    bool ok = false;
    std::thread thread;
};

void BM_CallApiFromThread(benchmark::State& state)
{
    Caller caller;
    for (auto _ : state) {
        bool answered = false;
        state.SetIterationTime(caller.call(answered));
        if (!answered) {
            state.SkipWithError("wrong answer");
            break;
        }
    }
}
BENCHMARK(BM_CallApiFromThread)->UseManualTime()->Repetitions(Rounds)->ReportAggregatesOnly(true);

void BM_RunJavaScriptOnGuiThread(benchmark::State& state)
{
    const QString script = ContentView::callScript("echo", body);
    for (auto _ : state) {
        std::atomic<bool> done{false};
        QString answer;
        const Clock::time_point start = Clock::now();
        view->page()->runJavaScript(script, [&](const QVariant& result) {
            answer = result.toString();
            done.store(true, std::memory_order_release);
        });
        serveUntil(done);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (answer != body) {
            state.SkipWithError("wrong answer");
            break;
        }
    }
}
BENCHMARK(BM_RunJavaScriptOnGuiThread)->UseManualTime()->Repetitions(Rounds)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QUICK_BACKEND", "software");
    ContentView::prepareApplication();
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false");

    ContentView contentView(nullptr);
    view = &contentView;
    contentView.resize(400, 300);
    contentView.show();
    std::atomic<bool> loaded{false};
    QObject::connect(&contentView, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
    contentView.load(QUrl(pageUrl));
    serveUntil(loaded);

    std::vector<char*> args(argv, argv + argc);
    std::string interleaved = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleaved.data());
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("callAPI round trip from a thread", "BM_CallApiFromThread/repeats:5/manual_time_median",
                        "BM_RunJavaScriptOnGuiThread/repeats:5/manual_time_median", "bare runJavaScript");
    reporter.printRatiosLine();
    benchmark::Shutdown();
    return 0;
}
