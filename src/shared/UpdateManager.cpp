/*
 * Checks for a newer version, downloads the update package and then its signature, and verifies
 * the package before replacing the program or starting the installer. Replies arrive in
 * downloadFinished, which tells them apart by the requested URL and starts the next step. After
 * the signature, handOn either emits updateLoaded and leaves the check to startInstaller
 * (installer mode), or verifies and swaps the program file itself (replace mode). The cancelled
 * flag is shared by these steps: cancelDownload sets it, and a new check or download clears it.
 */
#include "shared/UpdateManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

#include "base/Settings.h"
#include "shared/InstallerSignature.h"

namespace {

// The installer keeps the file name of the maker's update URL, whatever "update_url" says.
const QString kInstallerFileName = QStringLiteral("TORVEX_Nubro_update.exe");

bool isDecimal(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Compares two decimal digit strings of any length by value.
int compareDecimal(QString a, QString b)
{
    // The last digit is kept, so "000" becomes "0" and not an empty string.
    while (a.size() > 1 && a.startsWith(QLatin1Char('0')))
        a.remove(0, 1);
    while (b.size() > 1 && b.startsWith(QLatin1Char('0')))
        b.remove(0, 1);
    // Without leading zeros the longer number is the larger one: "9" against "10" gives -1 by
    // length alone. Equal lengths compare correctly as text, and no integer can overflow.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return QString::compare(a, b);
}

QString programVersion()
{
    // Only the main program can answer with its own applicationVersion(). Under another file name
    // the main program beside it is run with "-v", and the built-in version serves as fallback
    // when that fails or prints nothing.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (self == executableName)
        return applicationVersion();
    // The update program asks the installed main program for its version.
    QProcess program;
    program.start(QCoreApplication::applicationDirPath() + "/" + executableName, {QStringLiteral("-v")});
    if (program.waitForStarted() && program.waitForFinished(-1) && program.exitStatus() == QProcess::NormalExit &&
        program.exitCode() == 0) {
        const QString text = QString::fromLocal8Bit(program.readAllStandardOutput()).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return applicationVersion();
}

}  // namespace

bool UpdateManager::isPlainVersion(const QString& version)
{
    static const QRegularExpression form(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){3}$"));
    return form.match(version).hasMatch();
}

void UpdateManager::setOfferedVersion(const QString& version)
{
    if (isPlainVersion(version))
        newVersion_ = version;
}

bool UpdateManager::isNewerVersion(const QString& local, const QString& remote)
{
    QStringList mine = local.split(QLatin1Char('.'));
    QStringList theirs = remote.split(QLatin1Char('.'));
    while (mine.size() < theirs.size())
        mine.append(QStringLiteral("0"));
    while (theirs.size() < mine.size())
        theirs.append(QStringLiteral("0"));
    for (int i = 0; i < mine.size(); ++i) {
        const QString& a = mine.at(i);
        const QString& b = theirs.at(i);
        if (a == b)
            continue;
        if (isDecimal(a) && isDecimal(b)) {
            const int order = compareDecimal(a, b);
            if (order == 0)
                continue;  // "014" and "14" are the same number
            return order < 0;
        }
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    }
    return false;
}

UpdateManager::UpdateManager(bool installerMode, QObject* parent)
    : QObject(parent),
      networkManager(new QNetworkAccessManager(this)),
      settings(openIniSettings()),
      installerMode(installerMode)
{
    connect(networkManager, &QNetworkAccessManager::finished, this, &UpdateManager::downloadFinished);
    settings->setParent(this);
    // The group stays open, so the later reads and the "version" written by finishClientUpdate all
    // fall under [common].
    settings->beginGroup("common");

    currentVersion_ = programVersion();
    newVersion_ = currentVersion_;
    updateUrl = QUrl(settings->value("update_url", defaultUpdatePackageUrl).toString());
    versionUrl = QUrl(settings->value("version_url", defaultVersionUrl).toString());
    const QString signature = settings->value("update_signature_url").toString();
    // Without a configured signature URL the signature is expected beside the package, under the
    // package's URL plus ".sig".
    signatureUrl = signature.isEmpty() ? QUrl(updateUrl.toString() + QStringLiteral(".sig")) : QUrl(signature);
    publicKeyPath = settings->value("update_public_key").toString();
    // A relative key path counts from the program's folder, not from the working directory. An
    // empty path stays empty, and InstallerSignature::verify then refuses every update.
    if (!publicKeyPath.isEmpty() && QFileInfo(publicKeyPath).isRelative())
        publicKeyPath = QCoreApplication::applicationDirPath() + "/" + publicKeyPath;

    // In installer mode this is the downloaded installer itself; in replace mode it is the main
    // program, and downloadPath() adds ".new" to keep the download apart from it.
    installerPath_ = installerMode ? writableDataLocation() + "/" + kInstallerFileName
                                   : QCoreApplication::applicationDirPath() + "/" + executableName;
    qDebug().noquote() << "Current version:" << currentVersion_;
}

UpdateManager::~UpdateManager() = default;

QString UpdateManager::downloadPath() const
{
    // In replace mode the program file is replaced only after the download verified.
    return installerMode ? installerPath_ : installerPath_ + QStringLiteral(".new");
}

QString UpdateManager::signaturePath() const
{
    return downloadPath() + QStringLiteral(".sig");
}

void UpdateManager::get(const QUrl& url)
{
    QNetworkReply* reply = networkManager->get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::sslErrors, this, &UpdateManager::sslErrors);
    // Remembered so that cancelDownload can abort it; the QPointer turns null if the reply is
    // deleted first.
    pending.append(reply);
}

void UpdateManager::checkUpdates()
{
    cancelled = false;
    if (versionUrl.isEmpty() || !versionUrl.isValid()) {
        // Reported like any other failed check, after the caller has gone back to its loop.
        QTimer::singleShot(0, this, [this] {
            // A cancel may come between scheduling and running this, and then nothing is reported.
            if (!cancelled)
                emit updateError(QStringLiteral("No version URL is configured ([common] version_url)"));
        });
        return;
    }
    get(versionUrl);
}

void UpdateManager::downloadUpdates()
{
    cancelled = false;
    get(updateUrl);
}

void UpdateManager::cancelDownload()
{
    // Set before the aborts: abort() emits finished at once, and downloadFinished must already see
    // the flag or it would report an error.
    cancelled = true;
    // The loop walks a copy because downloadFinished, called from within abort(), removes entries
    // from pending.
    const QList<QPointer<QNetworkReply>> replies = pending;
    pending.clear();
    for (const QPointer<QNetworkReply>& reply : replies) {
        if (reply)
            reply->abort();
    }
    discardDownload();
}

void UpdateManager::downloadFinished(QNetworkReply* reply)
{
    pending.removeAll(reply);
    // The URL as requested, which still matches the members compared below when the reply's own
    // URL has changed after a redirect.
    const QUrl url = reply->request().url();
    if (cancelled) {
        // A cancelled update neither reports nor goes on.
        reply->deleteLater();
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << "Download of failed: " << reply->url().toString() << reply->errorString();
        emit updateError(reply->errorString());
    } else if (url == versionUrl) {
        const QString remote = QString::fromUtf8(reply->readAll()).trimmed();
        const bool available = isNewerVersion(currentVersion_, remote);
        if (available)
            newVersion_ = remote;
        // A check ends here; the package is fetched only when downloadUpdates is called.
        emit checkUpdatesCompleted(available);
    } else if (url == updateUrl) {
        // The signature comes next; an old one must not stand in for it.
        QFile::remove(signaturePath());
        // The signature is requested only once the package is on disk. If saving fails, saveBody
        // has already emitted updateError and the chain ends.
        if (saveBody(reply, downloadPath()))
            get(signatureUrl);
    } else if (url == signatureUrl) {
        if (saveBody(reply, signaturePath()))
            handOn();
    }
    reply->deleteLater();
}

// Replaces the file at path with the reply's body, creating the folder if needed. Failures are
// reported through updateError here, so the caller only has to stop.
bool UpdateManager::saveBody(QNetworkReply* reply, const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qDebug().noquote() << "Could not open file for writing" << file.errorString();
        emit updateError(QStringLiteral("Could not open %1 for writing: %2").arg(path, file.errorString()));
        return false;
    }
    const QByteArray body = reply->readAll();
    // flush() hands Qt's buffer to the system now, so a write error such as a full disk shows up
    // here. The incomplete file is then removed.
    if (file.write(body) != body.size() || !file.flush()) {
        emit updateError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
        file.close();
        QFile::remove(path);
        return false;
    }
    file.close();
    return true;
}

