/*
 * Looks after the localhost certificate: finds its files, decides whether it can still be used,
 * makes a new root and server certificate if not, and enters the root into the Windows store and
 * the Firefox and Chromium databases. The constructor reads the settings and resolves the paths
 * once, and the other methods work from those members. installSystemCert() is the main path,
 * through isCertificateValid(), removeOldCertificates(), createCertificates() and CertManager() in
 * that order. useSystemCertStore chooses between the machine and the user store, and also the
 * folder that relative paths start from.
 */
#include "host/AppUtils.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSslCertificate>
#include <QThread>
#include <atomic>

#include "base/Settings.h"
#include "base/SettingsRegistry.h"
#include "base/Translator.h"
#include "host/CertificateInstallation.h"
#include "host/LocalhostCertificate.h"
#include "platform/account/Account.h"
#include "platform/certstore/SystemStore.h"

const QString AppUtils::friendlyName = QStringLiteral("TORVEX Zentrel");
const QString AppUtils::nssNickname = QStringLiteral("zentrel");

namespace {

const QString productTitle = QString::fromUtf8("TORVEX Quorvane\u00aeZENTREL");

// English defaults for the catalogue entries 534 to 537; showInformation() puts the product title
// in place of %1. 534 and 535 announce an installation, 536 and 537 tell a user without
// administration rights why there is none. The first of each pair is used when a certificate file
// exists, the second when there is none.
const char* const text534 =
    "%1 security certificate is about to expire.\nFor smooth operation of the application, "
    "existing certificate will be deleted and the new one will be installed to your system. ";
const char* const text535 =
    "%1 security certificate will be installed to your system.\nFor smooth operation of the "
    "application, you should confirm this action.";
const char* const text536 =
    "%1 security certificate has expired, the new one needs to be installed to your system. But "
    "you need administration rights to install TORVEX Digital Certificate to the system "
    "store.\nPlease Contact your System Administrator.";
const char* const text537 =
    "%1 security certificate will be installed to your system. But you need administration "
    "rights to install TORVEX Digital Certificate to the system store.\nPlease Contact your "
    "System Administrator.";

// A modal information box with one OK button. Where nobody could see it (no widget
// application, not the GUI thread, or a display-less platform such as "offscreen") it
// would block the service for good, so the text goes to the log instead.
std::atomic<bool> noticesLogged{false};

// Waits in exec() until the box is closed and reports nothing back, so the caller carries on in
// the same way however the user closed it.
void showInformation(int id, const char* english, bool stayOnTop, bool richText)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    const QString platform = app ? QGuiApplication::platformName() : QString();
    if (noticesLogged || app == nullptr || QThread::currentThread() != app->thread() ||
        platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        qWarning("%s", qPrintable(Translator::translate(id, QString::fromUtf8(english)).arg(productTitle)));
        return;
    }
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(productTitle);
    if (stayOnTop)
        box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    if (richText)
        box.setTextFormat(Qt::RichText);
    box.setText(Translator::translate(id, QString::fromUtf8(english)).arg(productTitle));
    QPushButton* ok = box.addButton(Translator::translate(168, QStringLiteral("OK")), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.exec();
}

// Returns the first certificate of a PEM file as DER. opened tells the two empty results apart:
// false when the file could not be opened, true when it holds no readable certificate.
QByteArray readFirstCertificateDer(const QString& path, bool* opened)
{
    QFile file(path);
    *opened = file.open(QIODevice::ReadOnly);
    if (!*opened)
        return {};
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    return certificates.isEmpty() ? QByteArray() : certificates.first().toDer();
}

}  // namespace

void AppUtils::setNoticesLogged(bool logged)
{
    noticesLogged = logged;
}

AppUtils& AppUtils::instance()
{
    // The settings are read once, at the first call; later changes to the ini file do not reach
    // this instance.
    static AppUtils appUtils(QSettings(Setting::iniFilePath(), QSettings::IniFormat));
    return appUtils;
}

AppUtils::AppUtils(const QSettings& settings)
{
    useSystemCertStore = Setting::read(Setting::useSystemCertStore, settings);
    sslKeyFile = Setting::read(Setting::sslKeyFile, settings);
    sslCertFile = Setting::read(Setting::sslCertFile, settings);
    sslRootFile = Setting::read(Setting::sslRootFile, settings);
    sslRootFileCER = Setting::read(Setting::sslRootFileCer, settings);
    // A non-numeric value reads as 0 (not as the default), which makes certificates that are
    // never valid: a mistyped duration shows at once instead of being ignored.
    certDuration = Setting::readText(Setting::certDuration.spec, settings).toInt();

    // resolveCertificatePath() depends on useSystemCertStore, so the paths can be resolved only
    // after that setting has been read.
    sslKeyFile = resolveCertificatePath(sslKeyFile);
    sslCertFile = resolveCertificatePath(sslCertFile);
    sslRootFile = resolveCertificatePath(sslRootFile);
    sslRootFileCER = resolveCertificatePath(sslRootFileCER);
}

