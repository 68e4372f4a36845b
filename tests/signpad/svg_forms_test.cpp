// SVG pictures in the forms Qt's reader takes besides plain UTF-8 text: each one that names a file
// is refused naming it, and the file (a FIFO here, which would hold a reader) is never opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QElapsedTimer>
#include <QImage>
#include <string>

#include "HostilePictures.h"
#include "TestEnv.h"
#include "signpad/PictureDecoder.h"

using TORVEX::SignPad::PictureDecoder;

namespace {

constexpr qint64 answeredWithinMs = 30000;

QByteArray utf16WithMark(const QByteArray& utf8)
{
    const QString text = QString::fromUtf8(utf8);
    QByteArray bytes("\xff\xfe", 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

QByteArray gzipMember(const QByteArray& text)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray out(int(deflateBound(&stream, uLong(text.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.constData()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// The picture in two gzip members, the second one holding its <image>.
QByteArray twoMembers(const QByteArray& svg)
{
    const int split = svg.indexOf("<image");
    return gzipMember(svg.left(split)) + gzipMember(svg.mid(split));
}

QByteArray holdingAsDataUri(const QByteArray& inner)
{
    return HostilePictures::svgNaming(QStringLiteral("data:image/svg+xml;base64,") +
                                      QString::fromLatin1(inner.toBase64()));
}

}  // namespace

TEST(PictureDecoder, SvgFormsNamingAFileAreRefusedWithoutOpeningIt)
{
    const QString folder = TestEnv::makeDir("svg-forms");
    const QString fifo = folder + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QByteArray naming = HostilePictures::svgNaming(fifo);
    // The same forms holding nothing outside are pictures: the refusals are for the reference.
    const QByteArray within = QByteArrayLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\">"
        "<rect width=\"40\" height=\"30\" fill=\"red\"/><image x=\"0\"/></svg>");
    const struct {
        const char* what;
        QByteArray bytes;
        std::string format;
        bool refused;
    } cases[] = {
        {"UTF-16 with a byte-order mark", utf16WithMark(naming), "svg", true},
        {"UTF-16, format told by its content", utf16WithMark(naming), "", true},
        {"plain text, format told in capitals", naming, "SVG", true},
        {"two gzip members, the image in the second", twoMembers(naming), "svgz", true},
        {"a data: URI of a UTF-16 SVG", holdingAsDataUri(utf16WithMark(naming)), "svg", true},
        {"a data: URI of two gzip members", holdingAsDataUri(twoMembers(naming)), "svg", true},
        {"UTF-16 naming nothing", utf16WithMark(within), "svg", false},
        {"two gzip members naming nothing", twoMembers(within), "svgz", false},
        {"a data: URI of a UTF-16 SVG naming nothing", holdingAsDataUri(utf16WithMark(within)), "svg", false},
    };
    // Nobody holds the FIFO open for reading: a writer that does not wait finds no reader.
    const auto fifoNeverOpened = [&fifo] {
        const int writer = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
        EXPECT_LT(writer, 0);
        EXPECT_EQ(errno, ENXIO);
        if (writer >= 0)
            ::close(writer);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QElapsedTimer timer;
        timer.start();
        const PictureDecoder::Result result = PictureDecoder::decode(c.bytes, c.format);
        EXPECT_LT(timer.elapsed(), answeredWithinMs);
        if (c.refused) {
            EXPECT_TRUE(result.picture.isNull());
            EXPECT_NE(result.refusal.find("refers to \"" + fifo.toStdString() + "\""), std::string::npos)
                << result.refusal;
        } else {
            EXPECT_EQ(result.picture.size(), QSize(40, 30)) << result.refusal;
        }
        fifoNeverOpened();
    }
    // Told another format, the bytes go to that format's reader alone (the decoder does not look
    // through them for SVG text): no picture, and the file is not opened either.
    for (const char* format : {"png", "PNG", "jpeg", "gif", "ico", "bmp", "xpm"}) {
        SCOPED_TRACE(format);
        for (const QByteArray& bytes : {naming, utf16WithMark(naming), twoMembers(naming)}) {
            QElapsedTimer timer;
            timer.start();
            const PictureDecoder::Result result = PictureDecoder::decode(bytes, format);
            EXPECT_LT(timer.elapsed(), answeredWithinMs);
            EXPECT_TRUE(result.picture.isNull());
            EXPECT_EQ(result.refusal.find("refers to"), std::string::npos) << result.refusal;
            fifoNeverOpened();
        }
    }
}
