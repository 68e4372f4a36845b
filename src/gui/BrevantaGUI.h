#pragma once

#include <QObject>

#include <functional>

#include <string>
#include <vector>

struct CertificateInfo;
struct SigningResult;

// The GUI bridge of the signing requests: certificate choice and the status dialog. Any
// thread may call it; the dialog runs on the GUI thread while the caller waits.
class BrevantaGUI : public QObject {
    Q_OBJECT
public:
    enum Kind {
        SelectSigning = 1001,
        SelectEncryption = 1002,
        SelectDecryption = 1003,
        StatusCertificates = 1004,
        StatusSignatures = 1005,
        StatusSignaturesSigned = 1006,
        StatusVerified = 1007,
        StatusTimestamps = 1008,
    };

    // The process-wide bridge, created on first use and living in the GUI thread.
    static BrevantaGUI* instance();

    // Index of the chosen certificate in list, negative when the user cancels.
    int selectSigningCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage);
    int selectEncryptionCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage);
    int selectDecryptionCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage);

    // Status dialog for a result (1004 certificates, 1005..1007 signatures, 1008 time
    // stamps); 1 when the user accepts, -1 otherwise and at once for other kinds.
    int showStatus(const SigningResult& result, int kind);

    // The line a certificate is listed with in the choice.
    static QString certificateLine(const CertificateInfo& info);
    // The text of the status dialog for a result and kind.
    static QString statusText(const SigningResult& result, int kind);

private:
    BrevantaGUI();
    int onGuiThread(const std::function<int()>& dialog);
    int chooseCertificate(int kind, const std::vector<CertificateInfo>& list, const std::string& displayMessage);
};
