#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QSettings;

// Checks the update server for a newer version and downloads the update with its detached
// signature. INI group "common":
//   "version_url"           the version file (a dotted version such as "2.6.14.469")
//   "update_url"            the installer
//   "update_signature_url"  its detached signature (default: update_url + ".sig")
//   "update_public_key"     PEM public key that signs updates; relative paths are relative
//                           to the program folder. Without it no update is ever run.
// A downloaded installer is started (by the caller, through startInstaller) or put in place of
// the program (replace mode) only after its signature verifies against that key.
class UpdateManager : public QObject {
    Q_OBJECT
public:
    // installerMode true: the download is an installer that is started ("/SILENT" "/SP");
    // false: it replaces the main program file.
    explicit UpdateManager(bool installerMode, QObject* parent = nullptr);
    ~UpdateManager() override;

    void checkUpdates();
    void downloadUpdates();
    // Stops a check or download under way and drops what was downloaded; nothing is reported
    // for it and no installer starts until the next check or download.
    void cancelDownload();

    // The version found by the last check (the current version until a newer one is found),
    // or the one the caller was offered and passed on (setOfferedVersion).
    QString newVersion() const { return newVersion_; }
    // A version found by an earlier check elsewhere (the main program's), named from now on as
    // the one to install; ignored unless it is a plain version (isPlainVersion).
    void setOfferedVersion(const QString& version);
    // Four dotted numbers, the only form of version passed between the programs.
    static bool isPlainVersion(const QString& version);
    QString currentVersion() const { return currentVersion_; }
    // Where the download is saved, and where its signature is saved beside it.
    QString installerPath() const { return installerPath_; }
    QString signaturePath() const;

    // True when the downloaded file's signature verifies against the configured key.
    bool verifyInstaller(QString* error = nullptr) const;

    // Verifies the downloaded installer and, only when it verifies, starts it detached
    // ("/SILENT" "/SP"). Emits installerStarted with the result; a refusal also emits
    // updateError first. In installer mode a download ends with updateLoaded and the caller
    // calls this.
    bool startInstaller();

    // Whether remote names a newer version than local. Both are split at ".", the shorter
    // list padded with "0"; the first pair that differs decides: numerically when both
    // are decimal numbers (so "014" equals "14" and the walk goes on), else by text.
    static bool isNewerVersion(const QString& local, const QString& remote);

signals:
    void checkUpdatesCompleted(bool updatesAvailable);
    void updateLoaded();
    void updateCompleted();
    void installerStarted(bool ok);
    void updateError(QString err);

public slots:
    void downloadFinished(QNetworkReply* reply);
    void sslErrors(QList<QSslError> errors);

private:
    QString downloadPath() const;
    bool saveBody(QNetworkReply* reply, const QString& path);
    void handOn();
    void finishClientUpdate();
    void discardDownload();
    void get(const QUrl& url);

    QNetworkAccessManager* networkManager;
    QSettings* settings;
    bool installerMode;
    QUrl updateUrl;
    QUrl versionUrl;
    QUrl signatureUrl;
    QString publicKeyPath;
    QString currentVersion_;
    QString newVersion_;
    QString installerPath_;
    QList<QPointer<QNetworkReply>> pending;
    bool cancelled = false;
};