void UpdateManager::handOn()
{
    if (installerMode) {
        // The caller starts the installer (startInstaller) once nothing stands in its way.
        emit updateLoaded();
        qDebug("Updates loaded.");
        return;
    }
    QString error;
    if (!verifyInstaller(&error)) {
        qWarning("Update refused: %s", qPrintable(error));
        discardDownload();
        emit updateError(QStringLiteral("Update signature does not verify: %1").arg(error));
        return;
    }
    // QFile::rename does not overwrite an existing file, so the old program has to go first.
    QFile::remove(installerPath_);
    if (!QFile::rename(downloadPath(), installerPath_)) {
        emit updateError(QStringLiteral("Could not replace %1").arg(installerPath_));
        return;
    }
    QFile::remove(signaturePath());
    // The downloaded file was created as plain data; without the owner's execute bit the new
    // program could not be started.
    QFile::setPermissions(installerPath_, QFile::permissions(installerPath_) | QFileDevice::ExeOwner);
    finishClientUpdate();
}

void UpdateManager::finishClientUpdate()
{
    currentVersion_ = newVersion_;
    // newVersion_ is the version found by the check or given to setOfferedVersion; if neither set
    // one, it is still the version from construction.
    settings->setValue("version", newVersion_);
    settings->sync();
    qDebug("Client successfully updated");
    emit updateCompleted();
}