AppUtils::~AppUtils()
{
    // Withdraws the registration only if it is this object's own, so that another manager set in
    // the meantime stays in place.
    if (ListenerCertificate::manager() == this)
        ListenerCertificate::setManager(nullptr);
}

QString AppUtils::resolveCertificatePath(const QString& path) const
{
    if (QDir::isAbsolutePath(path))
        return path;
    if (useSystemCertStore) {
        // The crt folder lies beside the program's folder: with the program in C:/App/bin,
        // "root.pem" becomes C:/App/crt/root.pem.
        const QString resolved =
            QDir::cleanPath(QFileInfo(QCoreApplication::applicationDirPath() + "/../crt/" + path).absoluteFilePath());
        const QString folder = QFileInfo(resolved).absolutePath();
        if (!QFileInfo(folder).isDir())
            QDir().mkpath(folder);
        return resolved;
    }
    return writableDataLocation() + '/' + path;
}

// Judges the first certificate in sslCertFile. A file that cannot be opened gives false at once;
// one without a certificate leaves effective invalid, which gives false at the end.
bool AppUtils::isCertificateValid() const
{
    QFile file(sslCertFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    qint64 daysLeft = 0;
    qint64 span = 0;
    QDateTime effective;
    bool bareLocalhost = false;
    if (!certificates.isEmpty() && !certificates.first().isNull()) {
        const QSslCertificate& certificate = certificates.first();
        effective = certificate.effectiveDate().toUTC();
        const QDateTime expiry = certificate.expiryDate().toUTC();
        daysLeft = now.date().daysTo(expiry.date());
        // One day is taken off, which leaves room for a period that touches one more date. With
        // certDuration at 31536000 seconds (365 days), dates 366 days apart give a span of 365 and
        // pass, while 367 days apart give 366 and fail. Lowering certDuration can therefore make
        // an existing certificate count as invalid.
        span = effective.date().daysTo(expiry.date()) - 1;
        // contains() on the list compares whole entries, so just a common name of exactly
        // "localhost" is turned down; "zentrel localhost" passes.
        bareLocalhost = certificate.subjectInfo(QSslCertificate::CommonName).contains(QStringLiteral("localhost"));
    }
    // Days are counted between UTC dates: with 11 days left the certificate is kept, with 10 it is
    // replaced.
    return effective.isValid() && effective < now && daysLeft > 10 && span * 86400 <= qint64(certDuration) &&
           !bareLocalhost;
}

// A valid certificate skips the renewal but not CertManager(), so a browser profile added since
// the last run still gets the root.
bool AppUtils::installSystemCert()
{
    if (!isCertificateValid()) {
        const bool exists = QFileInfo::exists(sslCertFile);
        if (!useSystemCertStore) {
            if (exists)
                showInformation(534, text534, true, true);
            else
                showInformation(535, text535, true, true);
        } else {
            const QByteArray machineRoot =
                QFile::encodeName(Platform::Certstore::locationRoot(Platform::Certstore::Location::LocalMachine));
            // Checked before anything is removed, so a user without the rights keeps the old
            // certificates and files as they were.
            if (!Platform::Account::isAdministrator(machineRoot.constData())) {
                qCritical("AppUtils::installSystemCert: need Admin rights to import certificate(windows LM store) !");
                if (exists)
                    showInformation(536, text536, false, false);
                else
                    showInformation(537, text537, false, false);
                return false;
            }
        }
        // Must come before the new root is installed: the removal goes by name, and the new root
        // is entered under the same names.
        removeOldCertificates(useSystemCertStore);
        // Without its files there is nothing to install: the caller learns why from
        // certificateFailure().
        if (!createCertificates())
            return false;
    }

    const bool result = CertManager();

    bool opened = false;
    // Done whether or not CertManager() succeeded, and without effect on the returned value. Both
    // stores are visited here, whichever one is configured; a root file that cannot be opened
    // skips the step.
    const QByteArray root = readFirstCertificateDer(sslRootFile, &opened);
    if (opened) {
        removeFromUserRootStore(friendlyName, root);
        removeFromMachineRootStore(friendlyName, root);
    }
    return result;
}

bool AppUtils::removeOldCertificates(bool machine)
{
    if (machine)
        removeFromMachineRootStore(friendlyName);
    else
        removeFromUserRootStore(friendlyName);
    // NSS takes the prefix "sql:" for its SQLite database format, so each Firefox folder is gone
    // through both with and without it. Chromium's database is addressed with the prefix only.
    for (const QString& profiles : firefoxProfileFolders()) {
        removeFromNssProfiles(profiles, nssNickname, QStringLiteral("%1"));
        removeFromNssProfiles(profiles, nssNickname, QStringLiteral("sql:%1"));
    }
    const QString chromium = chromiumDatabaseFolder();
    if (!chromium.isEmpty())
        removeFromNssDatabases({chromium}, nssNickname, QStringLiteral("sql:%1"));
    return true;
}

bool AppUtils::createCertificates()
{
    QString failure;
    Platform::OpenSsl::X509Ptr rootCertificate;
    Platform::OpenSsl::EvpPkeyPtr rootKey =
        CreateRootCertificate(QStringLiteral("TORVEX Zentrel"), QStringLiteral("TORVEX d.o.o."), sslRootFile,
                              sslRootFileCER, rootCertificate, certDuration, &failure);
    // The server certificate is made with the root's key and certificate, so the root has to come
    // first. Both calls report into the same failure text.
    const bool serverMade = CreateServerCertificate(
        rootKey.get(), rootCertificate.get(), QStringLiteral("zentrel localhost"), QStringLiteral("TORVEX d.o.o."),
        QStringLiteral("DNS:localhost"), sslCertFile, sslKeyFile, certDuration, &failure);
    // Worked out before the reset below, because it tests rootKey.
    const bool made = rootKey && serverMade;
    // The root's key goes now: nothing can ever sign with this root again.
    rootKey.reset();
    rootCertificate.reset();
    // Success empties the text, so a reason left by an earlier attempt does not linger.
    creationFailure = made ? QString() : failure;
    if (!made)
        qCritical("AppUtils::createCertificates: the localhost certificate cannot be made: %s",
                  qUtf8Printable(creationFailure));
    return made;
}

// The return value speaks for the Windows store alone. A failed import there ends the method
// before the browsers are reached, while the outcome of the browser installations is not passed
// on.
bool AppUtils::CertManager()
{
    const bool present = installRootCertificate(sslRootFile, QStringLiteral("Root"), useSystemCertStore);
    if (!present) {
        if (useSystemCertStore) {
            qDebug("Installing localhost certificate to Windows local machine Root store.");
            if (!importRootFileToMachineStore(sslRootFile, friendlyName)) {
                qCritical("CertManager: cannot import certificate(Windows local machine Root store) %s",
                          qPrintable(sslRootFile));
                return false;
            }
            qInfo("System certificate successfully installed to Windows local machine Root store.");
        } else {
            qDebug("Installing localhost certificate to Windows user Root store.");
            if (!importRootFileToUserStore(sslRootFile, friendlyName)) {
                qCritical("CertManager: cannot import certificate(Windows user Root store) %s",
                          qPrintable(sslRootFile));
                return false;
            }
            qInfo("System certificate successfully installed to Windows user Root store.");
        }
    }
    // Each profile folder is checked per database format, and the root is installed just where the
    // check does not find the nickname.
    for (const QString& profiles : firefoxProfileFolders()) {
        for (const QString& pattern : {QStringLiteral("sql:%1"), QStringLiteral("%1")}) {
            if (!checkNssProfiles(profiles, nssNickname, pattern))
                installIntoNssProfiles(sslRootFile, profiles, nssNickname, pattern);
        }
    }
    const QString chromium = chromiumDatabaseFolder();
    if (!chromium.isEmpty() && !checkNssDatabases({chromium}, nssNickname, QStringLiteral("sql:%1")))
        installIntoNssDatabases(sslRootFile, {chromium}, nssNickname, QStringLiteral("sql:%1"));
    return true;
}

// The SHA-1 hash of the root's DER form, which is what Windows shows as a thumbprint, as 40
// lower-case hex digits without separators. Empty when the root file cannot be opened or holds no
// certificate.
QString AppUtils::rootCertificateThumbprint() const
{
    bool opened = false;
    const QByteArray der = readFirstCertificateDer(sslRootFile, &opened);
    if (!opened || der.isEmpty())
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex());
}
