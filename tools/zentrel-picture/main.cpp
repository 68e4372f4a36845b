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
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QThreadPool>
#include <algorithm>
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
#include "platform/memory/OwnMapping.h"
#include "platform/ownusage/OwnUsage.h"
#include "platform/worker/MemoryFile.h"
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

using Platform::Worker::MemoryFile;

// The bytes of a picture that the service still writes to the file as they arrive: the bytes
// wanted are asked of it (it replies once they are in, or once all are).
class ArrivingBytes {
public:
    explicit ArrivingBytes(int descriptor) : had(std::max<std::int64_t>(MemoryFile::sizeOf(descriptor), 0)) {}

    // Until `wanted` bytes are in, or all; false when the service went away.
    bool waitFor(std::int64_t wanted)
    {
        while (!complete && had < wanted) {
            PictureDecoder::ArrivalQuestion question{};
            std::copy(std::begin(PictureDecoder::arrival_magic), std::end(PictureDecoder::arrival_magic),
                      question.magic);
            question.wanted = wanted;
            std::string reply;
            PictureDecoder::ArrivalReply told{};
            if (!Platform::Worker::ask(std::string(reinterpret_cast<const char*>(&question), sizeof question), reply) ||
                reply.size() != sizeof told)
                return false;
            std::memcpy(&told, reply.data(), sizeof told);
            // The file never shrinks, nor grows past what the service bounds it to.
            if (told.available < had || told.available > PictureDecoder::largest_encoded)
                return false;
            had = told.available;
            complete = told.complete != 0;
        }
        return true;
    }
    bool waitForAll() { return waitFor(PictureDecoder::largest_encoded + 1); }
    std::int64_t available() const { return had; }

private:
    std::int64_t had;
    bool complete = false;
};

// The arriving picture as the reader reads it: a read waits until all the bytes it asks for are
// in, and comes short only where the picture ends (the PNG reader takes a short read for the
// end of the picture, whatever it says it read).
class ArrivingDevice : public QIODevice {
public:
    static constexpr qint64 askedAhead = 256 * 1024;
    ArrivingDevice(int descriptor, ArrivingBytes& bytes) : descriptor(descriptor), bytes(bytes) {}
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 most) override
    {
        // Asked for in steps of some size: each question is a round trip to the service.
        if (!bytes.waitFor(offset + std::max<qint64>(most, askedAhead)))
            return -1;
        const qint64 count = std::min<qint64>(most, bytes.available() - offset);
        if (count <= 0 || !MemoryFile::readAt(descriptor, offset, data, std::size_t(count)))
            return -1;
        offset += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    int descriptor;
    ArrivingBytes& bytes;
    std::int64_t offset = 0;
};

// The reply, written over the file the picture came in: the head at its start, the pixels from
// the first page past the encoded picture, where the service can use them as they lie.
class Answer {
public:
    // Of a picture whose bytes still arrive, the reply is written once they are all in.
    Answer(int descriptor, std::int64_t encodedSize, ArrivingBytes* arriving = nullptr)
        : file(descriptor), pixelsAt(pixelsPast(encodedSize)), arriving(arriving)
    {
    }

    int refuse(Reason reason, const QString& detail = QString())
    {
        if (!allArrived())
            return replyUnwritten;
        const QByteArray text = detail.toUtf8();
        PictureDecoder::ReplyHead head = headOf(reason);
        head.detail_length = text.size();
        const bool written =
            MemoryFile::resize(file, PictureDecoder::detail_offset + text.size()) &&
            MemoryFile::writeAt(file, PictureDecoder::detail_offset, text.constData(), std::size_t(text.size())) &&
            writeHead(head);
        return written ? replyWritten : replyUnwritten;
    }

    // The picture's size alone.
    int measured(const QSize& size)
    {
        if (!allArrived())
            return replyUnwritten;
        PictureDecoder::ReplyHead head = headOf(Reason::measured);
        head.width = size.width();
        head.height = size.height();
        return MemoryFile::resize(file, PictureDecoder::detail_offset) && writeHead(head) ? replyWritten
                                                                                          : replyUnwritten;
    }

