#pragma once

#include <QString>

class QSettings;

// The localhost server certificate of the listener (settings of group "listener":
// "sslCertFile", default "Varnook.crt"; "sslKeyFile", default "Varnook.pem";
// "useSystemCertStore", default false). A relative name lies in the application-data
// folder, or in "../crt/" beside the program folder when "useSystemCertStore" is true.
namespace ListenerCertificate {

QString certFilePath(QSettings* settings);
QString keyFilePath(QSettings* settings);

// The certificate manager that makes, renews and installs the certificate (the service
// host sets its own before the first listener starts). With a manager set, the functions
// below answer through it; without one the files are used as they are.
class Manager {
public:
    virtual ~Manager() = default;
    virtual QString certificateFile() const = 0;
    virtual QString keyFile() const = 0;
    // Renews the certificate where needed and installs its root; false on failure.
    virtual bool installSystemCert() = 0;
    virtual bool isCertificateValid() const = 0;
};

// Not owned; null removes it.
void setManager(Manager* manager);
Manager* manager();

// Makes sure the certificate exists and is installed where browsers trust it. Without a
// manager the files are used as they are, and this reports success.
bool ensureInstalled(QSettings* settings);

// True when the certificate file holds a certificate that is valid now.
bool isValid(QSettings* settings);

}  // namespace ListenerCertificate
