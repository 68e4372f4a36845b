// Build-time helper: renders the program's SVG icons into the PNG and ICO files that the
// resources embed. Usage: zentrel_iconmaker SVG_DIR OUT_DIR NAME:SIZE:OUTPUT[:DEGREES]...
// where OUTPUT is a file name below OUT_DIR (".png" or ".ico") and DEGREES turns the picture
// clockwise about its centre (frames of an animation).
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

namespace {

QImage render(QSvgRenderer& svg, int size, qreal degrees)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(size / 2.0, size / 2.0);
    painter.rotate(degrees);
    painter.translate(-size / 2.0, -size / 2.0);
    svg.render(&painter);
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: %s SVG_DIR OUT_DIR NAME:SIZE:OUTPUT...\n", argv[0]);
        return 2;
    }
    const QDir in(args.at(1));
    const QDir out(args.at(2));
    QDir().mkpath(out.path());
    for (int i = 3; i < args.size(); ++i) {
        const QStringList spec = args.at(i).split(QLatin1Char(':'));
        bool sizeOk = false;
        bool degreesOk = true;
        const int size = spec.value(1).toInt(&sizeOk);
        const qreal degrees = spec.size() > 3 ? spec.at(3).toDouble(&degreesOk) : 0.0;
        if (spec.size() < 3 || spec.size() > 4 || !sizeOk || size <= 0 || !degreesOk) {
            std::fprintf(stderr, "bad icon spec: %s\n", qPrintable(args.at(i)));
            return 2;
        }
        QSvgRenderer svg(in.filePath(spec.at(0) + ".svg"));
        if (!svg.isValid()) {
            std::fprintf(stderr, "cannot read %s.svg\n", qPrintable(spec.at(0)));
            return 1;
        }
        const QString target = out.filePath(spec.at(2));
        QDir().mkpath(QFileInfo(target).path());
        QImageWriter writer(target, QFileInfo(target).suffix().toLatin1());
        if (!writer.write(render(svg, size, degrees))) {
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(target), qPrintable(writer.errorString()));
            return 1;
        }
    }
    return 0;
}
