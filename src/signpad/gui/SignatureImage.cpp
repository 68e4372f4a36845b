/*
 * Turns the recorded ink points into a Base64 picture of a requested size. The constructor takes
 * the bounding box of the points; to_base64() thins them out, derives a scale and an offset per
 * axis from the fit mode, and then collects the points into strokes by their touch state, drawing
 * each stroke as a curve. The box and the source size are both in the coordinates of the signing
 * area.
 */
#include "signpad/gui/SignatureImage.h"

#include <QPainter>
#include <QPainterPath>
#include <QtGlobal>
#include <cmath>

#include "base/LogFormat.h"
#include "signpad/ImageConverter.h"
#include "signpad/PenStateHistory.h"

namespace TORVEX {
namespace SignPad {

namespace {

struct Fitted {
    double x, y;
    int state;
};

// A cardinal spline through the points (GDI+'s curve: control points a third of the tension
// along the neighbours' chord).
void drawCurve(QPainter& painter, const std::vector<QPointF>& p, double tension)
{
    if (p.empty())
        return;
    if (p.size() == 1) {
        painter.drawPoint(p[0]);
        return;
    }
    // With tension 0.4, t is 0.1333. For points at x 0, 30 and 60 the first segment has its
    // control points at 0 + t * 30 = 4 and 30 - t * 60 = 22. The first and last point stand in for
    // the neighbour they lack.
    QPainterPath path(p[0]);
    const double t = tension / 3.0;
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        const QPointF& p0 = i == 0 ? p[i] : p[i - 1];
        const QPointF& p3 = i + 2 < p.size() ? p[i + 2] : p[i + 1];
        path.cubicTo(p[i] + t * (p[i + 1] - p0), p[i + 1] - t * (p3 - p[i]), p[i + 1]);
    }
    painter.drawPath(path);
}

}  // namespace

SignatureImage::SignatureImage(std::vector<std::shared_ptr<PenData>> pts, std::pair<unsigned, unsigned> source_size)
    : points(std::move(pts)), source_width(source_size.first), source_height(source_size.second)
{
    // Without points the box keeps its starting values with left above right, so w and h in
    // to_base64() are negative and take the branches for a signature without extent.
    for (const auto& p : points) {
        left = std::min(left, p->x);
        right = std::max(right, p->x);
        top = std::min(top, p->y);
        bottom = std::max(bottom, p->y);
    }
    if (left < 0 || top < 0)
        logFormat(QtCriticalMsg, "SignPad lib: ERROR: signature bounds aer less than zero! left/up: %d /  %d ",
                  static_cast<int>(left), static_cast<int>(top));
}

std::string SignatureImage::to_base64(std::pair<unsigned, unsigned> size, unsigned fit_mode, const Color& ink,
                                      const ArgbColor& background, double pen_width) const
{
    const double W = size.first, H = size.second;
    if (size.first < 10 || size.second < 10) {
        logFormat(QtCriticalMsg, "SignPad lib: ERROR: Preffered image size to small!");
        return std::string();
    }
    // Bounded like every picture this library decodes: the size may come from a request.
    if (size.first > unsigned(ImageConverter::longest_side) || size.second > unsigned(ImageConverter::longest_side) ||
        std::int64_t(size.first) * size.second > ImageConverter::most_pixels) {
        logFormat(QtCriticalMsg, "SignPad lib: ERROR: Preferred image size too large: %u x %u", size.first,
                  size.second);
        return std::string();
    }
    // Inner points closer than 0.99 px to the last kept inner point are left out.
    std::vector<const PenData*> kept;
    // The start value lies far from the signing area, so the first inner point is kept. Inner
    // points at x 10, 10.5 and 11 on one line leave 10 and 11, since the distance is taken from
    // the last kept one.
    double refX = -1000, refY = -1000;
    for (const auto& p : points) {
        if (p->state == TOUCHMOVE) {
            if (std::hypot(p->x - refX, p->y - refY) < 0.99)
                continue;
            refX = p->x;
            refY = p->y;
        }
        kept.push_back(p.get());
    }

    const double Ws = source_width, Hs = source_height;
    const double w = right - left, h = bottom - top;
    const double fx = Ws - w, fy = Hs - h;
    double sx = 1, sy = 1, ox = 0, oy = 0;
    // Gives the offset that puts the edge m at 2 plus its share of the free target space g, in the
    // proportion it had in the free source space f. With m 50, f 200 and g 100 the edge lands at 2
    // + 25 = 27. When f is about zero the proportion means nothing, and the space is halved
    // instead.
    auto place = [](double m, double f, double g, double s) {
        return (2 - m * s) + (std::fabs(f) > 1 ? m * g / f : g * 0.5);
    };
    bool fitted = true;
    switch (fit_mode) {
        case 0:
            // A signature without width or height is centred along that axis.
            sx = w > 0 ? (W - 4) / w : 1;
            sy = h > 0 ? (H - 4) / h : 1;
            ox = w > 0 ? 2 - left * sx : W / 2 - left;
            oy = h > 0 ? 2 - top * sy : H / 2 - top;
            break;
        case 1: {
            // An axis without extent gets an infinite scale, so the other one decides. The scale
            // stops at 2 to keep a small signature from being blown up: 50 by 20 in a 204 by 204
            // image would allow 4 and 10, gets 2, and is then placed along both axes. Comparing s
            // with ex and ey for equality is exact, because s is a copy of one of them or the
            // limit.
            const double ex = w > 0 ? (W - 4) / w : INFINITY, ey = h > 0 ? (H - 4) / h : INFINITY;
            const double s = std::min(ex, ey) <= 2 ? std::min(ex, ey) : 2;
            sx = sy = s;
            if (s == ex && ex < ey) {
                ox = 2 - left * s;
                oy = place(top, fy, (H - 4) - h * s, s);
            } else if (s == ey && ey <= ex) {
                oy = 2 - top * s;
                ox = place(left, fx, (W - 4) - w * s, s);
            } else {
                ox = place(left, fx, (W - 4) - w * 2, s);
                oy = place(top, fy, (H - 4) - h * 2, s);
            }
            break;
        }
        case 2:
            sx = Ws > 0 ? (W - 4) / Ws : 1;
            sy = Hs > 0 ? (H - 4) / Hs : 1;
            ox = oy = 2;
            break;
        case 3: {
            const double cy = Hs > 0 ? (H - 2) / Hs : 1, cx = Ws > 0 ? (W - 2) / Ws : 1;
            const double s = std::min(cx, cy);
            sx = sy = s;
            if (cy <= cx) {
                oy = 0;
                ox = place(left, fx, (W - 4) - w * s, s);
            } else {
                oy = place(top, fy, (H - 4) - h * s, s);
                ox = 0;
            }
            break;
        }
        // An unknown mode still gives a picture, filled with the background but without strokes.
        default:
            logFormat(QtCriticalMsg, "SignPad lib: ERROR: not implemented");
            fitted = false;
            break;
    }

    QImage image(static_cast<int>(size.first), static_cast<int>(size.second), QImage::Format_ARGB32);
    image.fill(QColor(background.red, background.green, background.blue, background.alpha));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(
        QPen(QColor(ink.red, ink.green, ink.blue, 255), pen_width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    std::vector<QPointF> buffer;
    const double half = pen_width / 2;
    for (const PenData* p : fitted ? kept : std::vector<const PenData*>()) {
        const QPointF q(p->x * sx + ox, p->y * sy + oy);
        if (p->state < 0 || p->state > 4 || p->state == NOTOUCH)
            continue;
        // A full buffer is drawn together with the current point, at most 1000 points in one
        // curve.
        if (p->state == TOUCHLAST || buffer.size() >= 999) {
            buffer.push_back(q);
            drawCurve(painter, buffer, 0.4);
            // A long stroke goes on from the last point drawn; a finished one starts afresh.
            const bool goesOn = p->state != TOUCHLAST;
            buffer.clear();
            if (goesOn)
                buffer.push_back(q);
        } else if (p->state == TOUCHFIRST) {
            // The stroke before this one had no last point; drawing it now keeps the two from
            // being joined.
            if (!buffer.empty()) {
                drawCurve(painter, buffer, 0.4);
                buffer.clear();
            }
            buffer.push_back(q);
        } else if (p->state == TOUCHMOVE) {
            buffer.push_back(q);
        } else {  // TOUCHSINGLE
            if (!buffer.empty()) {
                drawCurve(painter, buffer, 0.4);
                buffer.clear();
            } else {
                // A single touch becomes a short diagonal: with pen width 3, a point at (10, 10)
                // runs from (8.5, 8.5) to (11.5, 11.5).
                painter.drawLine(QPointF(q.x() - half, q.y() - half), QPointF(q.x() + half, q.y() + half));
            }
        }
    }
    if (!buffer.empty()) {
        logFormat(QtDebugMsg, "SignPad lib: TOUCHLAST was not recognized. ");
        drawCurve(painter, buffer, 0.4);
    }
    // The painter must let go of the image before it is moved away.
    painter.end();
    return ImageConverter::instance().to_base64(std::make_shared<QImage>(std::move(image)));
}

}  // namespace SignPad
}  // namespace TORVEX
