// The signature image of a capture (thinning, fitting, splines, PNG, Base64) beside a plain
// QPainter polyline of the same points written as PNG and Base64, in the same run.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <cmath>

#include "signpad/gui/SignatureImage.h"

using namespace TORVEX::SignPad;

namespace {

// 2,000 points in strokes of 200 over an 800 × 300 signing area.
std::vector<std::shared_ptr<PenData>> signature()
{
    std::vector<std::shared_ptr<PenData>> points;
    for (int i = 0; i < 2000; ++i) {
        const int inStroke = i % 200;
        const int state = inStroke == 0 ? 0 : inStroke == 199 ? 2 : 1;
        const double t = i / 2000.0;
        points.push_back(std::make_shared<PenData>(static_cast<float>(20 + 760 * t),
                                                   static_cast<float>(150 + 100 * std::sin(i / 15.0)), state));
    }
    return points;
}

void BM_SignatureImage(benchmark::State& state)
{
    const SignatureImage image(signature(), {800, 400});
    for (auto _ : state)
        benchmark::DoNotOptimize(image.to_base64({400, 150}, 1, {0, 0, 0}, {255, 255, 255, 255}, 2.0));
}
BENCHMARK(BM_SignatureImage)->Unit(benchmark::kMillisecond);

void BM_QPainterPolyline(benchmark::State& state)
{
    const auto points = signature();
    for (auto _ : state) {
        QImage image(400, 150, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 2.0));
        QPolygonF line;
        for (const auto& p : points) {
            line << QPointF(p->x * 0.5, p->y * 0.5 - 25);
            if (p->state == 2) {
                painter.drawPolyline(line);
                line.clear();
            }
        }
        painter.end();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        benchmark::DoNotOptimize(png.toBase64());
    }
}
BENCHMARK(BM_QPainterPolyline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
