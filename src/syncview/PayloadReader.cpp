/*
 * Decodes a peer's payload field by field, in the order the peer wrote the fields, since nothing
 * in the stream names them. Plain values go through one checked read; strings, arrays, maps and
 * lists first read a length or count, compare it with the bytes left, and only then allocate.
 * Maps, lists and variants call each other recursively, passing a depth that bounds the nesting.
 * The state they share is the stream's status: after the first failure each read returns its
 * default, so a caller can read a whole record and check ok() once at the end.
 */
#include "syncview/PayloadReader.h"

#include <QIODevice>
#include <QMetaType>
#include <QStringList>
#include <QtEndian>

namespace {

// The stream's null marker of strings and byte arrays.
constexpr quint32 NullLength = 0xFFFFFFFFu;
// Smallest encodings: a variant is a type number and a null flag; a map entry adds a key length.
constexpr quint64 MinVariantSize = 4 + 1;
// A key length of 4 bytes plus the 5 of a variant makes 9 bytes per entry.
constexpr quint64 MinMapEntrySize = 4 + MinVariantSize;
constexpr quint64 LengthSize = 4;

}  // namespace

// The status is tested before the read, so nothing is consumed after a failure, and again after
// it, so that a value read only in part is never returned.
template <typename T>
T PayloadReader::readPlain()
{
    T value{};
    if (!ok())
        return T{};
    in >> value;
    return ok() ? value : T{};
}

bool PayloadReader::readBool()
{
    return readPlain<bool>();
}

qint8 PayloadReader::readInt8()
{
    return readPlain<qint8>();
}

qint32 PayloadReader::readInt32()
{
    return readPlain<qint32>();
}

double PayloadReader::readDouble()
{
    return readPlain<double>();
}

QPointF PayloadReader::readPointF()
{
    // Two separate statements fix the order x, then y; as constructor arguments the reads could
    // run in either order.
    const double x = readDouble();
    const double y = readDouble();
    return ok() ? QPointF(x, y) : QPointF();
}

QSize PayloadReader::readSize()
{
    const qint32 w = readInt32();
    const qint32 h = readInt32();
    // A default QSize is (-1, -1), so the zero size is spelled out for a failed read.
    return ok() ? QSize(w, h) : QSize(0, 0);
}

qint64 PayloadReader::bytesLeft() const
{
    QIODevice* device = in.device();
    return device ? device->bytesAvailable() : 0;
}

bool PayloadReader::fits(quint64 count, quint64 itemSize)
{
    const qint64 left = bytesLeft();
    // Dividing the bytes left avoids the overflow that count * itemSize could give. With 20 bytes
    // left and 9 per map entry, 20 / 9 = 2, so a count of 3 fails.
    if (left < 0 || count > quint64(left) / itemSize) {
        fail();
        return false;
    }
    return true;
}

QString PayloadReader::readString()
{
    const quint32 bytes = readPlain<quint32>();
    if (!ok())
        return QString();
    if (bytes == NullLength)
        return QString();
    // The length is in bytes and a UTF-16 unit takes two, so an odd length is corrupt.
    if (bytes % 2 != 0 || !fits(bytes, 1)) {
        fail();
        return QString();
    }
    QString text(int(bytes / 2), Qt::Uninitialized);
    if (in.readRawData(reinterpret_cast<char*>(text.data()), int(bytes)) != int(bytes)) {
        fail();
        return QString();
    }
    // Raw data is not byte-swapped by the stream; the big-endian units are converted in place to
    // the host's order.
    qFromBigEndian<ushort>(text.constData(), text.size(), text.data());
    return bytes == 0 ? QString(QLatin1String("")) : text;
}

QByteArray PayloadReader::readByteArray()
{
    const quint32 bytes = readPlain<quint32>();
    if (!ok() || bytes == NullLength)
        return QByteArray();
    if (!fits(bytes, 1))
        return QByteArray();
    QByteArray data(int(bytes), Qt::Uninitialized);
    if (in.readRawData(data.data(), int(bytes)) != int(bytes)) {
        fail();
        return QByteArray();
    }
    return bytes == 0 ? QByteArray("") : data;
}

