// One refresh of the mirror window (grab the display window's pixels, scale them smoothly to
// the mirror, show them) beside a bare QScreen::grabWindow and QImage::scaled of the same
// sizes, in the same run, the two taking turns. Run on an X server with a screen large enough
// for both windows: xvfb-run -a -s "-screen 0 1920x1080x24" bench_mirror.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QWebEnginePage>
#include <atomic>

#include "RatioReporter.h"
#include "base/PadWindowSettings.h"
#include "syncview/ContentView.h"
#include "syncview/MasterWindow.h"
#include "syncview/MirrorWindow.h"
#include "syncview/WebApi.h"

namespace {

constexpr int Rounds = 5;
// Blocks of colour and some text, so that the scaling has edges to smooth.
const char* const pageUrl =
    "data:text/html,<body style='margin:0;font:20px sans-serif'>"
    "<div style='height:50vh;background:linear-gradient(90deg,%23d01010,%2310a010,%231020d0)'></div>"
    "<p>mirror bench mirror bench mirror bench mirror bench mirror bench</p></body>";

MasterWindow* source = nullptr;
MirrorWindow* mirror = nullptr;

void BM_MirrorRefresh(benchmark::State& state)
{
    QWidget* picture = mirror->centralWidget();
    for (auto _ : state) {
        mirror->repaintAll();
        picture->repaint();
    }
    if (mirror->picture().isNull())
        state.SkipWithError("no picture");
}
BENCHMARK(BM_MirrorRefresh)->Repetitions(Rounds)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_BareGrabAndScale(benchmark::State& state)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize target = mirror->centralWidget()->size();
    const WId window = WId(unsigned(source->api_getWinId()));
    for (auto _ : state) {
        const QImage scaled = screen->grabWindow(window, 0, 0, source->width(), source->height())
                                  .toImage()
                                  .scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(scaled.constBits());
    }
}
BENCHMARK(BM_BareGrabAndScale)->Repetitions(Rounds)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QUICK_BACKEND", "software");
    ContentView::prepareApplication();
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false");
    // No refresh timer of its own during the measurement.
    PadWindowSettings::instance().refreshInterval = 3600 * 1000;

    source = new MasterWindow(&WebApi::webapi()->syncDispatcher());
    source->move(0, 0);
    source->show();
    source->setFixedSize(960, 540);
    std::atomic<bool> loaded{false};
    QObject::connect(source->view(), &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
    source->view()->load(QUrl(pageUrl));
    while (!loaded)
        QCoreApplication::processEvents();
    mirror = new MirrorWindow(nullptr, source);
    mirror->move(0, 560);
    mirror->api_adaptSize(source->size());
    mirror->show();
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::printf("source %dx%d, mirror %dx%d\n", source->width(), source->height(), mirror->width(), mirror->height());

    std::vector<char*> args(argv, argv + argc);
    std::string interleaved = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleaved.data());
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("mirror refresh", "BM_MirrorRefresh/repeats:5_median", "BM_BareGrabAndScale/repeats:5_median",
                        "bare grabWindow + QImage::scaled");
    reporter.printRatiosLine();
    benchmark::Shutdown();
    delete mirror;
    delete source;
    WebApi::destroyInstance();
    return 0;
}
