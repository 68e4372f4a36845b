#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QObject>
#include <cstdint>
#include <vector>

struct DataPacket;

// One payload of a packet between the two sides of a remote session, written or read
// through a Qt data stream of a fixed format (version 13 = Qt 5.0, big-endian), so both
// sides agree on the bytes whatever Qt they run. It does no framing of its own.
class PayloadStreamer : public QObject {
    Q_OBJECT
public:
    // A writing streamer over an empty buffer.
    explicit PayloadStreamer(QObject* parent = nullptr);
    // A reading streamer over a copy of a received payload.
    explicit PayloadStreamer(const std::vector<uint8_t>& payload, QObject* parent = nullptr);
    // A reading streamer over a copy of a packet's payload.
    explicit PayloadStreamer(const DataPacket& packet, QObject* parent = nullptr);
    ~PayloadStreamer() override;

    QDataStream& stream();

    // A copy of the whole buffer (for a writing streamer: everything written so far).
    std::vector<uint8_t> payload() const;

private:
    void setUp(QIODevice::OpenMode mode);

    QByteArray buffer;
    QBuffer device;
    QDataStream dataStream;
};
