// The pictures of one request decoded in-process by Qt's readers, one after the other, as the
// service decoded them before it handed them to zentrel-picture: the floor that bench/capture.sh
// holds the service's share of a capture with pictures to.
//
//   bench_picture_decode ROUNDS FILE...             the pictures' own bytes decoded
//   bench_picture_decode ROUNDS --request BODY.json the pictures as a request carries them: the
//                                                   body's JSON read as the service reads it (its
//                                                   long texts kept out of the parser), each
//                                                   picture's text taken out of it, its Base64
//                                                   decoded, the picture decoded, all in-process
// Each prints the median milliseconds of one round (the allocator set as the service sets it).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/LongJsonTexts.h"
#include "platform/memory/Allocator.h"
#include "signpad/Base64Text.h"

namespace {

bool decoded(const QByteArray& bytes, const char* format)
{
    QImage picture = QImage::fromData(bytes, format);
    if (picture.isNull())
        return false;
    // The service's decoder hands back pixels in one of these formats.
    picture =
        picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    return true;
}

// Every picture object of the request (an "image" text beside a "format"), its text taken as the
// service takes it; false when one is no picture.
bool decodeAllIn(const QJsonValue& value, int& count)
{
    if (value.isArray()) {
        for (const QJsonValue& item : value.toArray()) {
            if (!decodeAllIn(item, count))
                return false;
        }
        return true;
    }
    if (!value.isObject())
        return true;
    const QJsonObject object = value.toObject();
    if (object.value("image").isString() && object.value("format").isString()) {
        const PictureText text = LongJsonTexts::picture(object.value("image"));
        const std::string format = LongJsonTexts::utf8(object.value("format"));
        QByteArray bytes(int(TORVEX::SignPad::base64_decoded_bound(text.size())), Qt::Uninitialized);
        bytes.truncate(int(TORVEX::SignPad::base64_decode_into(text.data(), text.size(), bytes.data())));
        ++count;
        return decoded(bytes, format.c_str());
    }
    for (const QJsonValue& member : object) {
        if (!decodeAllIn(member, count))
            return false;
    }
    return true;
}

QByteArray contentOf(const char* path, bool& ok)
{
    QFile file(QString::fromLocal8Bit(path));
    ok = file.open(QIODevice::ReadOnly);
    if (!ok)
        std::fprintf(stderr, "bench_picture_decode: cannot read %s\n", path);
    return ok ? file.readAll() : QByteArray();
}

}  // namespace

int main(int argc, char** argv)
{
    // Freed memory kept for reuse as the service keeps it, so that a round after the first
    // reuses its pages as the service's requests do.
    Platform::Memory::keepFreedMemoryForReuse();
    QCoreApplication application(argc, argv);
    const int rounds = argc > 2 ? std::atoi(argv[1]) : 0;
    const bool request = argc == 4 && std::strcmp(argv[2], "--request") == 0;
    if (rounds <= 0 || (argc > 2 && std::strcmp(argv[2], "--request") == 0 && !request)) {
        std::fprintf(stderr, "usage: bench_picture_decode ROUNDS FILE... | ROUNDS --request BODY.json\n");
        return 2;
    }
    std::vector<QByteArray> inputs;
    for (int i = request ? 3 : 2; i < argc; ++i) {
        bool ok = false;
        inputs.push_back(contentOf(argv[i], ok));
        if (!ok)
            return 1;
    }
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        bool pictures = true;
        if (request) {
            int count = 0;
            const LongJsonTexts texts(inputs.front());
            const LongJsonTexts::Scope scope(texts);
            QJsonParseError error;
            pictures = decodeAllIn(texts.parse(error).object(), count) && count > 0;
        } else {
            for (const QByteArray& bytes : inputs)
                pictures = pictures && decoded(bytes, nullptr);
        }
        if (!pictures) {
            std::fprintf(stderr, "bench_picture_decode: %s\n",
                         request ? "the body holds no picture, or one that is none" : "a file is no picture");
            return 1;
        }
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::nth_element(times.begin(), times.begin() + std::ptrdiff_t(times.size() / 2), times.end());
    std::printf("%.2f\n", times[times.size() / 2]);
    return 0;
}
