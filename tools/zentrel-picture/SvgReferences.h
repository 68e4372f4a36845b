#pragma once

#include <QByteArray>
#include <QString>

// What an SVG picture names outside itself. Qt's SVG reader loads the file an <image> names (a
// pipe or a device as well, and holds the thread on it for good), and the style sheet an
// xml-stylesheet instruction names; only what the picture holds itself may be read: references
// within it ("#id") and data: URIs, whose pictures are looked through the same way.
class SvgReferences {
public:
    // The first reference of the picture (plain or gzip-compressed SVG text) to anything outside
    // it, or a null string when there is none. A picture that cannot be read through (broken
    // compression, data: pictures nested too deep) answers with what stopped the reading.
    static QString firstOutside(const QByteArray& svg);

    // Whether the bytes are SVG text or gzip-compressed data that Qt's SVG reader would take.
    static bool looksLikeSvg(const QByteArray& bytes);

    // Whether a picture of this format (empty: told by its content) can reach the SVG reader.
    // A reader told another format takes that format's reader alone, so its bytes need not be
    // looked through: a large photograph would cost milliseconds of it.
    static bool reachesSvgReader(const QByteArray& format);

private:
    static QString firstOutside(const QByteArray& svg, int depth);
    static QString checkReference(const QString& value, bool image, int depth);
};