// The counted length includes the terminating zero: "abc" arrives as 4 bytes. A null or empty
// array is returned as it is, without asking for the terminator.
QByteArray PayloadReader::readCString()
{
    QByteArray text = readByteArray();
    if (!ok() || text.isEmpty())
        return text;
    if (!text.endsWith('\0')) {
        fail();
        return QByteArray();
    }
    text.chop(1);
    return text;
}

QVariantMap PayloadReader::readVariantMap()
{
    return readMapBody(0);
}

QVariantMap PayloadReader::readMapBody(int depth)
{
    QVariantMap map;
    const quint32 count = readPlain<quint32>();
    if (!ok() || !fits(count, MinMapEntrySize))
        return map;
    // The loop also stops on the first failure, so a bad entry early in a long map ends the read.
    // A repeated key keeps its last value.
    for (quint32 i = 0; i < count && ok(); ++i) {
        const QString key = readString();
        const QVariant value = readVariant(depth + 1);
        if (ok())
            map.insert(key, value);
    }
    // A map read in part is dropped whole, so callers get either all entries or none.
    if (!ok())
        map.clear();
    return map;
}

QVariantList PayloadReader::readListBody(int depth)
{
    QVariantList list;
    const quint32 count = readPlain<quint32>();
    if (!ok() || !fits(count, MinVariantSize))
        return list;
    for (quint32 i = 0; i < count && ok(); ++i)
        list.append(readVariant(depth + 1));
    if (!ok())
        list.clear();
    return list;
}

// A variant is its type number, a null flag and the value in that type's own form. Only the
// types that event objects of a page are made of are taken; any other fails the read, since
// its form is not known here and the rest of the payload could not be found.
QVariant PayloadReader::readVariant(int depth)
{
    // The values of the outermost map are at depth 1 and each container adds one. A container at
    // depth 32 can still be read when empty, but an element in it would be at depth 33 and fails.
    if (depth > MaxNesting) {
        fail();
        return QVariant();
    }
    const quint32 type = readPlain<quint32>();
    readPlain<qint8>();  // the null flag: the value follows all the same
    if (!ok())
        return QVariant();
    switch (type) {
        case QMetaType::UnknownType:
            return QVariant();
        case QMetaType::Nullptr:
            return QVariant::fromValue(nullptr);
        case QMetaType::Bool:
            return readBool();
        case QMetaType::Int:
            return readInt32();
        case QMetaType::UInt:
            return readPlain<quint32>();
        case QMetaType::LongLong:
        case QMetaType::Long:
            return readPlain<qint64>();
        case QMetaType::ULongLong:
        case QMetaType::ULong:
            return readPlain<quint64>();
        case QMetaType::Double:
            return readDouble();
        case QMetaType::Float:
            return float(readDouble());
        case QMetaType::QChar:
            return QChar(readPlain<quint16>());
        case QMetaType::QString:
            return readString();
        case QMetaType::QByteArray:
            return readByteArray();
        case QMetaType::QStringList: {
            QStringList list;
            // Each string needs at least its 4-byte length, which bounds the count before the loop
            // starts.
            const quint32 count = readPlain<quint32>();
            if (!ok() || !fits(count, LengthSize))
                return QVariant();
            for (quint32 i = 0; i < count && ok(); ++i)
                list.append(readString());
            return ok() ? QVariant(list) : QVariant();
        }
        case QMetaType::QVariantList:
            return readListBody(depth);
        case QMetaType::QVariantMap:
            return readMapBody(depth);
        // A hash is read in the same form as a map and then copied over; after a failed read the
        // map is empty, and so is the hash.
        case QMetaType::QVariantHash: {
            QVariantHash hash;
            const QVariantMap map = readMapBody(depth);
            for (auto it = map.begin(); it != map.end(); ++it)
                hash.insert(it.key(), it.value());
            return hash;
        }
        default:
            fail();
            return QVariant();
    }
}
