#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What an update needs around the update program: a key pair that signs updates, a stand-in
// installer (a script that writes its arguments to a marker file) with its signature, a
// version file, and a program folder with the built updater, a copy of zentrel and a
// zentrel.ini that names the update site.
class UpdateSite {
public:
    // folder: a fresh folder for everything; it is made readable for every user when
    // openToAll is set (for runs as another user).
    explicit UpdateSite(const QString& folder, bool openToAll = false);

    // Serves version file and installer from webFolder under baseUrl (http://host:port).
    void publish(const QString& webFolder, const QString& baseUrl, const QByteArray& version);
    // Changes the installer after it was signed.
    void tamperInstaller(const QString& webFolder);
    // Writes the program folder's zentrel.ini with the update site at versionUrl/updateUrl.
    void writeIni(const QString& versionUrl, const QString& updateUrl);

    // What the stand-in installer recorded, once it has run: the updater starts it detached, so
    // it may still be on its way when the updater has ended. Empty when it did not run in time.
    QByteArray installerArguments(int timeoutMs = 10000) const;

    // An environment for the programs: headless, zentrel allowed to run as root.
    QProcessEnvironment environment() const;

    QString programFolder;
    QString marker;
    QString zentrelLog;

private:
    // The stand-in installer: records its arguments in the marker file.
    QByteArray installerScript() const;

    QString folder;
    QString privateKey;
    QString publicKey;
    QString installer;
};

// The lines "Updater: state N: text" that the update program wrote to its error output.
QStringList updaterStates(const QByteArray& errorOutput);