    // The picture decoded, scaled from a picture of `own` size.
    int picture(const QImage& image, const QSize& own)
    {
        if (!allArrived())
            return replyUnwritten;
        PictureDecoder::ReplyHead head = headOf(Reason::decoded);
        head.width = image.width();
        head.height = image.height();
        head.source_width = own.width();
        head.source_height = own.height();
        head.bytes_per_line = image.bytesPerLine();
        head.format = image.format();
        head.pixels_offset = pixelsAt;
        const std::size_t bytes = std::size_t(image.sizeInBytes());
        const bool written = MemoryFile::resize(file, pixelsAt + std::int64_t(bytes)) &&
                             MemoryFile::writeAt(file, pixelsAt, image.constBits(), bytes) && writeHead(head);
        return written ? replyWritten : replyUnwritten;
    }

private:
    static std::int64_t pixelsPast(std::int64_t encodedSize)
    {
        return (std::max<std::int64_t>(encodedSize, PictureDecoder::detail_offset) + MemoryFile::pageSize() - 1) /
               MemoryFile::pageSize() * MemoryFile::pageSize();
    }

    bool allArrived()
    {
        if (arriving == nullptr)
            return true;
        if (!arriving->waitForAll())
            return false;
        pixelsAt = pixelsPast(arriving->available());
        return true;
    }

    static PictureDecoder::ReplyHead headOf(Reason reason)
    {
        PictureDecoder::ReplyHead head{};
        std::copy(std::begin(PictureDecoder::reply_magic), std::end(PictureDecoder::reply_magic), head.magic);
        head.reason = static_cast<std::int32_t>(reason);
        return head;
    }

    bool writeHead(const PictureDecoder::ReplyHead& head) { return MemoryFile::writeAt(file, 0, &head, sizeof head); }

    int file;
    std::int64_t pixelsAt;
    ArrivingBytes* arriving;
};

// Pixels kept from one picture to the next, up to this many bytes: the next picture of that size
// or smaller is decoded into memory this program has touched already, rather than into memory the
// system must find and clear again page by page. A pad's or a screen's picture fits; a larger one
// (a scanned page) is not kept, so that an idle decoder holds little more than it did at its start.
constexpr std::size_t keptPixelBytes = std::size_t(16) << 20;
constexpr int bytesPerPixel = 4;
constexpr std::size_t smallPictureBytes = std::size_t(1) << 20;
std::unique_ptr<Platform::Memory::OwnMapping> keptPixels;

bool thirtyTwoBits(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
           format == QImage::Format_ARGB32_Premultiplied;
}

// A picture of the size and format the reader names, over the kept pixels (the readers decode
// into a picture handed to them that has the size and format they make), or a null one. A
// large picture that cannot use them gets their room: they are given back first, so that they
// never take from what the address-space limit leaves a picture that needs it.
QImage keptPictureFor(const QSize& size, QImage::Format format)
{
    const std::size_t bytes = std::size_t(size.width()) * std::size_t(size.height()) * bytesPerPixel;
    if (!thirtyTwoBits(format) || bytes > keptPixelBytes) {
        if (bytes > smallPictureBytes)
            keptPixels.reset();
        return QImage();
    }
    if (keptPixels == nullptr || keptPixels->size() < bytes) {
        keptPixels.reset();
        keptPixels = std::make_unique<Platform::Memory::OwnMapping>(bytes);
        if (!keptPixels->valid()) {
            keptPixels.reset();
            return QImage();
        }
    }
    return QImage(keptPixels->data(), size.width(), size.height(), size.width() * bytesPerPixel, format);
}

// The memory decoding a picture of `named` pixels takes, shown at `target`: its pixels as the
// reader decodes them, a copy in 32 bits where the reader makes fewer (to scale it or to hand it
// back), the picture scaled and its copy in the format handed back, and room for the reader's own
// work.
std::int64_t memoryNeeded(const QSize& named, const QSize& target, bool readerScales, QImage::Format format)
{
    constexpr std::int64_t thirtyTwoBits = 4;
    constexpr std::int64_t readersOwn = std::int64_t(32) << 20;
    const auto area = [](const QSize& size) { return std::int64_t(size.width()) * std::int64_t(size.height()); };
    const std::int64_t read = area(readerScales ? target : named);
    const bool wide = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                      format == QImage::Format_ARGB32_Premultiplied;
    const int bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    const std::int64_t decoded = read * std::max<std::int64_t>(1, (bits + 7) / 8);
    const std::int64_t widened = wide ? 0 : read * thirtyTwoBits;
    const std::int64_t scaled = target != named && !readerScales ? 2 * area(target) * thirtyTwoBits : 0;
    return decoded + widened + scaled + readersOwn;
}

