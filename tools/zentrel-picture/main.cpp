// zentrel-picture: decodes the pictures that came with requests, for the service, one after the
// other, under the address-space limit the service starts it with and the processor time each
// request gives it. Started by the service and kept started; not run by hand.
//
//   zentrel-picture   (requests and answers on the socket that is its standard input and output)
//
// Each request (signpad/PictureDecoder.h: RequestHead) comes with the encoded picture as a file;
// the reply (the pixels, Format_RGB32 or Format_ARGB32_Premultiplied, or the reason the picture
// was refused) is written over that file, then the answer (AnswerTail) goes back on the channel.
// Past the request's processor time the program ends itself. Exit status 0 when the service went
// away, 2 when started without a channel, 1 when an answer could not be written.
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QThreadPool>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "PictureConfinement.h"
#include "SvgReferences.h"
#include "base/JpegScans.h"
#include "platform/ownusage/OwnUsage.h"
#include "platform/worker/Worker.h"
#include "signpad/PictureDecoder.h"

namespace {

using TORVEX::SignPad::PictureDecoder;
using Reason = PictureDecoder::Reason;

constexpr int exitDone = 0;
constexpr int exitUnwritten = 1;
constexpr int exitUsage = 2;
// What decode() tells of the reply it wrote.
constexpr int replyWritten = 0;
constexpr int replyUnwritten = 1;

// Set when a decoder said that it ran out of memory: it then hands back a null picture, which
// would otherwise read as a picture it could not understand.
std::atomic<bool> memoryRanOut{false};

void noteMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (text.contains(QLatin1String("out of memory"), Qt::CaseInsensitive) ||
        text.contains(QLatin1String("insufficient memory"), Qt::CaseInsensitive))
        memoryRanOut = true;
}

// The reply, written over the file the picture came in.
class Answer {
public:
    explicit Answer(QFile& file) : out(file) {}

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
        const bool written = out.resize(0) && out.seek(0) && out.write(start) == start.size() &&
                             out.write(body, length) == length && out.flush();
        return written ? replyWritten : replyUnwritten;
    }

    QFile& out;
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

// What the program takes from the system before it decodes anything: the channel, the
// application and its one decoding thread. Nothing after it needs more.
bool startUp(int& qtArgc, char** argv, std::unique_ptr<QGuiApplication>& application)
{
    if (!Platform::Worker::takeChannel())
        return false;
    // Nothing is shown: SVG text only needs the fonts.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(noteMessage);
    application = std::make_unique<QGuiApplication>(qtArgc, argv);
    // Qt converts large pictures on the threads of its global pool, and waits for them for good
    // when the address-space limit lets no thread start. Work that runs on a thread of the pool
    // itself is done on that thread alone: the one thread is started now, while there is room,
    // and kept for every picture.
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(1);
    pool->setExpiryTimeout(-1);
    pool->start([] {});
    pool->waitForDone();
    return true;
}

// One request: the picture in `file` decoded, the reply written over it.
int serve(const std::string& request, QFile& file)
{
    PictureDecoder::RequestHead head{};
    Answer answer(file);
    if (request.size() != sizeof head)
        return answer.refuse(Reason::not_a_picture);
    std::memcpy(&head, request.data(), sizeof head);
    if (std::memcmp(head.magic, PictureDecoder::request_magic, sizeof head.magic) != 0 ||
        head.format[sizeof head.format - 1] != '\0')
        return answer.refuse(Reason::not_a_picture);
    const QByteArray format(head.format);
    // The picture is the service's private copy; its size is told before it is read.
    if (file.size() > PictureDecoder::largest_encoded)
        return answer.refuse(Reason::too_long);
    if (!file.seek(0))
        return answer.refuse(Reason::not_a_picture);
    const QByteArray encoded = file.readAll();
    memoryRanOut = false;
    int status = replyUnwritten;
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->start([&] { status = decode(encoded, format, answer); });
    pool->waitForDone();
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    int qtArgc = 1;
    std::unique_ptr<QGuiApplication> application;
    if (argc != 1 || !startUp(qtArgc, argv, application)) {
        std::fprintf(stderr, "usage: zentrel-picture (started by zentrel, with requests on its standard input)\n");
        return exitUsage;
    }
    // Once what decoding needs is loaded, the program opens nothing more: it works on the
    // pictures it is handed. What it reports of itself is opened before.
    Platform::OwnUsage::residentBytes();
    QString unconfined;
    if (!PictureConfinement::enter(unconfined)) {
        std::fprintf(stderr, "zentrel-picture: %s\n", qPrintable(unconfined));
        return exitUnwritten;
    }

    std::string request;
    int descriptor = -1;
    while (Platform::Worker::readRequest(request, descriptor)) {
        std::int64_t allowed = 0;
        if (request.size() == sizeof(PictureDecoder::RequestHead))
            std::memcpy(&allowed, request.data() + offsetof(PictureDecoder::RequestHead, processor_microseconds),
                        sizeof allowed);
        const std::int64_t before = Platform::OwnUsage::processorMicroseconds();
        // Past its processor time the picture ends this program: the service sees it and
        // starts another.
        if (allowed <= 0 || !Platform::OwnUsage::endAfterProcessorTime(allowed))
            return exitUnwritten;
        int status = replyUnwritten;
        {
            QFile file;
            if (descriptor >= 0 && file.open(descriptor, QIODevice::ReadWrite, QFileDevice::DontCloseHandle))
                status = serve(request, file);
        }
        Platform::OwnUsage::endAfterProcessorTime(0);
        Platform::Worker::closeDescriptor(descriptor);
        if (status != replyWritten)
            return exitUnwritten;
        // What the picture took goes back to the system before the service is told how much
        // this program holds.
        Platform::Worker::returnFreeMemory();
        PictureDecoder::AnswerTail tail{};
        tail.processor_microseconds = Platform::OwnUsage::processorMicroseconds() - before;
        tail.resident_bytes = Platform::OwnUsage::residentBytes();
        if (!Platform::Worker::writeAnswer(std::string(reinterpret_cast<const char*>(&tail), sizeof tail)))
            return exitUnwritten;
    }
    return exitDone;
}