bool UpdateManager::verifyInstaller(QString* error) const
{
    return InstallerSignature::verify(downloadPath(), signaturePath(), publicKeyPath, error);
}

void UpdateManager::discardDownload()
{
    // In replace mode this is the ".new" file, so discarding never touches the installed program.
    QFile::remove(downloadPath());
    QFile::remove(signaturePath());
}

// Verifies the installer right before starting it, since handOn does not do so in installer mode.
// Each way out emits installerStarted once: false after a cancel or a refused signature, otherwise
// the result of the start.
bool UpdateManager::startInstaller()
{
    QString error;
    if (cancelled) {
        emit installerStarted(false);
        return false;
    }
    if (!verifyInstaller(&error)) {
        qWarning("Installer not started: %s", qPrintable(error));
        // An installer that does not verify is not left around for anyone to run.
        discardDownload();
        emit updateError(QStringLiteral("Installer signature does not verify: %1").arg(error));
        emit installerStarted(false);
        return false;
    }
    // The execute bit must be set before the start; group and others get no access.
    QFile::setPermissions(installerPath_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The detached process lives on when this program ends. ok says only that it was started, not
    // that the installation succeeded.
    const bool ok = QProcess::startDetached(installerPath_, {QStringLiteral("/SILENT"), QStringLiteral("/SP")});
    emit installerStarted(ok);
    return ok;
}

// Only reports the errors. As ignoreSslErrors is not called, the reply goes on to fail and reaches
// downloadFinished with an error as well.
void UpdateManager::sslErrors(QList<QSslError> errors)
{
    QStringList texts;
    for (const QSslError& e : qAsConst(errors))
        texts << e.errorString();
    emit updateError(QStringLiteral("Ssl error: %1").arg(texts.join(QStringLiteral(", "))));
}
