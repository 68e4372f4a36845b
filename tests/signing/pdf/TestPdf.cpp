/*
 * Writes small PDF documents from scratch and alters finished ones, keeping the byte offsets right
 * in both cases. New documents are first laid out as a list of object bodies whose place gives
 * their number, and one assembler then adds offsets, table and trailer. Changes to a signed
 * document either overwrite bytes at equal length or append an update that points back to the
 * previous table, so the bytes already there keep their places. The readers of signature data
 * search for the last /ByteRange, so they speak of the signature written last in the file.
 */
#include "TestPdf.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QtEndian>

#include "signing/drawing/QtDrawing.h"

namespace {

// This test program links Qt's GUI library: visible signatures are drawn in-process, as in the
// service (the module path is the request tool's, tested with it).
const bool drawingInProcess = (PDF::useQtDrawing(), true);

}  // namespace

namespace TestPdf {

QByteArray make(const Spec& spec)
{
    QList<QByteArray> objects;  // object n is objects[n - 1]
    const int firstPage = 3;
    // The numbers are worked out ahead because the catalog refers to objects that come later. Each
    // page takes two, itself and its content: 2 pages and 1 field give field 7, info 8 and profile
    // 9. The appends below must keep this order.
    const int firstField = firstPage + 2 * spec.pages;
    const int infoObject = firstField + spec.signatureFields.size();
    const int profileObject = infoObject + 1;

    QByteArray fields, annots;
    // Each field is merged with its widget in one object, so the same references serve both the
    // form's /Fields and the page's /Annots.
    for (int i = 0; i < spec.signatureFields.size(); ++i) {
        fields += QByteArray::number(firstField + i) + " 0 R ";
        annots += QByteArray::number(firstField + i) + " 0 R ";
    }
    QByteArray catalog = "<< /Type /Catalog /Pages 2 0 R";
    if (!spec.signatureFields.isEmpty())
        catalog += " /AcroForm << /Fields [" + fields + "] >>";
    if (spec.outputIntentChannels > 0)
        catalog +=
            " /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (Test) "
            "/DestOutputProfile " +
            QByteArray::number(profileObject) + " 0 R >>]";
    objects << catalog + " >>";

    QByteArray kids;
    // Pages have the numbers 3, 5, 7 and so on, each followed by its content stream.
    for (int p = 0; p < spec.pages; ++p)
        kids += QByteArray::number(firstPage + 2 * p) + " 0 R ";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(spec.pages) + " >>";

    for (int p = 0; p < spec.pages; ++p) {
        QByteArray page =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 << "
            "/Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> /Contents " +
            QByteArray::number(firstPage + 2 * p + 1) + " 0 R";
        // All widgets are on the first page, which is why each of them names object 3 as its /P.
        if (p == 0 && !annots.isEmpty())
            page += " /Annots [" + annots + "]";
        objects << page + " >>";
        const QByteArray content = "BT /F1 24 Tf 72 720 Td (Page " + QByteArray::number(p + 1) + ") Tj ET";
        objects << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
    }
    // The name goes into a PDF string without escaping, so it must hold no backslash or unbalanced
    // parenthesis. The empty rectangle makes the field invisible.
    for (const QString& name : spec.signatureFields)
        objects << "<< /Type /Annot /Subtype /Widget /FT /Sig /T (" + name.toUtf8() +
                       ") /Rect [0 0 0 0] /F 4 /P 3 0 R >>";
    QByteArray info = "<< /Producer (Zentrel tests)";
    // Keys and values are written as they are too, so they must already be valid PDF names and
    // string contents.
    for (const auto& entry : spec.info)
        info += " /" + entry.first + " (" + entry.second + ")";
    objects << info + " >>";
    // The channel count is the index into the table: 1, 3 and 4 have a colour space. This object
    // comes after info, as profileObject expects.
    if (spec.outputIntentChannels > 0) {
        // The 128-byte header of an ICC profile of the colour space, without tags.
        static const char* const spaces[] = {"", "GRAY", "", "RGB ", "CMYK"};
        // The 128 header bytes are followed by a four-byte tag count, which stays zero.
        QByteArray profile(132, '\0');
        // An ICC profile starts with its own size, high byte first: 132 is 00 00 00 84.
        qToBigEndian<quint32>(132, profile.data());
        // Each of these texts is four bytes long and replaces four, so the later fields stay at
        // their offsets. That is why "RGB " and "XYZ " end in a blank.
        profile.replace(12, 4, spec.outputIntentChannels == 4 ? "prtr" : "mntr");
        profile.replace(16, 4, spaces[spec.outputIntentChannels]);
        profile.replace(20, 4, "XYZ ");
        profile.replace(36, 4, "acsp");
        objects << "<< /N " + QByteArray::number(spec.outputIntentChannels) + " /Length " +
                       QByteArray::number(profile.size()) + " >>\nstream\n" + profile + "\nendstream";
    }
    return assemble(objects, infoObject);
}

QByteArray assemble(const QList<QByteArray>& objects, int info)
{
    QByteArray out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    QList<int> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Taken before the object is added, so it points at the object's number. The header is 15
        // bytes long, so object 1 gets the row 0000000015.
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const int xref = out.size();
    // The count includes the free entry 0, so it is one more than the number of objects, as /Size
    // is below.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (int offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // The root is fixed, so the first body in the list must be the catalog.
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R";
    // Object 0 is never a real object, so 0 can stand for a document without /Info.
    if (info != 0)
        out += " /Info " + QByteArray::number(info) + " 0 R";
    out += " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QByteArray withByteRange(QByteArray pdf, const QByteArray& array)
{
    // The last one is taken, which is the newest signature when updates were appended.
    const int key = pdf.lastIndexOf("/ByteRange");
    const int open = pdf.indexOf('[', key);
    const int close = pdf.indexOf(']', open);
    EXPECT_TRUE(key >= 0 && open > key && close > open);
    const int room = close - open + 1;
    EXPECT_LE(array.size(), room) << array.toStdString();
    // The blanks go before the closing bracket, so the array fills its old room and nothing after
    // it moves. In a room of 20, "[0 10 20 5]" keeps 10 characters, gets 9 blanks and then "]".
    // The array must end in its bracket, as the last character is cut off.
    QByteArray text = array.left(array.size() - 1);
    text += QByteArray(room - array.size(), ' ') + "]";
    pdf.replace(open, room, text);
    return pdf;
}

QByteArray replaced(QByteArray pdf, const QByteArray& from, const QByteArray& to, int offset)
{
    // Equal lengths keep all offsets in the file valid, those of the cross-reference table and of
    // a signature's /ByteRange included.
    EXPECT_EQ(from.size(), to.size());
    const int at = pdf.indexOf(from, offset);
    EXPECT_GE(at, 0) << from.toStdString();
    // EXPECT_GE does not end the function, so a missing text must be kept away from replace. The
    // document then comes back unchanged.
    if (at >= 0)
        pdf.replace(at, from.size(), to);
    return pdf;
}

QByteArray withAppendedUpdate(const QByteArray& pdf)
{
    const int at = pdf.lastIndexOf("startxref");
    // The keyword has 9 characters, and the first line after it is the offset:
    // "startxref\n1234\n%%EOF" gives 1234. It becomes /Prev, through which a reader finds the
    // older objects.
    const QByteArray previous = pdf.mid(at + 9).trimmed().split('\n').value(0).trimmed();
    QByteArray size;
    auto matches = QRegularExpression("/Size\\s*(\\d+)").globalMatch(QString::fromLatin1(pdf));
    // The loop runs to the last match, so the newest trailer's /Size is the one kept.
    while (matches.hasNext())
        size = matches.next().captured(1).toLatin1();
    QByteArray out = pdf;
    if (!out.endsWith('\n'))
        out += '\n';
    const QByteArray content = "BT /F1 24 Tf 72 600 Td (Changed after signing) Tj ET";
    // In documents from make, object 4 is the content of the first page. Defining it again changes
    // what the page shows, while the earlier bytes stay as they were.
    const int object = out.size();
    out += "4 0 obj\n<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
           "\nendstream\nendobj\n";
    const int xref = out.size();
    // The table has two sections, the free entry 0 and the one changed object. No new number is
    // used, so /Size stays as it was.
    out += "xref\n0 1\n0000000000 65535 f \n4 1\n" + QByteArray::number(object).rightJustified(10, '0') +
           " 00000 n \ntrailer\n<< /Size " + size + " /Root 1 0 R /Prev " + previous + " >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QByteArray withAddedObjects(const QByteArray& pdf, const QList<QByteArray>& objects, int* first)
{
    const int at = pdf.lastIndexOf("startxref");
    const QByteArray previous = pdf.mid(at + 9).trimmed().split('\n').value(0).trimmed();
    // The last trailer's /Size, read from the bytes (a document may hold zero bytes, where a
    // text would end).
    const int sizeKey = pdf.lastIndexOf("/Size");
    int digits = sizeKey + 5;
    while (digits < pdf.size() && (pdf[digits] == ' ' || pdf[digits] == '\n' || pdf[digits] == '\r'))
        ++digits;
    // The number ends at the first byte that is not a digit, so what follows the value does not
    // matter.
    int end = digits;
    while (end < pdf.size() && pdf[end] >= '0' && pdf[end] <= '9')
        ++end;
    // /Size is one more than the highest number, which makes it the first free one. With /Size 8,
    // two new objects become 8 and 9, and the new trailer says 10.
    const int size = pdf.mid(digits, end - digits).toInt();
    EXPECT_TRUE(sizeKey >= 0 && size > 0);
    if (first != nullptr)
        *first = size;
    QByteArray out = pdf;
    // A file may end right after %%EOF. The line break keeps the first new object from running
    // into that comment.
    if (!out.endsWith('\n'))
        out += '\n';
    QList<int> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << out.size();
        out += QByteArray::number(size + i) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const int xref = out.size();
    // The second section starts at the first new number, so the rows below must be in the same
    // order as objects.
    out +=
        "xref\n0 1\n0000000000 65535 f \n" + QByteArray::number(size) + " " + QByteArray::number(objects.size()) + "\n";
    for (int offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(size + objects.size()) + " /Root 1 0 R /Prev " + previous +
           " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QByteArray withWidgetsNamingTheSignature(const QByteArray& signedPdf, int count, const QByteArray& namePrefix)
{
    // Looked up once, before anything is appended. The text also closes the widget's dictionary.
    const QByteArray value = " /V " + QByteArray::number(signatureObject(signedPdf)) + " 0 R >>";
    QList<QByteArray> widgets;
    // The counter keeps the names apart: prefix "sig" gives sig0, sig1 and so on. The widgets are
    // only added as objects; the form's /Fields and the page's /Annots are not changed to list
    // them.
    for (int i = 0; i < count; ++i)
        widgets << "<< /Type /Annot /Subtype /Widget /FT /Sig /T (" + namePrefix + QByteArray::number(i) +
                       ") /Rect [0 0 0 0]" + value;
    return withAddedObjects(signedPdf, widgets);
}

int signatureObject(const QByteArray& pdf)
{
    const int key = pdf.lastIndexOf("/ByteRange");
    // Searches backwards from /ByteRange to the header of the object around it. This needs a
    // signature that is an object of its own with generation 0.
    const int header = pdf.lastIndexOf(" 0 obj", key);
    int start = header;
    // Walks back over the digits before the blank, so "12 0 obj" gives 12 and not 2.
    while (start > 0 && pdf[start - 1] >= '0' && pdf[start - 1] <= '9')
        --start;
    EXPECT_TRUE(key >= 0 && header > 0 && start < header);
    return pdf.mid(start, header - start).toInt();
}

QList<qint64> byteRange(const QByteArray& pdf)
{
    const int key = pdf.lastIndexOf("/ByteRange");
    const int open = pdf.indexOf('[', key);
    const int close = pdf.indexOf(']', open);
    QList<qint64> values;
    // simplified folds runs of blanks into one and trims the ends, so the padding that
    // withByteRange leaves adds no values.
    for (const QByteArray& part : pdf.mid(open + 1, close - open - 1).simplified().split(' '))
        values << part.toLongLong();
    return values;
}

QByteArray objectStreamPdf(qint64 padding, bool plain)
{
    QByteArray pdf = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    QList<qint64> offsets;
    offsets << pdf.size();
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    offsets << pdf.size();
    pdf += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    QByteArray content = "4 0 << /Padded true >>";
    content += QByteArray(int(padding), ' ');
    const QByteArray packed = qCompress(content, 9).mid(4);  // the zlib stream without Qt's length
    // Frees the unpacked content, which can be very large, before the document is built.
    content = QByteArray();
    offsets << pdf.size();
    // Either way object 6 is written below, so the numbers and /Size 7 are the same for both
    // forms. Without plain, the dictionary has only the filter, given by reference, and the
    // length.
    const QByteArray dictionary = plain ? "/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode" : "/Filter 6 0 R";
    pdf += "3 0 obj\n<< " + dictionary + " /Length " + QByteArray::number(packed.size()) + " >>\nstream\n" + packed +
           "\nendstream\nendobj\n";
    const qint64 filterOffset = pdf.size();
    pdf += "6 0 obj\n/FlateDecode\nendobj\n";
    const qint64 xref = pdf.size();
    QByteArray entries;
    // Rows go by object number, not by place in the file: object 6 is written before 5 but listed
    // after it. Seven rows of seven bytes make a /Length of 49.
    appendXrefEntry(entries, 0, 0, 0xFFFF);
    for (qint64 offset : offsets)
        appendXrefEntry(entries, 1, quint32(offset), 0);
    appendXrefEntry(entries, 2, 3, 0);  // object 4: the first in object stream 3
    appendXrefEntry(entries, 1, quint32(xref), 0);
    appendXrefEntry(entries, 1, quint32(filterOffset), 0);
    pdf += "5 0 obj\n<< /Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R /Length " + QByteArray::number(entries.size()) +
           " >>\nstream\n" + entries + "\nendstream\nendobj\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

void appendXrefEntry(QByteArray& table, int type, quint32 field2, quint16 field3)
{
    // One row for /W [1 4 2], high byte first: type 1 with offset 70000 gives 01 00 01 11 70 00
    // 00. A table written with other widths could not use it.
    table += char(type);
    for (int shift = 24; shift >= 0; shift -= 8)
        table += char((field2 >> shift) & 0xFF);
    table += char(field3 >> 8);
    table += char(field3 & 0xFF);
}

}  // namespace TestPdf
