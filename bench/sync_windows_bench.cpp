// A click on the preview window to the display page's click handler, beside a click straight on
// the display window, in the same run. Both clicks are real X input (`xdotool click 1`, the
// pointer placed beforehand); each is timed from starting xdotool to the display page's title
// changing, which its click handler does. The preview's path adds the preview's render widget,
// the content view's report, the scaling and the replay into the display's render widget.
// Aim: the preview path at most 2 x the direct path plus 10 ms.
//
//   tools/xdummy-run --second 1920x1080 --pen-monitor WAC-Pen -- build/bench/bench_sync_windows
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <chrono>
#include <cstdio>
#include <memory>

#include "RatioReporter.h"
#include "base/PadWindowSettings.h"
#include "signpad/MonitorEnumerator.h"
#include "syncview/ContentView.h"
#include "syncview/DisplayManger.h"
#include "syncview/LocalWindowFactory.h"
#include "syncview/MasterWindow.h"
#include "syncview/SlaveWindow.h"
#include "syncview/WebApi.h"

using Clock = std::chrono::steady_clock;

namespace {

const char* const kPage = R"(<!doctype html><html><head><title>0</title>
<style>body { margin: 0; height: 3000px; font: 32px sans-serif; }</style></head>
<body>click me<script>
var clicks = 0;
document.addEventListener('click', function () { document.title = String(++clicks); }, true);
</script></body></html>)";

QTemporaryDir* pages = nullptr;
QProcess* server = nullptr;

MasterWindow* preview()
{
    return dynamic_cast<MasterWindow*>(WebApi::webapi()->findWindow("preview"));
}
SlaveWindow* display()
{
    return dynamic_cast<SlaveWindow*>(WebApi::webapi()->findWindow("display"));
}

// Runs the event loop until pred() holds or ms have passed; whether it holds.
template <typename Pred>
bool spin(Pred pred, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred() && Clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

bool xdotool(const QStringList& args)
{
    return QProcess::execute("xdotool", args) == 0;
}

// The page server and the windows of a desktop session showing the page.
bool setUp()
{
    pages = new QTemporaryDir;
    QFile page(pages->path() + "/click.html");
    if (!page.open(QIODevice::WriteOnly) || page.write(kPage) < 0)
        return false;
    page.close();
    server = new QProcess;
    server->start("python3", {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", pages->path()});
    QByteArray printed;
    int port = 0;
    spin(
        [&] {
            printed += server->readAllStandardOutput();
            const auto m = QRegularExpression(" port (\\d+) ").match(QString::fromLatin1(printed));
            port = m.hasMatch() ? m.captured(1).toInt() : 0;
            return port != 0;
        },
        10000);
    if (!port)
        return false;

    // The pointer must be able to reach the display for the direct clicks.
    PadWindowSettings::instance().mouseBan = false;
    PadWindowSettings::instance().previewWidthLimit = 700;
    TORVEX::SignPad::MonitorEnumerator::instance().refresh();
    DisplayManger::slaveWindowDisplayManger()->dtuDetected = true;
    WebApi* api = WebApi::webapi();
    api->setWindowFactory(std::make_unique<LocalWindowFactory>());
    api->changeMode(serverapi::DesktopMode);
    if (!spin([] { return preview() && display(); }, 5000))
        return false;
    api->openUrl(QStringLiteral("http://127.0.0.1:%1/click.html").arg(port), true, "preview");
    api->setWindowState(WebApi::Visible | WebApi::Normal, WebApi::Visible | WebApi::Normal, "preview");
    return spin(
        [] {
            return preview()->view()->title() == "0" && display()->view()->title() == "0" &&
                   display()->isFullScreen() && preview()->pixelScale() < 1.0;
        },
        20000);
}

// One click with the pointer where it is; the time until the display page counted it.
double timedClick()
{
    QWebEnginePage* page = display()->view()->page();
    const QString before = page->title();
    QProcess click;
    const Clock::time_point start = Clock::now();
    click.start("xdotool", {"click", "1"});
    if (!spin([&] { return page->title() != before; }, 5000))
        return -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    click.waitForFinished(5000);
    // Let the preview's own copy of the click settle before the next one.
    spin([] { return false; }, 30);
    return seconds;
}

void run(benchmark::State& state, QPoint at)
{
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
    spin([] { return false; }, 100);
    for (auto _ : state) {
        const double seconds = timedClick();
        if (seconds < 0) {
            state.SkipWithError("the display page did not see the click");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_ClickOnPreview(benchmark::State& state)
{
    run(state, preview()->view()->mapToGlobal(QPoint(350, 150)));
}

void BM_ClickOnDisplay(benchmark::State& state)
{
    run(state, display()->view()->mapToGlobal(QPoint(960, 411)));
}

}  // namespace

BENCHMARK(BM_ClickOnPreview)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickOnDisplay)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
// Taking turns: each path once more after the other.
BENCHMARK(BM_ClickOnPreview)
    ->Name("BM_ClickOnPreview/again")
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickOnDisplay)
    ->Name("BM_ClickOnDisplay/again")
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!setUp()) {
        std::fprintf(stderr, "sync windows bench: the windows did not come up (run under tools/xdummy-run)\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("preview click", "BM_ClickOnPreview/iterations:40/manual_time",
                        "BM_ClickOnDisplay/iterations:40/manual_time", "a click on the display");
    reporter.printRatiosLine();
    WebApi::destroyInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    server->kill();
    server->waitForFinished(3000);
    delete server;
    delete pages;
    return 0;
}
