#pragma once

#include <QString>
#include <memory>

#include "httpserver/ListenerCertificate.h"

class QSettings;

// The localhost TLS certificate of the HTTPS listener: where its files lie, whether the
// server certificate is still good, and the sequence that renews it and has its root
// trusted (the certificate stores' "Root" store and the browsers' NSS databases).
//
// Settings of group "listener", read once at construction: "useSystemCertStore" (false),
// "sslKeyFile" ("Varnook.pem"), "sslCertFile" ("Varnook.crt"), "sslRootFile"
// ("VarnookRoot.crt"), "sslRootFileCER" ("VarnookRoot.cer"), "certDuration" (seconds,
// "63072000"). Relative file names lie in the user's application-data folder, or, with
// "useSystemCertStore", in "../crt/" beside the program folder (created when missing).
class AppUtils : public ListenerCertificate::Manager {
public:
    // The process-wide instance over the INI file, made on first use.
    static AppUtils& instance();

    // A start without a window ("-intray") has nobody watching for the certificate
    // notices: they go to the log and the listener starts at once.
    static void setNoticesLogged(bool logged);

    // An instance over the given settings (group "listener" of them).
    explicit AppUtils(const QSettings& settings);
    ~AppUtils() override;

    // Renews the certificates when the server certificate is not valid (after telling
    // the user), installs the root, and removes other copies of the program's root from
    // the Root stores. False when the root could not be installed or, in machine-wide
    // mode, the user lacks the rights; the files are then left as they are. False too when
    // the new certificate files could not be made or stored: nothing is installed then, and
    // certificateFailure() says why.
    bool installSystemCert() override;
    // The validity rule: in force, more than 10 days left, made with a duration no longer
    // than certDuration, and no bare "localhost" common name.
    bool isCertificateValid() const override;
    QString certificateFile() const override { return sslCertFile; }
    QString keyFile() const override { return sslKeyFile; }

    // Removes every copy of the program's root from the Root store of the mode and from
    // the browsers' databases.
    bool removeOldCertificates(bool machine);
    // Makes a new root and server certificate; the root's key is discarded. False when a
    // certificate could not be made or one of the four files not stored (certificateFailure()
    // tells why); a file that could not be written keeps its earlier content.
    bool createCertificates();
    // Why the last createCertificates() failed, for the user; empty after a success or before
    // any. A start whose certificate cannot be made or stored cannot serve HTTPS and ends.
    QString certificateFailure() const { return creationFailure; }
    // Installs the root into the Root store of the mode and the browsers' databases.
    bool CertManager();
    // Lower-case hex SHA-1 fingerprint of the root certificate file; empty when unreadable.
    QString rootCertificateThumbprint() const;

    QString resolveCertificatePath(const QString& path) const;

    QString rootFile() const { return sslRootFile; }
    QString rootFileDer() const { return sslRootFileCER; }
    bool systemCertStore() const { return useSystemCertStore; }
    int duration() const { return certDuration; }

    // Names that tie installed copies to the program.
    static const QString friendlyName;  // "TORVEX Zentrel" in certificate stores
    static const QString nssNickname;   // "zentrel" in NSS databases

private:
    bool useSystemCertStore = false;
    int certDuration = 63072000;
    QString sslKeyFile;
    QString sslCertFile;
    QString sslRootFile;
    QString sslRootFileCER;
    QString creationFailure;
};
