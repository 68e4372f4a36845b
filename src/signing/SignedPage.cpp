#include "signing/SignedPage.h"

#include <string>

#include "base/LogFormat.h"
#include "crypto/DownloadSettings.h"
#include "shared/FileDownloader.h"
#include "signing/BrevantaLib.h"

namespace {

// The text of url as it appears in the refusal.
QString urlText(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded);
}

}  // namespace

QUrl SignedPage::signatureUrl(const QUrl& url)
{
    // A fragment never reaches the server; left in, ".sig" would be appended to it.
    QString text = urlText(url.adjusted(QUrl::RemoveFragment));
    const int query = text.indexOf(QLatin1Char('?'));
    if (query > 0)
        text.truncate(query);
    return QUrl(text + QStringLiteral(".sig"), QUrl::StrictMode);
}

SignedPage SignedPage::fetch(const QUrl& url)
{
    const DownloadSettings settings = downloadSettings();
    FileDownloader::Limits limits;
    limits.timeoutMs = int(settings.timeoutMs);
    limits.maxBytes = settings.maxBytes;
    // Both downloads run at once.
    FileDownloader page(url, limits);
    FileDownloader signature(signatureUrl(url), limits);
    const QByteArray signatureText = signature.downloadedData();
    const QByteArray pageBytes = page.downloadedData();

    SignedPage result;
    if (BrevantaLib::instance().VerifyDataSignature(pageBytes.toStdString(), signatureText.toStdString())) {
        result.verified = true;
        result.content = pageBytes;
        return result;
    }
    result.error = QStringLiteral("Signature check failed - %1.sig does not match %1").arg(urlText(url));
    logMessage(2, escapeForLog(result.error.toStdString()));
    return result;
}
