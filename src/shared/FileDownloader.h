#pragma once

#include <QByteArray>
#include <QObject>
#include <QSemaphore>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// One blocking download: the GET starts at construction; downloadedData() waits for its
// end while still processing the calling thread's events, so it may be called on the GUI
// thread. The server certificate is always verified, over TLS 1.2 or later.
class FileDownloader : public QObject {
    Q_OBJECT
public:
    // Bounds of one download; 0 leaves a bound off.
    struct Limits {
        int timeoutMs = 0;    // the whole transfer
        qint64 maxBytes = 0;  // the body
    };

    // noPeerVerify is accepted for the callers' sake but does not switch verification off.
    FileDownloader(QUrl url, QObject* parent = nullptr, bool noPeerVerify = false);
    // A download that fails once it takes longer or grows larger than limits allow.
    FileDownloader(QUrl url, const Limits& limits, QObject* parent = nullptr);
    ~FileDownloader() override;

    // The body once the download has ended; empty after a failure.
    QByteArray downloadedData();

signals:
    void downloaded();

private slots:
    void fileDownloaded(QNetworkReply* pReply);

private:
    QSemaphore done{0};
    QNetworkAccessManager* networkManager;
    QByteArray data;
};
