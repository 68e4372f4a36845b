// The pictures of one request decoded in-process by Qt's readers, one after the other, as the
// service decoded them before it handed them to zentrel-picture: the floor that bench/capture.sh
// holds the service's share of a capture with pictures to.
//
//   bench_picture_decode ROUNDS FILE...     prints the median milliseconds of one round
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 2 ? std::atoi(argv[1]) : 0;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: bench_picture_decode ROUNDS FILE...\n");
        return 2;
    }
    std::vector<QByteArray> pictures;
    for (int i = 2; i < argc; ++i) {
        QFile file(QString::fromLocal8Bit(argv[i]));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "bench_picture_decode: cannot read %s\n", argv[i]);
            return 1;
        }
        pictures.push_back(file.readAll());
    }
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (const QByteArray& bytes : pictures) {
            QImage picture = QImage::fromData(bytes);
            if (picture.isNull()) {
                std::fprintf(stderr, "bench_picture_decode: a file is no picture\n");
                return 1;
            }
            // The service's decoder hands back pixels in one of these formats.
            picture = picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                        : QImage::Format_RGB32);
        }
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::nth_element(times.begin(), times.begin() + std::ptrdiff_t(times.size() / 2), times.end());
    std::printf("%.2f\n", times[times.size() / 2]);
    return 0;
}
