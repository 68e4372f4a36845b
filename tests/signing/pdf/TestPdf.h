#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// PDF documents for the tests, written byte by byte so every offset is known: pages, empty
// signature fields (merged field and widget on page 1), information entries and an output
// intent (as PDF/A documents carry it).
namespace TestPdf {

struct Spec {
    int pages = 1;
    QStringList signatureFields;                // empty signature fields to create
    QList<QPair<QByteArray, QByteArray>> info;  // information dictionary: key, literal string
    int outputIntentChannels = 0;               // an output intent whose ICC profile has /N 1, 3 or 4; 0 none
    qint64 padding = 0;                         // bytes of an extra random stream
};

QByteArray make(const Spec& spec);

// A whole file of the given objects (numbered from 1) with its cross-reference table; the
// trailer names object 1 as the catalog, and info when it is not 0.
QByteArray assemble(const QList<QByteArray>& objects, int info = 0);

// Replaces the bytes of the last "/ByteRange [...]" array with text padded by blanks to the
// same length (the file's offsets stay as they were).
QByteArray withByteRange(QByteArray pdf, const QByteArray& array);

// Replaces the first occurrence of from (at or after offset) by to, which must be as long.
QByteArray replaced(QByteArray pdf, const QByteArray& from, const QByteArray& to, int offset = 0);

// Appends an incremental update that replaces the first page's content stream.
QByteArray withAppendedUpdate(const QByteArray& pdf);

// Appends an incremental update that adds objects, numbered from the document's /Size on in
// their order; first, when given, is set to the number of the first.
QByteArray withAddedObjects(const QByteArray& pdf, const QList<QByteArray>& objects, int* first = nullptr);

// The number of the object that holds the last /ByteRange: the signature dictionary.
int signatureObject(const QByteArray& pdf);

// An update adding count signature widgets named namePrefix0, namePrefix1, ... that all name the
// signature dictionary of signedPdf as their /V.
QByteArray withWidgetsNamingTheSignature(const QByteArray& signedPdf, int count, const QByteArray& namePrefix);

// The four numbers of the last /ByteRange.
QList<qint64> byteRange(const QByteArray& pdf);

// A document whose one object lives in a Flate object stream padded with `padding` blanks,
// found through a cross-reference stream: a few hundred kilobytes that inflate to padding.
// Plain: the object stream says what it is (/Type /ObjStm, /N, /First) and names its filter
// directly; otherwise it says nothing of itself and names its filter by reference.
QByteArray objectStreamPdf(qint64 padding, bool plain = true);

// Appends one cross-reference stream entry of widths [1 4 2] to table.
void appendXrefEntry(QByteArray& table, int type, quint32 field2, quint16 field3);

}  // namespace TestPdf
