#include "signpad/ImageConverter.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QtGlobal>
#include <stdexcept>

#include "base/LogFormat.h"
#include "signpad/Base64Codec.h"
#include "signpad/PadUtilities.h"
#include "signpad/SignpadLog.h"

namespace TORVEX {
namespace SignPad {

ImageConverter& ImageConverter::instance()
{
    static ImageConverter converter;
    return converter;
}

Bitmap ImageConverter::from_base64(const std::string& text) const
{
    if (text.empty()) {
        // A picture the request did not give: nothing to show, nothing wrong.
        logSignpad(3, "ImageConverter: Can not decode image. Image is empty string.");
        return nullptr;
    }
    const std::vector<char> bytes = base64_decode(text);
    QImage image;
    if (bytes.empty() ||
        !image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()))) {
        logSignpad(2, "ImageConverter: Error creating bitmap from stream (Probably GDI+ is not initialized).");
        return nullptr;
    }
    return std::make_shared<QImage>(std::move(image));
}

std::string ImageConverter::to_base64(const Bitmap& bitmap) const
{
    if (!bitmap || bitmap->width() == 0 || bitmap->height() == 0) {
        logSignpad(2, "ImageConverter: No bitmap!");
        return std::string();
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    bitmap->save(&buffer, "PNG");
    if (png.isEmpty()) {
        logSignpad(2, "ImageConverter: Can not convert image to base64: stream size==0");
        return std::string();
    }
    // The text is as long as the encoder makes it (line feeds included).
    return base64_encode_string(reinterpret_cast<const unsigned char*>(png.constData()),
                                static_cast<std::size_t>(png.size()));
}

Bitmap ImageConverter::load_file(const std::string& path) const
{
    const std::u16string wide = utf8_to_wide(path);  // throws std::range_error("bad conversion")
    QFile file(QString::fromStdU16String(wide));
    if (!file.open(QIODevice::ReadOnly)) {
        // A file that was never written stands for a picture the request did not give; one
        // that is there and cannot be read is a fault.
        logSignpad(file.exists() ? 2 : 3, "Can not load image to stream!");
        return nullptr;
    }
    QImageReader reader(&file);
    QImage image = reader.read();
    if (image.isNull()) {
        logSignpad(2, makeString("Could not load image: ", path,
                                 "; Gdiplus error status code: ", static_cast<int>(reader.error())));
        return nullptr;
    }
    return std::make_shared<QImage>(std::move(image));
}

Bitmap ImageConverter::resize(const Bitmap& source, unsigned width, unsigned height, bool keep_aspect) const
{
    if (!source || source->isNull())
        return nullptr;
    const unsigned w = static_cast<unsigned>(source->width());
    const unsigned h = static_cast<unsigned>(source->height());
    if (keep_aspect) {
        const double ratio = static_cast<double>(w) / h;
        if (h < w)
            height = static_cast<unsigned>(width / ratio);
        else
            width = static_cast<unsigned>(height * ratio);
    }
    auto target = std::make_shared<QImage>(static_cast<int>(width), static_cast<int>(height), source->format());
    target->fill(Qt::transparent);
    QPainter painter(target.get());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, static_cast<int>(width), static_cast<int>(height)), *source);
    painter.end();
    return target;
}

}  // namespace SignPad
}  // namespace TORVEX
