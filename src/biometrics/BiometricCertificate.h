#pragma once

#include <QByteArray>
#include <QString>
#include <string>

#include "signing/CertificateInfo.h"

// The certificate that biometric data is encrypted for: a PEM or DER file named by
// "biometricCertificate" in group "nubro" of the INI file, a relative path taken from the
// program folder. Decryption uses only the private key that the certificate stores hold for
// this certificate. The setting is read for each use, so a change counts at once; the file
// is decoded again whenever its time of change or size differ from the last read.
class BiometricCertificate {
public:
    // The certificate the INI file names (the file found as the program finds it).
    static BiometricCertificate configured();
    // The certificate a setting's value names; a relative path is taken from folder.
    static BiometricCertificate fromSetting(const QString& value, const QString& folder);
    // The first certificate of a PEM or DER file.
    static BiometricCertificate fromFile(const QString& path);

    // The folder relative paths of the setting are taken from: the program's own.
    static QString programFolder();

    bool isValid() const { return !der.isEmpty(); }
    // Why there is no certificate, for the log (names the setting or the file).
    const std::string& problem() const { return reason; }

    // The certificate's DER encoding as Base64 text (one line).
    std::string base64Der() const;
    // A certificate filter that names exactly this certificate (by its SHA-1 thumbprint).
    CertificateInfo filter() const;

private:
    QByteArray der;
    std::string reason;
};
