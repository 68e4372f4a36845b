#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <cstdint>

// Reads the fields of a payload that came from the peer, in the data-stream format of a
// PayloadStreamer, without trusting it. Once a field cannot be read whole, the stream's status
// is no longer Ok and that field and every later one read as zero, false or empty, so a short
// payload gives defaults rather than bytes of the wrong field. A length or count inside the
// payload that promises more than the bytes left fails the read before anything is allocated
// for it, and variant maps and lists nest at most MaxNesting deep.
class PayloadReader {
public:
    static constexpr int MaxNesting = 32;

    explicit PayloadReader(QDataStream& stream) : in(stream) {}

    bool ok() const { return in.status() == QDataStream::Ok; }

    bool readBool();
    qint8 readInt8();
    qint32 readInt32();
    // A float is carried as a double too.
    double readDouble();
    QPointF readPointF();
    QSize readSize();
    // A null string for the null marker, an empty one for length 0.
    QString readString();
    QByteArray readByteArray();
    // A character string written with its terminating zero; returned without it.
    QByteArray readCString();
    QVariantMap readVariantMap();

private:
    template <typename T>
    T readPlain();
    // Bytes still unread.
    qint64 bytesLeft() const;
    // Whether `count` items of at least `itemSize` bytes each can still follow; fails the
    // stream when not.
    bool fits(quint64 count, quint64 itemSize);
    void fail() { in.setStatus(QDataStream::ReadCorruptData); }
    QVariant readVariant(int depth);
    QVariantMap readMapBody(int depth);
    QVariantList readListBody(int depth);

    QDataStream& in;
};
