/*
 * Puts a QBuffer and a QDataStream over one byte array, with the format fixed in setUp(), which
 * every constructor reaches. What is written through stream() lands in the array that payload()
 * copies.
 */
#include "channels/PayloadStreamer.h"

#include "channels/DataPacket.h"

PayloadStreamer::PayloadStreamer(QObject* parent) : QObject(parent)
{
    setUp(QIODevice::WriteOnly);
}

// QByteArray copies the bytes here, so the vector may go away while the streamer is still being
// read.
PayloadStreamer::PayloadStreamer(const std::vector<uint8_t>& payload, QObject* parent)
    : QObject(parent), buffer(reinterpret_cast<const char*>(payload.data()), int(payload.size()))
{
    setUp(QIODevice::ReadOnly);
}

PayloadStreamer::PayloadStreamer(const DataPacket& packet, QObject* parent) : PayloadStreamer(packet.payload, parent) {}

void PayloadStreamer::setUp(QIODevice::OpenMode mode)
{
    // The array has to be set before open(), as QBuffer refuses a new one while it is open.
    device.setBuffer(&buffer);
    device.open(mode);
    dataStream.setDevice(&device);
    dataStream.setVersion(QDataStream::Qt_5_0);
    dataStream.setByteOrder(QDataStream::BigEndian);
}

PayloadStreamer::~PayloadStreamer()
{
    dataStream.setDevice(nullptr);
    device.close();
    buffer.clear();
}

QDataStream& PayloadStreamer::stream()
{
    return dataStream;
}

std::vector<uint8_t> PayloadStreamer::payload() const
{
    const auto* begin = reinterpret_cast<const uint8_t*>(buffer.constData());
    return std::vector<uint8_t>(begin, begin + buffer.size());
}
