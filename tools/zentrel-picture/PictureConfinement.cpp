#include "PictureConfinement.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QThreadPool>
#include <string>

#include "platform/confine/Confine.h"

namespace {

// An SVG picture with text: drawing it loads the SVG plug-in, the font database and the font a
// text gets by default.
const char warmUpSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
    "<text x=\"0\" y=\"7\" font-size=\"7\">x</text></svg>";

void loadWhatDecodingNeeds()
{
    // Every plug-in is loaded by asking it whether it reads an empty picture.
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        QImageReader reader(&empty, format);
        reader.canRead();
    }
    QImage::fromData(QByteArray(warmUpSvg), "svg");
}

}  // namespace

bool PictureConfinement::enter(QString& error)
{
    // Fonts are held per thread: the pool's thread, which decodes, loads them.
    // Its thread is kept for good, not ended when idle and started again without them.
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    pool->start(loadWhatDecodingNeeds);
    pool->waitForDone();
    loadWhatDecodingNeeds();
    std::string refused;
    if (!Platform::Confine::closeOutside(refused)) {
        error = QString::fromStdString(refused);
        return false;
    }
    Platform::Confine::takeRefusals();
    return true;
}

QString PictureConfinement::refusedReference()
{
    const Platform::Confine::Refusals refusals = Platform::Confine::takeRefusals();
    if (refusals.count == 0)
        return QString();
    return QString::fromStdString(refusals.first);
}