// Asks the service for the memory decoding needs of the request's (PictureDecoder::MemoryQuestion):
// true when it may go on. The service bounds this program to it meanwhile.
bool memoryGranted(std::int64_t bytes)
{
    PictureDecoder::MemoryQuestion question{};
    std::copy(std::begin(PictureDecoder::memory_magic), std::end(PictureDecoder::memory_magic), question.magic);
    question.bytes = bytes;
    std::string reply;
    if (!Platform::Worker::ask(std::string(reinterpret_cast<const char*>(&question), sizeof question), reply) ||
        reply.size() != sizeof(PictureDecoder::MemoryReply))
        return false;
    PictureDecoder::MemoryReply answer{};
    std::memcpy(&answer, reply.data(), sizeof answer);
    return answer.granted == 1;
}

QString sizeText(const QSize& size)
{
    return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
}

// The picture handed over: read through its descriptor, which copies it into the reader's small
// buffer, rather than through a mapping whose every page the reader would touch for the first
// time. The checks that need all of its bytes at once (a JPEG's scans, an SVG's references) map it.
class HandedPicture {
public:
    HandedPicture(int descriptor, std::int64_t size, ArrivingBytes* arriving = nullptr)
        : descriptor(descriptor), size(size), arriving(arriving)
    {
    }

    bool open()
    {
        if (arriving != nullptr) {
            // Its first bytes once they are in; the rest as the reader comes to it.
            if (!arriving->waitFor(std::int64_t(sizeof start)))
                return false;
            size = arriving->available();
            growing = std::make_unique<ArrivingDevice>(descriptor, *arriving);
            return growing->open(QIODevice::ReadOnly) &&
                   MemoryFile::readAt(descriptor, 0, start, std::size_t(std::min<std::int64_t>(size, sizeof start)));
        }
        return file.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) && file.seek(0) &&
               MemoryFile::readAt(descriptor, 0, start, std::size_t(std::min<std::int64_t>(size, sizeof start)));
    }
    QIODevice& device() { return growing != nullptr ? static_cast<QIODevice&>(*growing) : file; }
    // Its size as far as it is known (all of it once whole() was called).
    std::int64_t knownSize() const { return size; }
    // Its first bytes, which tell a JPEG.
    const char* first() const { return start; }
    std::size_t firstSize() const { return std::size_t(std::min<std::int64_t>(size, sizeof start)); }
    // All of it (once all is in); empty when it cannot be mapped.
    QByteArray whole()
    {
        if (arriving != nullptr) {
            if (!arriving->waitForAll())
                return QByteArray();
            size = arriving->available();
        }
        if (!all.valid() && size > 0)
            all = MemoryFile::map(descriptor, 0, std::size_t(size));
        return all.valid() ? QByteArray::fromRawData(reinterpret_cast<const char*>(all.data()), int(size))
                           : QByteArray();
    }

private:
    static constexpr std::size_t startBytes = 16;
    int descriptor;
    std::int64_t size;
    ArrivingBytes* arriving;
    QFile file;
    std::unique_ptr<ArrivingDevice> growing;
    char start[startBytes] = {};
    MemoryFile::View all;
};

// What the service asks of a picture besides its pixels: where it is shown (Job::fit), or only its
// size.
struct Wanted {
    QSize fit;
    bool measure = false;
};

