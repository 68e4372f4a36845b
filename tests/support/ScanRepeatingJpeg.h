#pragma once

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

// A white progressive JPEG of width × height whose last scan is repeated `repeats` times:
// every repeat is a further pass over all of the picture's coefficients for a decoder, while
// the file grows by a few dozen bytes.
inline QByteArray scanRepeatingJpeg(int width, int height, int repeats)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    EXPECT_TRUE(writer.write(picture)) << writer.errorString().toStdString();
    const int end = jpeg.lastIndexOf("\xFF\xD9");
    const int lastScan = jpeg.lastIndexOf("\xFF\xDA");
    EXPECT_GT(lastScan, 0);
    EXPECT_GT(end, lastScan);
    const QByteArray scan = jpeg.mid(lastScan, end - lastScan);
    QByteArray repeated = jpeg.left(end);
    for (int i = 0; i < repeats; ++i)
        repeated += scan;
    return repeated + "\xFF\xD9";
}
