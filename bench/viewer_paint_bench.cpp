// The document viewer's page view painting a zoomed A4 page (zoom 1, 2 and 4) beside a bare
// QPainter::drawImage of the same scaled page picture onto a target of the view's size, in the
// same run; and the frames of a kinetic scroll (one glide step and its paint), reported as
// p50/p99. Aim: painting at most 1.5 × the bare drawImage, a scroll frame under 16 ms at p99.
#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "RatioReporter.h"
#include "records/PdfConfiguration.h"
#include "viewer/CImageDoc.h"
#include "viewer/CSecondView.h"

namespace {

// An A4 page at 150 dpi.
const QSize a4(1240, 1754);
const QSize viewSize(800, 1000);
const int pageCount = 4;

QImage pagePicture()
{
    QImage page(a4, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.setPen(QPen(QColor(40, 60, 160), 3));
    for (int y = 100; y < a4.height() - 100; y += 40)
        painter.drawLine(100, y, a4.width() - 100, y + 10);
    painter.setFont(QFont("DejaVu Sans", 48));
    painter.drawText(QRect(0, 0, a4.width(), 400), Qt::AlignCenter, "Zentrel");
    return page;
}

std::string base64Png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

struct Viewer {
    PdfConfiguration request;
    std::unique_ptr<CImageDoc> doc;
    std::unique_ptr<CSecondView> view;
    std::uint32_t clock = 1000;

    explicit Viewer(const CImageView::Settings& settings = {})
    {
        const std::string page = base64Png(pagePicture());
        for (int i = 0; i < pageCount; ++i) {
            Image picture;
            picture.image = page;
            request.pdfPages.push_back(picture);
        }
        doc = std::make_unique<CImageDoc>(&request);
        doc->LoadDocument();
        view = std::make_unique<CSecondView>(doc.get(), settings, CSecondView::FieldSettings{});
        view->setClock([this] { return clock; });
        view->resize(viewSize);
        view->show();
        QApplication::processEvents();
        view->setZoomLimits(0.2, 8.0);
        view->Fit();
    }
};

Viewer* shared = nullptr;

// The view at the zoom, scrolled into the middle of the first page, its buffer drawn once (on the
// view's drawing thread, before the paints timed).
void viewPaint(benchmark::State& state)
{
    Viewer& v = *shared;
    v.view->SetZoom(static_cast<double>(state.range(0)));
    const QSize scaled = v.view->scaledDocumentSize();
    v.view->scrollTo((scaled.width() - viewSize.width()) / 2,
                     static_cast<int>(a4.height() * v.view->displayedScale() / 4));
    v.view->viewport()->repaint();
    v.view->waitForDrawingsAhead();
    v.view->viewport()->repaint();
    for (auto _ : state)
        v.view->viewport()->repaint();
}

// The same page scaled once as the view's buffer is, drawn at the same place onto a target of
// the view's size.
void bareDrawImage(benchmark::State& state)
{
    Viewer& v = *shared;
    v.view->SetZoom(static_cast<double>(state.range(0)));
    const double s = v.view->displayedScale();
    const QImage scaled = pagePicture().scaled(static_cast<int>(a4.width() * s), static_cast<int>(a4.height() * s),
                                               Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage target(v.view->viewport()->size(), QImage::Format_RGB32);
    const QPoint at(-(scaled.width() - viewSize.width()) / 2, -static_cast<int>(a4.height() * s / 4));
    for (auto _ : state) {
        QPainter painter(&target);
        painter.drawImage(at, scaled);
        benchmark::DoNotOptimize(target.constBits());
    }
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

// One frame of a glide: the inertia step (which scrolls) and the paint it asks for. A new
// flick starts, untimed, whenever the glide has stopped or reached the document's end.
void kineticScrollFrame(benchmark::State& state)
{
    CImageView::Settings settings;
    settings.inertia = true;
    settings.scrollPeriod = 16;
    settings.maxSpeed = 6000.0;
    settings.deceleration = 400.0;
    Viewer v(settings);
    v.view->SetZoom(static_cast<double>(state.range(0)));
    const int bottom = v.view->scaledDocumentSize().height() - viewSize.height();
    std::vector<double> frames;
    auto flick = [&] {
        v.view->scrollTo(0, 0);
        v.view->pressAt(QPoint(400, 800));
        v.clock += 50;
        v.view->dragTo(QPoint(400, 650));
        v.view->releaseAt(QPoint(400, 650));
    };
    flick();
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        v.view->inertiaStep();
        v.view->viewport()->repaint();
        frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        if (!v.view->inertiaRunning() || v.view->scrollPosition().y() >= bottom) {
            state.PauseTiming();
            flick();
            state.ResumeTiming();
        }
    }
    state.counters["p50_ms"] = percentile(frames, 0.50);
    state.counters["p99_ms"] = percentile(frames, 0.99);
    state.counters["max_ms"] = percentile(frames, 1.0);
}

}  // namespace

BENCHMARK(viewPaint)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(bareDrawImage)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(kineticScrollFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Viewer viewer;
    shared = &viewer;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* zoom : {"1", "2", "4"}) {
        reporter.printRatio(std::string("paint at zoom ") + zoom, std::string("viewPaint/") + zoom + "/real_time",
                            std::string("bareDrawImage/") + zoom + "/real_time", "QPainter::drawImage");
    }
    return 0;
}
