#include "SvgReferences.h"

#include <zlib.h>

#include <QXmlStreamReader>
#include <cstring>

namespace {

// data: pictures inside data: pictures, at most this deep.
constexpr int deepestNesting = 8;
// Inflated SVG text is read up to this size; the program's address-space limit bounds it anyway.
constexpr std::size_t largestInflated = std::size_t(256) << 20;
constexpr std::size_t inflateStep = std::size_t(64) << 10;
// zlib's window bits with 16 added: a gzip header is expected.
constexpr int gzipWindowBits = 15 + 16;
// Longest text of a reference that a refusal repeats.
constexpr int longestQuoted = 200;

bool isGzip(const QByteArray& bytes)
{
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
           static_cast<unsigned char>(bytes[1]) == 0x8b;
}

// The inflated text of gzip data, every member of it one after the other as Qt's SVG reader
// reads them; ok false when it is broken or too large.
QByteArray inflated(const QByteArray& gzip, bool& ok)
{
    ok = false;
    z_stream stream{};
    if (inflateInit2(&stream, gzipWindowBits) != Z_OK)
        return QByteArray();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.constData()));
    stream.avail_in = static_cast<uInt>(gzip.size());
    QByteArray text;
    int status = Z_OK;
    while (status == Z_OK && std::size_t(text.size()) < largestInflated) {
        const int before = text.size();
        text.resize(before + int(inflateStep));
        stream.next_out = reinterpret_cast<Bytef*>(text.data() + before);
        stream.avail_out = static_cast<uInt>(inflateStep);
        status = inflate(&stream, Z_NO_FLUSH);
        text.resize(before + int(inflateStep - stream.avail_out));
        // A member ends; what follows it is read as the next one.
        if (status == Z_STREAM_END && stream.avail_in > 0 && inflateReset(&stream) == Z_OK)
            status = Z_OK;
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    inflateEnd(&stream);
    ok = status == Z_STREAM_END;
    return text;
}

// Whether the bytes hold "<svg" in any of the forms of Unicode an XML reader takes: UTF-8, or
// UTF-16 or UTF-32 in either byte order, with a byte-order mark or without. One pass from one "<"
// to the next: a large picture of another format is looked through at memory speed.
bool holdsSvgTag(const QByteArray& bytes)
{
    struct Form {
        const char* text;
        std::size_t size;
        std::size_t lessThan;  // where its "<" lies
    };
    static const Form forms[] = {
        {"<svg", 4, 0},
        {"<\0s\0v\0g\0", 8, 0},
        {"\0<\0s\0v\0g", 8, 1},
        {"<\0\0\0s\0\0\0v\0\0\0g\0\0\0", 16, 0},
        {"\0\0\0<\0\0\0s\0\0\0v\0\0\0g", 16, 3},
    };
    const char* const begin = bytes.constData();
    const std::size_t size = std::size_t(bytes.size());
    for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, '<', size - std::size_t(at - begin))));
         ++at) {
        const std::size_t position = std::size_t(at - begin);
        for (const Form& form : forms) {
            if (position >= form.lessThan && position - form.lessThan + form.size <= size &&
                std::memcmp(at - form.lessThan, form.text, form.size) == 0)
                return true;
        }
    }
    return false;
}

QString quoted(const QString& text)
{
    return text.size() > longestQuoted ? text.left(longestQuoted) + QStringLiteral("...") : text;
}

}  // namespace

bool SvgReferences::looksLikeSvg(const QByteArray& bytes)
{
    // Qt's SVG reader takes gzip data and SVG text in any form of Unicode its text reader knows
    // (a byte-order mark tells it); a picture whose format is named goes to it as it is.
    return isGzip(bytes) || holdsSvgTag(bytes);
}

bool SvgReferences::reachesSvgReader(const QByteArray& format)
{
    const QByteArray named = format.toLower();
    return named.isEmpty() || named == "svg" || named == "svgz";
}

QString SvgReferences::firstOutside(const QByteArray& svg)
{
    return firstOutside(svg, 0);
}

QString SvgReferences::firstOutside(const QByteArray& svg, int depth)
{
    if (depth > deepestNesting)
        return QStringLiteral("data: pictures nested more than %1 deep").arg(deepestNesting);
    QByteArray text = svg;
    if (isGzip(svg)) {
        bool ok = false;
        text = inflated(svg, ok);
        if (!ok)
            return QStringLiteral("compressed SVG text that cannot be inflated");
    }
    // Read as Qt's SVG reader reads it: without namespace processing, entities expanded, so
    // that every attribute value here is the value it sees.
    QXmlStreamReader xml(text);
    xml.setNamespaceProcessing(false);
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
            case QXmlStreamReader::ProcessingInstruction:
                // Qt reads the style sheet an xml-stylesheet instruction names.
                if (xml.processingInstructionTarget().compare(QLatin1String("xml-stylesheet"), Qt::CaseInsensitive) ==
                    0)
                    return QStringLiteral("<?xml-stylesheet %1?>")
                        .arg(quoted(xml.processingInstructionData().toString()));
                break;
            case QXmlStreamReader::StartElement:
                for (const QXmlStreamAttribute& attribute : xml.attributes()) {
                    if (!attribute.qualifiedName().endsWith(QLatin1String("href"), Qt::CaseInsensitive))
                        continue;
                    const QString problem = checkReference(
                        attribute.value().toString(),
                        xml.qualifiedName().endsWith(QLatin1String("image"), Qt::CaseInsensitive), depth);
                    if (!problem.isNull())
                        return problem;
                }
                break;
            default:
                break;
        }
    }
    return QString();
}

QString SvgReferences::checkReference(const QString& value, bool image, int depth)
{
    // Qt takes a reference that starts with "data" as a data: URI: it decodes what follows
    // "base64," and reads nothing else. An <image> reads any other reference as a file name
    // ("#id" too); elsewhere "#id" names an element of the picture.
    if (!value.startsWith(QLatin1String("data"))) {
        if (value.isEmpty() || (!image && value.startsWith(QLatin1Char('#'))))
            return QString();
        return quoted(value);
    }
    const int payload = value.lastIndexOf(QLatin1String("base64,"));
    if (payload < 0)
        return QString();
    const QByteArray picture = QByteArray::fromBase64(value.mid(payload + int(sizeof "base64,") - 1).toLatin1());
    // Qt decodes it as whatever picture it holds: an SVG picture again is looked through too.
    return looksLikeSvg(picture) ? firstOutside(picture, depth + 1) : QString();
}
