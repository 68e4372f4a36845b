#include "signpad/ImageConverter.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QtGlobal>
#include <stdexcept>

#include "base/JpegScans.h"
#include "base/LogFormat.h"
#include "platform/files/RegularFile.h"
#include "signpad/Base64Codec.h"
#include "signpad/PadUtilities.h"
#include "signpad/SignpadLog.h"

namespace TORVEX {
namespace SignPad {

namespace {

// Pictures kept decoded for files shown again, and the largest file read as a picture.
constexpr std::size_t cachedPictures = 4;
constexpr std::int64_t largestPictureFile = std::int64_t(256) << 20;

// A picture within the bounds, decoded; null (logged) otherwise.
Bitmap decode(const QByteArray& bytes, const std::string& what)
{
    if (JpegScans::isJpeg(bytes.constData(), std::size_t(bytes.size())) &&
        JpegScans::count(bytes.constData(), std::size_t(bytes.size())) > JpegScans::most) {
        logSignpad(
            2, makeString("ImageConverter: JPEG picture with more than ", JpegScans::most, " scans refused: ", what));
        return nullptr;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The header names the size: a picture too large to hold is refused before its pixels
    // are allocated.
    const QSize size = reader.size();
    if (!size.isValid())
        return nullptr;
    if (size.width() > ImageConverter::longest_side || size.height() > ImageConverter::longest_side ||
        std::int64_t(size.width()) * size.height() > ImageConverter::most_pixels) {
        logSignpad(2, makeString("ImageConverter: picture of ", size.width(), " x ", size.height(),
                                 " pixels refused: ", what));
        return nullptr;
    }
    QImage image;
    if (!reader.read(&image)) {
        logSignpad(2, makeString("Could not load image: ", what,
                                 "; Gdiplus error status code: ", static_cast<int>(reader.error())));
        return nullptr;
    }
    return std::make_shared<QImage>(std::move(image));
}

}  // namespace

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
    const Bitmap image =
        bytes.empty() ? nullptr
                      : decode(QByteArray::fromRawData(bytes.data(), static_cast<int>(bytes.size())), "Base64 text");
    if (!image)
        logSignpad(2, "ImageConverter: Error creating bitmap from stream (Probably GDI+ is not initialized).");
    return image;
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
    // Only a regular file is read: a FIFO or a pipe would hold the pad's thread for good.
    Platform::Files::RegularFile file(path);
    if (!file.isOpen()) {
        // A file that was never written stands for a picture the request did not give; one
        // that is there and cannot be read is a fault.
        if (file.notRegular())
            logSignpad(2, makeString("Can not load image to stream! ", file.errorText()));
        else
            logSignpad(QFile::exists(QString::fromStdU16String(wide)) ? 2 : 3, "Can not load image to stream!");
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(cache_mutex);
        for (const Decoded& entry : cache) {
            if (entry.identity == file.identity())
                return std::make_shared<QImage>(entry.picture);
        }
    }
    QByteArray bytes;
    if (file.size() > largestPictureFile) {
        logSignpad(2, makeString("Could not load image: ", path, " is larger than ", largestPictureFile, " bytes"));
        return nullptr;
    }
    bytes.resize(static_cast<int>(file.size()));
    if (!file.readExactly(bytes.data(), std::size_t(bytes.size()))) {
        logSignpad(2, makeString("Could not load image: ", path, " cannot be read"));
        return nullptr;
    }
    Bitmap image = decode(bytes, path);
    if (image) {
        std::lock_guard<std::mutex> guard(cache_mutex);
        cache.push_front({file.identity(), *image});
        if (cache.size() > cachedPictures)
            cache.pop_back();
    }
    return image;
}

void ImageConverter::remember_file(const std::string& path, const QImage& picture) const
{
    const Platform::Files::RegularFile file(path);
    if (!file.isOpen() || picture.isNull())
        return;
    std::lock_guard<std::mutex> guard(cache_mutex);
    cache.push_front({file.identity(), picture});
    if (cache.size() > cachedPictures)
        cache.pop_back();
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
