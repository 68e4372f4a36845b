// Pictures of a request body decoded while the body arrives: each picture's text, however the
// body is cut into pieces on its way, gives the same bytes and the same picture as the text read
// whole; a text that is no picture's, or not exactly the text asked for, gives none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PictureWorker.h"
#include "signpad/EarlyPicture.h"
#include "signpad/EarlyPictures.h"
#include "signpad/PictureDecoder.h"

using namespace TORVEX::SignPad;

namespace {

// A PNG of noise, which does not compress: its Base64 text is longer than the shortest text
// decoded early.
QByteArray noisePng(int width, int height, unsigned seed)
{
    QImage picture(width, height, QImage::Format_RGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<quint32*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = 0xff000000u | (random() & 0xffffffu);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(picture.save(&buffer, "PNG"));
    return bytes;
}

// The body handed over as it would arrive, in pieces of random length (some of one byte), with
// pauses between them in which the decoder reads all there is and waits for more.
void arrive(EarlyPictures& pictures, const QByteArray& body, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray sofar;
    int at = 0;
    while (at < body.size()) {
        const int piece = random() % 4 == 0 ? 1 : int(random() % 70000) + 1;
        sofar.append(body.mid(at, piece));
        at = sofar.size();
        pictures.body_grew(sofar, at == body.size());
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
    }
}

// A picture taken for a copy of a text (its bytes compared with the body's).
std::shared_ptr<EarlyPicture> takeText(EarlyPictures& pictures, const QByteArray& text, const QByteArray& body)
{
    const std::string copy = text.toStdString();
    return pictures.take(copy.data(), copy.size(), body);
}

}  // namespace

TEST(EarlyPictures, PicturesDecodedAsTheBodyArrivesAreThePicturesOfTheirTexts)
{
    // Three lengths of picture, so that the text ends on a whole group and with one and two "=".
    std::vector<QByteArray> png;
    for (unsigned seed = 1; png.size() < 3; ++seed) {
        QByteArray bytes = noisePng(180 + int(seed), 120, seed);
        bool newRemainder = true;
        for (const QByteArray& other : png)
            newRemainder = newRemainder && other.size() % 3 != bytes.size() % 3;
        if (newRemainder)
            png.push_back(bytes);
    }
    const QByteArray text0 = png[0].toBase64(), text1 = png[1].toBase64(), text2 = png[2].toBase64();
    QByteArray broken = text1;
    broken.insert(70000, "\\n");  // a line break: no picture's text as it stands
    const QByteArray notPng = QByteArray(100000, 'A');
    // Megabytes, which the decoder reads faster than they arrive.
    const QByteArray large = noisePng(1000, 600, 99).toBase64();
    const struct {
        const char* what;
        QByteArray body;
        std::vector<QByteArray> pictures;  // texts whose pictures are taken
        std::vector<QByteArray> none;      // texts for which none is
    } cases[] = {
        {"one background", "{\"backgroundImage\":{\"format\":\"PNG\",\"image\":\"" + text0 + "\"}}", {text0}, {}},
        {"three pictures, escapes and keys around them",
         "{\"a\\\"\":\"x\\\\\",\"idleImage\":{\"image\":\"" + text1 + "\"},\"b\":[\"" + text2 +
             "\", 1, \"\\u0041\"],\"c\":\"" + text0 + "\"}",
         {text0, text1, text2},
         {}},
        {"a line break in the text, a long text that is no picture",
         "{\"i\":\"" + broken + "\",\"j\":\"" + notPng + "\"}",
         {},
         {broken, notPng}},
        {"a picture of megabytes", "{\"backgroundImage\":{\"image\":\"" + large + "\"}}", {large}, {}},
        {"a body cut short in the text", "{\"i\":\"" + text0.left(90000), {}, {text0.left(90000)}},
    };
    unsigned seed = 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EarlyPictures pictures;
        arrive(pictures, c.body, ++seed);
        for (const QByteArray& text : c.none)
            EXPECT_EQ(takeText(pictures, text, c.body), nullptr);
        int taken = 0;
        for (const QByteArray& text : c.pictures) {
            // Not for a text of the same length that differs.
            QByteArray other = text;
            other[other.size() / 2] = other[other.size() / 2] == 'A' ? 'B' : 'A';
            EXPECT_EQ(takeText(pictures, other, c.body), nullptr);
            // Taken for the body's own bytes, as the reader of a request takes it.
            const int at = c.body.indexOf(text);
            ASSERT_GE(at, 0);
            const std::shared_ptr<EarlyPicture> early =
                pictures.take(c.body.constData() + at, std::size_t(text.size()), c.body);
            if (early == nullptr) {
                // Only where fewer decoders may wait for arriving pictures than the body holds.
                EXPECT_LT(std::max(1, PictureDecoder::most_decoders() / 2), int(c.pictures.size()));
                continue;
            }
            ++taken;
            const PictureDecoder::Result result = early->result();
            // Its bytes as they were, also where the decoder's answer lies now.
            const EarlyPicture::Encoded bytes = early->encoded();
            QByteArray encoded = bytes.first;
            if (bytes.file >= 0) {
                QByteArray rest(int(bytes.file_size), Qt::Uninitialized);
                ASSERT_EQ(pread(bytes.file, rest.data(), bytes.file_size, off_t(bytes.file_offset)),
                          ssize_t(bytes.file_size));
                encoded += rest;
            }
            EXPECT_EQ(encoded, QByteArray::fromBase64(text));
            ASSERT_FALSE(result.picture.isNull()) << result.refusal;
            // As any picture of a capture is: scaled to where the pad's pictures are shown.
            PictureDecoder::Job shown{QByteArray::fromBase64(text), "png"};
            shown.fit = PictureDecoder::shown_within();
            const PictureDecoder::Result alone = PictureDecoder::decode_all({shown}).front();
            EXPECT_EQ(result.picture, alone.picture);
            EXPECT_EQ(result.size, alone.size);
            // Each is taken once.
            EXPECT_EQ(takeText(pictures, text, c.body), nullptr);
        }
        EXPECT_EQ(taken > 0, !c.pictures.empty());
    }
}
