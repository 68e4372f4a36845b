#include "syncview/WebApi.h"

#include <QCoreApplication>
#include <QMutex>

WebApi::WebApi() = default;

WebApi* WebApi::webapi()
{
    static QMutex lock;
    static WebApi* instance = nullptr;
    QMutexLocker guard(&lock);
    if (!instance) {
        instance = new WebApi;
        if (QCoreApplication::instance())
            instance->moveToThread(QCoreApplication::instance()->thread());
    }
    return instance;
}

QString WebApi::getRemoteCapabilities()
{
    return QString();
}

void WebApi::callToolboxAPI(const QString&, const QString&) {}
