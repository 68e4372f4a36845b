/*
 * Puts PDF documents together as raw bytes, so that each object, offset and length can be chosen
 * freely. One path packs data with zlib, wraps it as object stream 3 and hands it to a writer that
 * records where each object starts and derives the cross-reference stream from that. The variants
 * differ only in what they pass along this path: padding, a comment, another filter or encryption.
 * The last three builders write their own files, because their object layout or their missing end
 * does not fit that writer.
 */
#include "HostilePdf.h"

#include <gtest/gtest.h>
#include <podofo/podofo.h>
#include <zlib.h>

#include <QList>
#include <QMap>
#include <QPair>
#include <memory>

#include "TestPdf.h"

namespace HostilePdf {

namespace {

constexpr qint64 piece = qint64(1) << 20;
// Past the 64 KiB a raw scan reads of a dictionary.
constexpr int dictionaryPadding = 70 * 1024;

// A zlib stream of head followed by fill bytes of blanks, made piece by piece.
QByteArray deflated(const QByteArray& head, qint64 fill)
{
    // Zeroed allocator fields make zlib use its default allocation functions, so this must come
    // before deflateInit.
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
    QByteArray out;
    QByteArray buffer(int(piece), '\0');
    const QByteArray blanks(int(piece), ' ');
    const auto feed = [&](const QByteArray& in, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        z.avail_in = uInt(in.size());
        // A full output buffer may mean that more output is pending, so deflate runs again until
        // it leaves room. Only then is the input used up and next_in free to point at other data.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = uInt(buffer.size());
            deflate(&z, flush);
            out.append(buffer.constData(), buffer.size() - int(z.avail_out));
        } while (z.avail_out == 0);
    };
    feed(head, Z_NO_FLUSH);
    // With a fill of 2.5 MiB this feeds two full pieces and then 524288 blanks. A fill of zero or
    // less feeds none, which leaves head alone in the stream.
    for (qint64 left = fill; left > 0; left -= piece)
        feed(left >= piece ? blanks : blanks.left(int(left)), Z_NO_FLUSH);
    // Z_FINISH writes what zlib still holds and the closing checksum. Without it the stream would
    // be cut short.
    feed(QByteArray(), Z_FINISH);
    deflateEnd(&z);
    return out;
}

struct Object {
    int number;
    QByteArray body;  // what stands between "N 0 obj\n" and "\nendobj\n"
};

// A document of objects and, found through a cross-reference stream, object 4 inside object
// stream 3. xrefExtra goes into the cross-reference stream's dictionary (after its /Type).
QByteArray withXrefStream(const QList<Object>& objects, const QByteArray& xrefExtra,
                          const QByteArray& trailerExtra = {})
{
    QByteArray pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    // Keyed by object number, so the table below can be written in number order whatever the order
    // of objects.
    QMap<int, qint64> offsets;
    int highest = 0;
    for (const Object& object : objects) {
        offsets[object.number] = pdf.size();
        pdf += QByteArray::number(object.number) + " 0 obj\n" + object.body + "\nendobj\n";
        highest = std::max(highest, object.number);
    }
    // After object 4, which lies in the object stream.
    const int xrefNumber = std::max(highest, 4) + 1;
    const qint64 xref = pdf.size();
    // The cross-reference stream lists itself too, so its offset must be in the map before the
    // entries are made.
    offsets[xrefNumber] = xref;
    QByteArray entries;
    // Seven bytes, high byte first, to match /W [1 4 2] below: entry(2, 3, 0) gives 02 00 00 00 03
    // 00 00.
    const auto entry = [&entries](int type, quint32 field2, quint16 field3) {
        entries += char(type);
        for (int shift = 24; shift >= 0; shift -= 8)
            entries += char((field2 >> shift) & 0xFF);
        entries += char(field3 >> 8);
        entries += char(field3 & 0xFF);
    };
    // Each number up to xrefNumber needs a row, since a reader finds a row by its position. With
    // objects 1, 2, 3 and 9 the stream is number 10, row 4 points into object stream 3, and rows 0
    // and 5 to 8 are free.
    for (int number = 0; number <= xrefNumber; ++number) {
        if (offsets.contains(number))
            entry(1, quint32(offsets[number]), 0);
        else if (number == 4)
            entry(2, 3, 0);  // the first object of object stream 3
        else
            entry(0, 0, number == 0 ? 0xFFFF : 0);
    }
    // xrefExtra stands before /Size, /W and /Root, so long padding moves these keys away from the
    // start of the dictionary. /Size is one more than the highest number.
    pdf += QByteArray::number(xrefNumber) + " 0 obj\n<< /Type /XRef " + xrefExtra + " /Size " +
           QByteArray::number(xrefNumber + 1) + " /W [1 4 2] /Root 1 0 R" + trailerExtra + " /Length " +
           QByteArray::number(entries.size()) + " >>\nstream\n" + entries + "\nendstream\nendobj\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

const QByteArray catalog = "<< /Type /Catalog /Pages 2 0 R >>";
const QByteArray pages = "<< /Type /Pages /Kids [] /Count 0 >>";
// The header "4 0 " says that object 4 is at offset 0 of the data. It is four bytes long, which is
// the /First 4 that objectStream writes.
const QByteArray packedObject = "4 0 << /Padded true >>";

// The fixed /N and /First hold only for data that decodes to packedObject at its start. /Length
// counts the packed bytes, and the caller's dictionary must name the filters that undo the
// packing.
QByteArray objectStream(const QByteArray& dictionary, const QByteArray& data)
{
    return "<< /Type /ObjStm /N 1 /First 4 " + dictionary + " /Length " + QByteArray::number(data.size()) +
           " >>\nstream\n" + data + "\nendstream";
}

}  // namespace

QByteArray bomb(qint64 inflated)
{
    // The blanks come after the 22 bytes of packedObject, where they leave the object itself
    // readable.
    return deflated(packedObject, inflated);
}

QByteArray paddedXrefDictionary(const QByteArray& bomb)
{
    // 71680 blanks follow /Type /XRef, so /W and /Root lie beyond the first 65536 bytes of the
    // dictionary.
    return withXrefStream({{1, catalog}, {2, pages}, {3, objectStream("/Filter /FlateDecode", bomb)}},
                          QByteArray(dictionaryPadding, ' '));
}

QByteArray paddedObjectStreamDictionary(const QByteArray& bomb)
{
    // The blanks follow the filter name, which puts /Length and the stream keyword past the first
    // 64 KiB.
    return withXrefStream({{1, catalog},
                           {2, pages},
                           {3, objectStream("/Filter /FlateDecode" + QByteArray(dictionaryPadding, ' '), bomb)}},
                          {});
}

QByteArray filterByReference(const QByteArray& bomb)
{
    // Filters apply in array order: the first inflates to bomb, the second, reached through object
    // 9, inflates bomb itself. A fill of 0 adds no blanks in the outer layer.
    return withXrefStream({{1, catalog},
                           {2, pages},
                           {3, objectStream("/Filter [/FlateDecode 9 0 R]", deflated(bomb, 0))},
                           {9, "/FlateDecode"}},
                          {});
}

QByteArray headerBehindComment(const QByteArray& bomb)
{
    // The line break ends the comment. Without it /Size, /W and /Root on the same line would be
    // part of the comment too.
    return withXrefStream({{1, catalog}, {2, pages}, {3, objectStream("/Filter /FlateDecode", bomb)}}, "%99 0 obj\n");
}

QByteArray encryptedObjectStream(const QByteArray& bomb)
{
    using namespace PoDoFo;
    const QByteArray idBytes = "0123456789abcdef";
    const PdfString id(idBytes.constData(), idBytes.size(), true);
    std::unique_ptr<PdfEncrypt> encrypt(PdfEncrypt::CreatePdfEncrypt("", "owner", PdfEncrypt::ePdfPermissions_Print,
                                                                     PdfEncrypt::ePdfEncryptAlgorithm_AESV3,
                                                                     PdfEncrypt::ePdfKeyLength_256));
    // The key must exist before Encrypt and before the encryption dictionary is made, as both
    // depend on it.
    encrypt->GenerateEncryptionKey(id);
    // Object 3 is the one that the sealed data is stored in below, so the two numbers must stay
    // the same.
    encrypt->SetCurrentReference(PdfReference(3, 0));
    const QByteArray& plain = bomb;
    // AES adds an initialization vector and padding, so the sealed data is longer than the plain
    // data and PoDoFo is asked for the size first.
    QByteArray sealed(int(encrypt->CalculateStreamLength(plain.size())), '\0');
    encrypt->Encrypt(reinterpret_cast<const unsigned char*>(plain.constData()), plain.size(),
                     reinterpret_cast<unsigned char*>(sealed.data()), sealed.size());
    PdfDictionary dictionary;
    encrypt->CreateEncryptionDictionary(dictionary);
    std::string text;
    PdfObject(dictionary).ToString(text);
    std::string idText;
    PdfObject(id).ToString(idText);
    // A reader decrypts before it applies /Filter, so bomb is deflated first and sealed second.
    // Object 5 makes the cross-reference stream number 6, and /ID holds the same string twice, the
    // one the key was made from.
    return withXrefStream({{1, catalog},
                           {2, pages},
                           {3, objectStream("/Filter /FlateDecode", sealed)},
                           {5, QByteArray::fromStdString(text)}},
                          {}, " /Encrypt 5 0 R /ID [" + QByteArray::fromStdString(idText + idText) + "]");
}

QByteArray streamsWithoutEnd(qint64 size)
{
    const QByteArray unit = "1 0 obj\n<< /Length 9 >>\nstream\n";
    QByteArray pdf = "%PDF-1.4\n";
    // Whole units of 31 bytes are added to a 9-byte header, so the result can pass size by up to
    // 30 bytes: a size of 100 gives 102. No cross-reference table or trailer follows.
    while (pdf.size() < size)
        pdf += unit;
    return pdf;
}

QByteArray manyObjectStreamEntries(qint64 entries)
{
    // Objects 5 on, each the next entry of object stream 3, each at offset 0 of its data.
    constexpr qint64 firstPacked = 5;
    QByteArray header;
    header.reserve(int(entries * 12));
    for (qint64 i = 0; i < entries; ++i)
        header += QByteArray::number(firstPacked + i) + " 0 ";
    // All entries share the one empty dictionary after the header, so /First is the header's
    // length. Three entries give "5 0 6 0 7 0 " and /First 12.
    const QByteArray data = deflated(header + "<< >>", 0);
    QByteArray pdf = "%PDF-1.7\n";
    QList<qint64> offsets;
    offsets << pdf.size();
    pdf += "1 0 obj\n" + catalog + "\nendobj\n";
    offsets << pdf.size();
    pdf += "2 0 obj\n" + pages + "\nendobj\n";
    offsets << pdf.size();
    pdf += "3 0 obj\n<< /Type /ObjStm /N " + QByteArray::number(entries) + " /First " +
           QByteArray::number(header.size()) + " /Filter /FlateDecode /Length " + QByteArray::number(data.size()) +
           " >>\nstream\n" + data + "\nendstream\nendobj\n";
    const qint64 xref = pdf.size();
    offsets << xref;  // object 4: the cross-reference stream
    QByteArray table;
    table.reserve(int((entries + firstPacked) * 7));
    // Rows must follow object numbers: the free row 0, objects 1 to 4 by file offset, then the
    // packed ones. That makes entries + 5 rows, the same number as /Size.
    TestPdf::appendXrefEntry(table, 0, 0, 0xFFFF);
    for (qint64 offset : offsets)
        TestPdf::appendXrefEntry(table, 1, quint32(offset), 0);
    for (qint64 i = 0; i < entries; ++i)
        TestPdf::appendXrefEntry(table, 2, 3, quint16(i));
    const QByteArray packed = deflated(table, 0);
    pdf += "4 0 obj\n<< /Type /XRef /Size " + QByteArray::number(entries + firstPacked) +
           " /W [1 4 2] /Root 1 0 R /Filter /FlateDecode /Length " + QByteArray::number(packed.size()) +
           " >>\nstream\n" + packed + "\nendstream\nendobj\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QByteArray hugeSize()
{
    QByteArray pdf = "%PDF-1.4\n";
    // The object starts right after the 9-byte header, so its table row reads 0000000009. The
    // table itself has two rows, however large /Size is.
    const qint64 object = pdf.size();
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    const qint64 xref = pdf.size();
    pdf += "xref\n0 2\n0000000000 65535 f \n" + QByteArray::number(object).rightJustified(10, '0') +
           " 00000 n \ntrailer\n<< /Size 8388607 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace HostilePdf
