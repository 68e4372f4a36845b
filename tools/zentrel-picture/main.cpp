// zentrel-picture: decodes one picture that came with a request, for the service, under the
// address-space and processor-time limits the service runs it with.
//
//   zentrel-picture [--format FORMAT] < picture > answer
//
// reads the encoded picture from standard input and writes the answer of
// signpad/PictureDecoder.h to standard output: the pixels (Format_RGB32 or
// Format_ARGB32_Premultiplied) or the reason the picture was refused. Exit status 0 when an
// answer was written, 2 for wrong arguments, 1 when the answer could not be written.
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QThreadPool>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>

#include "PictureConfinement.h"
#include "SvgReferences.h"
#include "base/JpegScans.h"
#include "signpad/PictureDecoder.h"

namespace {

using TORVEX::SignPad::PictureDecoder;
using Reason = PictureDecoder::Reason;

constexpr int exitAnswered = 0;
constexpr int exitUnwritten = 1;
constexpr int exitUsage = 2;

// Set when a decoder said that it ran out of memory: it then hands back a null picture, which
// would otherwise read as a picture it could not understand.
std::atomic<bool> memoryRanOut{false};

void noteMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (text.contains(QLatin1String("out of memory"), Qt::CaseInsensitive) ||
        text.contains(QLatin1String("insufficient memory"), Qt::CaseInsensitive))
        memoryRanOut = true;
}

class Answer {
public:
    Answer() { out.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered); }

    int refuse(Reason reason, const QString& detail = QString())
    {
        const QByteArray text = detail.toUtf8();
        PictureDecoder::ReplyHead head = headOf(reason);
        head.detail_length = text.size();
        return write(head, text.constData(), text.size());
    }

    int picture(const QImage& image)
    {
        PictureDecoder::ReplyHead head = headOf(Reason::decoded);
        head.width = image.width();
        head.height = image.height();
        head.bytes_per_line = image.bytesPerLine();
        head.format = image.format();
        return write(head, reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    }

private:
    static PictureDecoder::ReplyHead headOf(Reason reason)
    {
        PictureDecoder::ReplyHead head{};
        std::copy(std::begin(PictureDecoder::reply_magic), std::end(PictureDecoder::reply_magic), head.magic);
        head.reason = static_cast<std::int32_t>(reason);
        return head;
    }

    int write(const PictureDecoder::ReplyHead& head, const char* body, qint64 length)
    {
        QByteArray start(int(PictureDecoder::pixels_offset), '\0');
        std::copy_n(reinterpret_cast<const char*>(&head), sizeof head, start.data());
        const bool written = out.write(start) == start.size() && out.write(body, length) == length;
        return written ? exitAnswered : exitUnwritten;
    }

    QFile out;
};

QString sizeText(const QSize& size)
{
    return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
}

int decode(const QByteArray& encoded, const QByteArray& format, Answer& answer)
{
    if (encoded.size() > PictureDecoder::largest_encoded)
        return answer.refuse(Reason::too_long);
    if (JpegScans::isJpeg(encoded.constData(), std::size_t(encoded.size())) &&
        JpegScans::count(encoded.constData(), std::size_t(encoded.size())) > JpegScans::most)
        return answer.refuse(Reason::too_many_scans);
    if (!format.isEmpty() && !QImageReader::supportedImageFormats().contains(format.toLower()))
        return answer.refuse(Reason::unknown_format, QString::fromLatin1(format));
    if (SvgReferences::looksLikeSvg(encoded)) {
        const QString outside = SvgReferences::firstOutside(encoded);
        if (!outside.isNull())
            return answer.refuse(Reason::outside_reference, outside);
    }

    QBuffer buffer;
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // A picture of the format named, not whatever the bytes look like.
    reader.setAutoDetectImageFormat(format.isEmpty());
    // The size the header names: a fast refusal of what is plainly too large. The limits this
    // program runs under bound what the header does not tell (a container's pictures).
    const QSize named = reader.size();
    if (!named.isValid())
        return answer.refuse(Reason::not_a_picture);
    if (!PictureDecoder::within_bounds(named.width(), named.height()))
        return answer.refuse(Reason::too_large, sizeText(named));
    QImage image;
    // The decoders hand back a null picture when an allocation fails, most of them without a
    // word; the allocator's errno tells it.
    errno = 0;
    try {
        if (!reader.read(&image))
            image = QImage();
        if (!image.isNull() && PictureDecoder::within_bounds(image.width(), image.height()))
            image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                  : QImage::Format_RGB32);
    } catch (const std::bad_alloc&) {
        return answer.refuse(Reason::out_of_memory);
    }
    const QString refused = PictureConfinement::refusedReference();
    if (!refused.isNull())
        return answer.refuse(Reason::outside_reference, refused);
    if (image.isNull())
        return answer.refuse(memoryRanOut || errno == ENOMEM ? Reason::out_of_memory : Reason::not_a_picture);
    if (!PictureDecoder::within_bounds(image.width(), image.height()))
        return answer.refuse(Reason::too_large, sizeText(image.size()));
    return answer.picture(image);
}

}  // namespace

int main(int argc, char** argv)
{
    QByteArray format;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--format") == 0 && i + 1 < argc) {
            format = argv[++i];
        } else {
            std::fprintf(stderr, "usage: zentrel-picture [--format FORMAT] < picture > answer\n");
            return exitUsage;
        }
    }
    // Nothing is shown: SVG text only needs the fonts.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(noteMessage);
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    QString unconfined;
    if (!PictureConfinement::enter(unconfined)) {
        std::fprintf(stderr, "zentrel-picture: %s\n", qPrintable(unconfined));
        return exitUnwritten;
    }

    QFile in;
    in.open(stdin, QIODevice::ReadOnly | QIODevice::Unbuffered);
    Answer answer;
    // The picture is a file (the service's private copy); its size is told before it is read.
    if (in.size() > PictureDecoder::largest_encoded)
        return answer.refuse(Reason::too_long);
    // Qt converts large pictures on the threads of its global pool, and waits for them for good
    // when the address-space limit lets no thread start. Work that runs on a thread of the pool
    // itself is done on that thread alone: the one thread is started now, while there is room.
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(1);
    int status = exitUnwritten;
    pool->start([&] { status = decode(in.readAll(), format, answer); });
    pool->waitForDone();
    return status;
}
