#pragma once

#include <QByteArray>

// Documents whose loading costs far more than their size: each is a few kilobytes to a few
// megabytes that makes the PDF library inflate, allocate or compute without bound, in a shape a
// scan of the raw bytes does not see.
namespace HostilePdf {

// The packed data of an object stream holding one object and then blanks: a zlib stream that
// inflates to `inflated` bytes, made piece by piece (the test never holds it inflated).
QByteArray bomb(qint64 inflated);

// An object stream of bomb found through a cross-reference stream whose dictionary is padded
// past 64 KiB.
QByteArray paddedXrefDictionary(const QByteArray& bomb);
// An object stream of bomb whose own dictionary is padded past 64 KiB.
QByteArray paddedObjectStreamDictionary(const QByteArray& bomb);
// An object stream of bomb deflated once more, its filters given as [/FlateDecode 9 0 R].
QByteArray filterByReference(const QByteArray& bomb);
// An object stream of bomb named by a cross-reference stream whose dictionary holds a comment
// "%99 0 obj".
QByteArray headerBehindComment(const QByteArray& bomb);
// An AES-256 document with an empty user password whose (encrypted) object stream is bomb.
QByteArray encryptedObjectStream(const QByteArray& bomb);
// size bytes of objects whose "stream" keyword no "endstream" follows.
QByteArray streamsWithoutEnd(qint64 size);
// An object stream whose header lists `entries` pairs of object number and offset, each object
// named by the cross-reference stream as one of its.
QByteArray manyObjectStreamEntries(qint64 entries);
// A cross-reference table of one object whose trailer claims /Size 8388607.
QByteArray hugeSize();

}  // namespace HostilePdf
