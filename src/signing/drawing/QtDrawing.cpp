/*
 * Binds the drawing interface to Qt: one constant table carries the functions that create the
 * application, make surfaces, encode PNG and set the log sink.
 */
#include "signing/drawing/QtDrawing.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include "signing/drawing/DrawingLog.h"
#include "signing/drawing/SurfaceQt.h"

namespace PDF {

namespace {

// Qt keeps the reference to argc, so argc and argv must outlive the application.
QCoreApplication* makeApplication(int& argc, char** argv)
{
    return new QGuiApplication(argc, argv);
}

Surface* makeSurface(double x, double y, double width, double height, unsigned char red, unsigned char green,
                     unsigned char blue)
{
    return new SurfaceQt(x, y, width, height, red, green, blue);
}

bool encodePng(const unsigned char* rgb, int width, int height, std::string& png)
{
    // The image borrows rgb without copying it; the explicit stride says that rows are packed:
    // width 5 takes 15 bytes, not a padded 16.
    const QImage image(rgb, width, height, width * 3, QImage::Format_RGB888);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG"))
        return false;
    png.assign(buffer.data().constData(), std::size_t(buffer.data().size()));
    return true;
}

const DrawingFunctions functions{drawingInterfaceVersion, makeApplication, makeSurface, encodePng, setDrawingLogSink};

}  // namespace

const DrawingFunctions& qtDrawing()
{
    return functions;
}

}  // namespace PDF
