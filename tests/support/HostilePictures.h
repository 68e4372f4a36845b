#pragma once

#include <zlib.h>

#include <QByteArray>
#include <QString>
#include <QtEndian>
#include <cstdint>

// Pictures a page may send that cost the decoder far more than their size: made here without
// a decoder, so that the test process never holds what they decode to.
namespace HostilePictures {

inline QByteArray pngChunk(const char* kind, const QByteArray& data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    const QByteArray body = QByteArray(kind, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))),
                          crc.data());
    return chunk + body + crc;
}

// A black PNG of width × height, 8 or 16 bits per channel, RGB: a few hundred bytes for every
// million pixels.
inline QByteArray uniformPng(int width, int height, int bitsPerChannel = 8)
{
    constexpr int channels = 3;
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = char(bitsPerChannel);
    header[9] = 2;  // RGB
    const QByteArray row(1 + width * channels * bitsPerChannel / 8, '\0');
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    QByteArray compressed;
    QByteArray out(1 << 16, '\0');
    for (int y = 0; y <= height; ++y) {
        const bool last = y == height;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.constData()));
        stream.avail_in = last ? 0 : uInt(row.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = uInt(out.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(out.constData(), out.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", compressed) +
           pngChunk("IEND", QByteArray());
}

// An icon whose directory says 256 × 256 and whose one picture is `png`, of whatever size.
inline QByteArray lyingIco(const QByteArray& png)
{
    QByteArray ico(6 + 16, '\0');
    ico[2] = 1;  // an icon
    ico[4] = 1;  // one picture
    // Width and height 0 stand for 256; one plane of 32 bits.
    ico[6 + 4] = 1;
    ico[6 + 6] = 32;
    qToLittleEndian<quint32>(quint32(png.size()), ico.data() + 6 + 8);
    qToLittleEndian<quint32>(quint32(ico.size()), ico.data() + 6 + 12);
    return ico + png;
}

// An SVG picture whose <image> names `reference`.
inline QByteArray svgNaming(const QString& reference)
{
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
               "width=\"40\" height=\"30\"><rect width=\"40\" height=\"30\" fill=\"red\"/>"
               "<image x=\"0\" y=\"0\" width=\"40\" height=\"30\" xlink:href=\"%1\"/></svg>")
        .arg(reference)
        .toUtf8();
}

// A few hundred bytes of SVG that fill its 4000 × 4000 canvas ten thousand times: each <use>
// draws the group it names, whose uses draw theirs. Minutes of processor time to draw.
inline QByteArray slowSvg()
{
    QString groups = QStringLiteral("<g id=\"g0\">") +
                     QStringLiteral("<rect width=\"4000\" height=\"4000\" fill=\"#10ff0000\"/>").repeated(10) +
                     QStringLiteral("</g>");
    for (int level = 1; level <= 4; ++level)
        groups += QStringLiteral("<g id=\"g%1\">").arg(level) +
                  QStringLiteral("<use xlink:href=\"#g%1\"/>").arg(level - 1).repeated(10) + QStringLiteral("</g>");
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
               "width=\"4000\" height=\"4000\"><defs>%1</defs><use xlink:href=\"#g4\"/></svg>")
        .arg(groups)
        .toUtf8();
}

// An 8-bit Windows bitmap of width × height compressed as runs (RLE8): a header, a palette of
// two colours and one row of runs, then its end; the rows it leaves out are the first colour. A
// few kilobytes for any size.
inline QByteArray rleBitmap(int width, int height)
{
    constexpr int fileHeader = 14;
    constexpr int infoHeader = 40;
    constexpr int colours = 2;
    constexpr int rle8 = 1;
    constexpr int longestRun = 255;
    QByteArray runs;
    for (int left = width; left > 0; left -= longestRun) {
        runs.append(char(left < longestRun ? left : longestRun));
        runs.append('\1');
    }
    runs.append(QByteArray("\0\0\0\1", 4));  // the end of the row, the end of the picture
    const quint32 dataOffset = fileHeader + infoHeader + colours * 4;
    // Little-endian fields, appended in order.
    QByteArray bmp;
    const auto field = [&bmp](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            bmp.append(char((value >> (8 * i)) & 0xff));
    };
    bmp.append("BM");
    field(dataOffset + quint32(runs.size()), 4);
    field(0, 4);
    field(dataOffset, 4);
    field(infoHeader, 4);
    field(quint32(width), 4);
    field(quint32(height), 4);
    field(1, 2);  // planes
    field(8, 2);  // bits per pixel
    field(rle8, 4);
    field(quint32(runs.size()), 4);
    field(0, 4);  // pixels per metre, across and down
    field(0, 4);
    field(colours, 4);
    field(0, 4);  // important colours: all
    // Palette: white, then black (blue, green, red, unused).
    field(0x00ffffff, 4);
    field(0, 4);
    return bmp + runs;
}

// An X bitmap of width × height, every pixel clear: about six bytes of text for eight pixels.
inline QByteArray xBitmap(int width, int height)
{
    const int bytes = (width + 7) / 8 * height;
    QByteArray text = "#define page_width " + QByteArray::number(width) + "\n#define page_height " +
                      QByteArray::number(height) + "\nstatic char page_bits[] = {\n";
    text.reserve(text.size() + bytes * 6 + 8);
    for (int i = 0; i < bytes; ++i)
        text += (i % 12 == 11) ? "0x00,\n" : "0x00, ";
    text += "};\n";
    return text;
}

}  // namespace HostilePictures
