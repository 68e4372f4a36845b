/*
 * Fetches one URL with a GET that the constructor starts, and lets the caller wait for the body in
 * downloadedData. The semaphore joins the two ends: fileDownloaded releases it when the reply has
 * finished, and the waiting loop keeps running events so that the reply can make progress on the
 * same thread.
 */
#include "shared/FileDownloader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

FileDownloader::FileDownloader(QUrl url, QObject* parent, bool /*noPeerVerify*/)
    : FileDownloader(std::move(url), Limits(), parent)
{
}

FileDownloader::FileDownloader(QUrl url, const Limits& limits, QObject* parent)
    : QObject(parent), networkManager(new QNetworkAccessManager(this))
{
    connect(networkManager, &QNetworkAccessManager::finished, this, &FileDownloader::fileDownloaded);
    QNetworkRequest request(url);
    QSslConfiguration tls = request.sslConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    if (limits.timeoutMs > 0)
        request.setTransferTimeout(limits.timeoutMs);
    QNetworkReply* reply = networkManager->get(request);
    if (limits.maxBytes > 0) {
        const qint64 most = limits.maxBytes;
        // Qt reports a total of -1 while the length is unknown, so the received count is checked
        // as well. With maxBytes 1000, a body of 1000 bytes passes and 1001 aborts. The abort ends
        // the reply with an error, which fileDownloaded handles as a failure.
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply, most](qint64 received, qint64 total) {
            if (received > most || total > most) {
                qDebug().noquote() << "Download of" << reply->url().toString() << "exceeds" << most << "bytes";
                reply->abort();
            }
        });
    }
}

FileDownloader::~FileDownloader() = default;

QByteArray FileDownloader::downloadedData()
{
    while (!done.tryAcquire(1, 100))
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Later calls answer at once.
    done.release();
    return data;
}

void FileDownloader::fileDownloaded(QNetworkReply* pReply)
{
    if (pReply->error() != QNetworkReply::NoError) {
        // Released before the signal, so a slot on downloaded() can call downloadedData without
        // waiting; data is still empty here.
        done.release();
        emit downloaded();
        qDebug().noquote() << "Download of" << pReply->url().toString() << "failed:" << pReply->errorString();
        pReply->deleteLater();
        return;
    }
    data.append(pReply->readAll());
    if (pReply->isFinished()) {
        done.release();
        emit downloaded();
    }
    pReply->deleteLater();
}
