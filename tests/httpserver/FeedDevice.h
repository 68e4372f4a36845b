#pragma once

#include <QByteArray>
#include <QIODevice>

#include "httpserver/HttpRequest.h"

// A sequential device that hands out bytes pushed into it, like a socket that receives
// them in pieces.
class FeedDevice : public QIODevice {
public:
    FeedDevice() { open(QIODevice::ReadOnly); }
    void push(const QByteArray& bytes) { pending += bytes; }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return pending.size() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, pending.size());
        if (n <= 0)
            return 0;
        memcpy(data, pending.constData(), size_t(n));
        pending.remove(0, int(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray pending;
};

// Feeds bytes to request, as the connection handler would, until the request is complete
// or aborted or the bytes are used up.
inline void feedWhole(HttpRequest& request, const QByteArray& bytes)
{
    FeedDevice device;
    device.push(bytes);
    while (device.bytesAvailable() > 0 && request.getStatus() < HttpRequest::Complete)
        request.feed(&device);
}

// Silences the server's log messages while a test feeds it thousands of requests.
class QuietLog {
public:
    QuietLog() : previous(qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {})) {}
    ~QuietLog() { qInstallMessageHandler(previous); }

private:
    QtMessageHandler previous;
};
