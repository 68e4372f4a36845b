#pragma once

#include <QObject>
#include <QString>

// Owner of the synchronized windows and their JavaScript API. Without a remote peer
// it has no windows and the other side has no capabilities.
class WebApi : public QObject {
    Q_OBJECT
public:
    // The process-wide object, created on the first call and living in the GUI thread.
    static WebApi* webapi();

    // The other side's capability text ("RAW_PDF" or empty); empty without a peer.
    QString getRemoteCapabilities();

    // Calls a function of the toolbox window's page with one text argument.
    void callToolboxAPI(const QString& function, const QString& argument);

private:
    WebApi();
};
