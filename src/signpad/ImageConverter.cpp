#include "signpad/ImageConverter.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QThread>
#include <QtGlobal>
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include "base/LogFormat.h"
#include "base/SettingsRegistry.h"
#include "platform/files/RegularFile.h"
#include "signpad/Base64Codec.h"
#include "signpad/PadUtilities.h"
#include "signpad/SideBySide.h"
#include "signpad/SignpadLog.h"

namespace TORVEX {
namespace SignPad {

namespace {

// The largest file read as a picture.
constexpr std::int64_t largestPictureFile = PictureDecoder::largest_encoded;

// A picture of this many pixels or more is scaled in bands of rows side by side, at most this
// many, each of at least this many rows: below it a thread costs more than it saves.
constexpr std::size_t bandedFrom = std::size_t(1) << 20;
constexpr int mostBands = 4;
constexpr int fewestBandRows = 32;

int idealThreads()
{
    return std::max(1, QThread::idealThreadCount());
}

// A picture within the bounds, decoded and scaled to cover where the pad's pictures are shown;
// null (logged) otherwise.
Bitmap decode(const QByteArray& bytes, const std::string& what)
{
    PictureDecoder::Job job{bytes, std::string()};
    job.fit = PictureDecoder::shown_within();
    PictureDecoder::Result decoded = std::move(PictureDecoder::decode_all({job}).front());
    if (decoded.picture.isNull()) {
        logSignpad(2, makeString("Could not load image: ", what, ": ", decoded.refusal));
        return nullptr;
    }
    return std::make_shared<QImage>(std::move(decoded.picture));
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
    if (image)
        keep(file.identity(), *image);
    return image;
}

void ImageConverter::remember_file(const std::string& path, const QImage& picture) const
{
    const Platform::Files::RegularFile file(path);
    if (!file.isOpen() || picture.isNull())
        return;
    keep(file.identity(), picture);
}

void ImageConverter::forget_files() const
{
    std::lock_guard<std::mutex> guard(cache_mutex);
    cache.clear();
    cached_bytes = 0;
}

void ImageConverter::keep(const std::string& identity, const QImage& picture) const
{
    const std::int64_t bound = Setting::read(Setting::pictureCacheBytes);
    const std::int64_t bytes = picture.sizeInBytes() + std::int64_t(identity.size() + sizeof(Decoded));
    std::lock_guard<std::mutex> guard(cache_mutex);
    for (auto entry = cache.begin(); entry != cache.end(); ++entry) {
        if (entry->identity == identity) {
            cached_bytes -= entry->bytes;
            cache.erase(entry);
            break;
        }
    }
    // A picture larger than the whole cache is not kept; older ones make room for a new one.
    if (bytes > bound)
        return;
    cache.push_front({identity, picture, bytes});
    cached_bytes += bytes;
    while (cached_bytes > bound) {
        cached_bytes -= cache.back().bytes;
        cache.pop_back();
    }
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
    if (target->isNull())
        return target;
    // A large picture is drawn in bands of rows side by side, each band through a painter of its
    // own that sees the whole picture moved up by the band's first row: every pixel is sampled
    // as by one painter over the whole.
    const int rows = target->height();
    const auto sourcePixels = std::size_t(w) * h;
    const int bands =
        sourcePixels < bandedFrom ? 1 : std::max(1, std::min({mostBands, rows / fewestBandRows, idealThreads()}));
    const QRect whole(0, 0, static_cast<int>(width), rows);
    // Taken once: each band writes its own rows.
    uchar* const pixels = target->bits();
    const qsizetype rowBytes = target->bytesPerLine();
    std::vector<std::function<void()>> pieces;
    for (int band = 0; band < bands; ++band) {
        const int first = rows * band / bands;
        const int count = rows * (band + 1) / bands - first;
        pieces.emplace_back([&target, &source, whole, first, count, pixels, rowBytes] {
            QImage part(pixels + first * rowBytes, target->width(), count, int(rowBytes), target->format());
            part.fill(Qt::transparent);
            QPainter painter(&part);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.translate(0, -first);
            painter.drawImage(whole, *source);
            painter.end();
        });
    }
    run_side_by_side(pieces);
    return target;
}

}  // namespace SignPad
}  // namespace TORVEX
