#pragma once

#include <QByteArray>
#include <QObject>
#include <QSemaphore>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// One blocking download: the GET starts at construction; downloadedData() waits for its
// end while still processing the calling thread's events, so it may be called on the GUI
// thread. The server certificate is always verified.
class FileDownloader : public QObject {
    Q_OBJECT
public:
    // noPeerVerify is accepted for the callers' sake but does not switch verification off.
    FileDownloader(QUrl url, QObject* parent = nullptr, bool noPeerVerify = false);
    ~FileDownloader() override;

    // The body once the download has ended; empty (or what had arrived) after a failure.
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
