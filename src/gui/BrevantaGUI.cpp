#include "gui/BrevantaGUI.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <functional>
#include <mutex>

#include "signing/SigningResult.h"

namespace {

QString qtext(const std::string& s)
{
    return QString::fromUtf8(s.data(), int(s.size()));
}

}  // namespace

BrevantaGUI::BrevantaGUI() = default;

BrevantaGUI* BrevantaGUI::instance()
{
    static std::once_flag once;
    static BrevantaGUI* bridge = nullptr;
    std::call_once(once, [] {
        bridge = new BrevantaGUI;
        if (QCoreApplication::instance())
            bridge->moveToThread(QCoreApplication::instance()->thread());
    });
    return bridge;
}

int BrevantaGUI::onGuiThread(const std::function<int()>& dialog)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !qobject_cast<QApplication*>(app))
        return -1;  // no desktop: nobody can answer
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        qWarning("BrevantaGUI: nobody can see a dialog on the offscreen platform; answered as cancelled");
        return -1;
    }
    if (QThread::currentThread() == app->thread())
        return dialog();
    // The GUI thread never waits for the request threads, so this cannot deadlock.
    int answer = -1;
    QMetaObject::invokeMethod(
        this, [&answer, &dialog] { answer = dialog(); }, Qt::BlockingQueuedConnection);
    return answer;
}

QString BrevantaGUI::certificateLine(const CertificateInfo& info)
{
    QString line = qtext(info.subject);
    if (!info.issuer.empty())
        line += QStringLiteral(" (%1)").arg(qtext(info.issuer));
    if (!info.expirationDate.empty())
        line += QStringLiteral(", %1").arg(qtext(info.expirationDate));
    if (!info.serialNumber.empty())
        line += QStringLiteral(" [%1]").arg(qtext(info.serialNumber));
    return line;
}

int BrevantaGUI::chooseCertificate(int kind, const std::vector<CertificateInfo>& list,
                                   const std::string& displayMessage)
{
    QStringList lines;
    for (const CertificateInfo& info : list)
        lines << certificateLine(info);
    const QString title = kind == SelectEncryption   ? QStringLiteral("Select encryption certificate")
                          : kind == SelectDecryption ? QStringLiteral("Select decryption certificate")
                                                     : QStringLiteral("Select signing certificate");
    const QString label = displayMessage.empty() ? title : qtext(displayMessage);
    return onGuiThread([&]() -> int {
        bool ok = false;
        const QString choice = QInputDialog::getItem(nullptr, title, label, lines, 0, false, &ok);
        if (!ok)
            return -1;
        return int(lines.indexOf(choice));
    });
}

int BrevantaGUI::selectSigningCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage)
{
    return chooseCertificate(SelectSigning, list, displayMessage);
}

int BrevantaGUI::selectEncryptionCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage)
{
    return chooseCertificate(SelectEncryption, list, displayMessage);
}

int BrevantaGUI::selectDecryptionCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage)
{
    return chooseCertificate(SelectDecryption, list, displayMessage);
}

QString BrevantaGUI::statusText(const SigningResult& result, int kind)
{
    QStringList lines;
    if (kind == StatusCertificates) {
        for (const CertificateInfo& info : result.certificates)
            lines << QStringLiteral("%1 — %2").arg(certificateLine(info), qtext(info.status));
    } else if (kind == StatusTimestamps) {
        for (const TimestampRecord& stamp : result.timestamps)
            lines << QStringLiteral("%1 (%2) %3")
                         .arg(qtext(stamp.creationTime), qtext(stamp.serialNumber), qtext(stamp.policy));
    } else {
        for (const SignatureInfo& signature : result.signatures) {
            lines << QStringLiteral("%1: %2 — %3")
                         .arg(qtext(signature.sigId), qtext(signature.certificate.subject), qtext(signature.status));
        }
    }
    if (lines.isEmpty())
        lines << qtext(result.errorMessage);
    return lines.join('\n');
}

int BrevantaGUI::showStatus(const SigningResult& result, int kind)
{
    if (kind < StatusCertificates || kind > StatusTimestamps)
        return -1;
    const QString text = statusText(result, kind);
    return onGuiThread([&]() -> int {
        const auto answer = QMessageBox::information(nullptr, QStringLiteral("Status"), text,
                                                     QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
        return answer == QMessageBox::Ok ? 1 : -1;
    });
}