int decode(HandedPicture& picture, std::int64_t size, const QByteArray& format, const Wanted& wanted, Answer& answer)
{
    if (size > PictureDecoder::largest_encoded)
        return answer.refuse(Reason::too_long);
    if (JpegScans::isJpeg(picture.first(), picture.firstSize())) {
        const QByteArray encoded = picture.whole();
        if (encoded.size() != picture.knownSize())
            return answer.refuse(Reason::out_of_memory);
        if (JpegScans::count(encoded.constData(), std::size_t(encoded.size())) > JpegScans::most)
            return answer.refuse(Reason::too_many_scans);
    }
    if (!format.isEmpty() && !QImageReader::supportedImageFormats().contains(format.toLower()))
        return answer.refuse(Reason::unknown_format, QString::fromLatin1(format));
    if (SvgReferences::reachesSvgReader(format) && size > 0) {
        const QByteArray encoded = picture.whole();
        if (encoded.size() != picture.knownSize())
            return answer.refuse(Reason::out_of_memory);
        if (SvgReferences::looksLikeSvg(encoded)) {
            const QString outside = SvgReferences::firstOutside(encoded);
            if (!outside.isNull())
                return answer.refuse(Reason::outside_reference, outside);
        }
    }

    QImageReader reader(&picture.device(), format);
    // A picture of the format named, not whatever the bytes look like.
    reader.setAutoDetectImageFormat(format.isEmpty());
    // The size the header names: a fast refusal of what is plainly too large. The limits this
    // program runs under bound what the header does not tell (a container's pictures).
    const QSize named = reader.size();
    if (!named.isValid())
        return answer.refuse(Reason::not_a_picture);
    if (!PictureDecoder::within_bounds(named.width(), named.height()))
        return answer.refuse(Reason::too_large, sizeText(named));
    if (wanted.measure)
        return answer.measured(named);
    // A picture larger than where it is shown is scaled here, by the reader where it decodes at a
    // smaller size for less (a JPEG, from fewer coefficients), after decoding otherwise (an SVG
    // picture costs what its own size costs, as it did): the service never holds more pixels
    // than its windows show.
    const QSize target = PictureDecoder::fitted(named, wanted.fit);
    const bool readerScales =
        target != named && reader.format() == "jpeg" && reader.supportsOption(QImageIOHandler::ScaledSize);
    // The request's pictures share its memory: none of it is taken before it was granted.
    const std::int64_t needed = memoryNeeded(named, target, readerScales, reader.imageFormat());
    if (!memoryGranted(needed))
        return answer.refuse(Reason::over_request_memory, QString::number(needed));
    if (readerScales)
        reader.setScaledSize(target);
    QSize own = named;
    QImage image = keptPictureFor(readerScales ? target : named, reader.imageFormat());
    // The decoders hand back a null picture when an allocation fails, most of them without a
    // word; the allocator's errno tells it.
    errno = 0;
    try {
        if (!reader.read(&image))
            image = QImage();
        if (!image.isNull() && !readerScales && PictureDecoder::within_bounds(image.width(), image.height())) {
            // What a container named may not be what it held: scaled from what was decoded.
            own = image.size();
            const QSize scaled = PictureDecoder::fitted(own, wanted.fit);
            if (scaled != own)
                image = image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        if (!image.isNull() && PictureDecoder::within_bounds(image.width(), image.height()))
            image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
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
    return answer.picture(image, own);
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

// One request: the picture in the file open as descriptor decoded, the reply written over it.
int serve(const std::string& request, int descriptor)
{
    PictureDecoder::RequestHead head{};
    const std::int64_t size = MemoryFile::sizeOf(descriptor);
    if (request.size() == sizeof head)
        std::memcpy(&head, request.data(), sizeof head);
    // A picture whose bytes still arrive is read as they come; the reply waits for the last.
    std::unique_ptr<ArrivingBytes> arriving;
    if (head.arriving == 1)
        arriving = std::make_unique<ArrivingBytes>(descriptor);
    Answer answer(descriptor, size, arriving.get());
    if (request.size() != sizeof head || size < 0)
        return answer.refuse(Reason::not_a_picture);
    if (std::memcmp(head.magic, PictureDecoder::request_magic, sizeof head.magic) != 0 ||
        head.format[sizeof head.format - 1] != '\0')
        return answer.refuse(Reason::not_a_picture);
    const QByteArray format(head.format);
    // The picture is the service's private copy; its size is told before it is read.
    if (size > PictureDecoder::largest_encoded)
        return answer.refuse(Reason::too_long);
    // The reply overwrites the file only once decoding is done with it.
    HandedPicture picture(descriptor, size, arriving.get());
    if (!picture.open())
        return answer.refuse(Reason::not_a_picture);
    memoryRanOut = false;
    int status = replyUnwritten;
    QThreadPool* pool = QThreadPool::globalInstance();
    Wanted wanted;
    if (head.fit_width > 0 && head.fit_height > 0)
        wanted.fit = QSize(head.fit_width, head.fit_height);
    wanted.measure = head.measure == 1;
    pool->start([&] { status = decode(picture, size, format, wanted, answer); });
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
        const int status = descriptor >= 0 ? serve(request, descriptor) : replyUnwritten;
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
