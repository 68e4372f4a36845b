#include "shared/FileDownloader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>

FileDownloader::FileDownloader(QUrl url, QObject* parent, bool /*noPeerVerify*/)
    : QObject(parent), networkManager(new QNetworkAccessManager(this))
{
    connect(networkManager, &QNetworkAccessManager::finished, this, &FileDownloader::fileDownloaded);
    networkManager->get(QNetworkRequest(url));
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
