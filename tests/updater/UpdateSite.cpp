/*
 * Builds a throwaway update site on disk for the updater tests and reads back what came of a run.
 * The constructor fills the program folder and makes the key pair; publish then writes and signs
 * an installer script and names its URLs in zentrel.ini, so it comes before the updater is
 * started. The script and installerArguments meet in the marker file, while updaterStates works on
 * captured error output alone.
 */
#include "UpdateSite.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "TestEnv.h"

namespace {

void copyProgram(const QString& from, const QString& to)
{
    // QFile::copy does not overwrite, so an older copy has to go first.
    QFile::remove(to);
    QFile::copy(from, to);
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                  QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

}  // namespace

UpdateSite::UpdateSite(const QString& folder, bool openToAll) : folder(folder)
{
    QDir().mkpath(folder);
    programFolder = folder + "/program";
    QDir().mkpath(programFolder);
    // Only these two folders are opened; those above them are the caller's to open.
    if (openToAll) {
        const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                          QFile::ReadOther | QFile::ExeOther;
        QFile::setPermissions(folder, open);
        QFile::setPermissions(programFolder, open);
    }
    copyProgram(QStringLiteral(UPDATER_PROGRAM), programFolder + "/updater");
    copyProgram(TestEnv::builtProgram("zentrel"), programFolder + "/zentrel");
    privateKey = folder + "/update-key.pem";
    publicKey = folder + "/update-key.pub";
    TestEnv::run("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", privateKey});
    TestEnv::run("openssl", {"pkey", "-in", privateKey, "-pubout", "-out", publicKey});
    marker = folder + "/installer-ran";
    zentrelLog = programFolder + "/zentrel.log";
}

QByteArray UpdateSite::installerScript() const
{
    // The record appears whole, by a rename: a test waits for it to appear and then reads it.
    const QByteArray record = marker.toUtf8();
    return "#!/bin/sh\necho \"$@\" > '" + record + ".part' && mv '" + record + ".part' '" + record + "'\n";
}

QByteArray UpdateSite::installerArguments(int timeoutMs) const
{
    TestEnv::waitFor([&] { return QFile::exists(marker); }, timeoutMs);
    return TestEnv::readFile(marker);
}

void UpdateSite::publish(const QString& webFolder, const QString& baseUrl, const QByteArray& version)
{
    installer = webFolder + "/setup";
    TestEnv::writeFile(installer, installerScript());
    TestEnv::run("openssl", {"dgst", "-sha256", "-sign", privateKey, "-out", installer + ".sig", installer});
    TestEnv::writeFile(webFolder + "/version", version + "\n");
    writeIni(baseUrl + "/version", baseUrl + "/setup");
}

void UpdateSite::tamperInstaller(const QString& webFolder)
{
    // setup.sig stays as publish left it. The added line is a shell comment, so the script would
    // still write the marker if it were run.
    TestEnv::writeFile(webFolder + "/setup", installerScript() + "# changed\n");
}

void UpdateSite::writeIni(const QString& versionUrl, const QString& updateUrl)
{
    // The three-argument arg fills %3, %4 and %5 in one pass, so a percent sequence inside a URL
    // is not taken for a placeholder.
    TestEnv::writeFile(programFolder + "/zentrel.ini",
                       QString("[logging]\nfileName=%1\n[listener]\nports=%2\n[common]\nversion_url=%3\n"
                               "update_url=%4\nupdate_public_key=%5\n")
                           .arg(zentrelLog)
                           .arg(TestEnv::freePort())
                           .arg(versionUrl, updateUrl, publicKey)
                           .toUtf8());
}

QProcessEnvironment UpdateSite::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ZENTREL_ALLOW_ROOT", "1");
    return env;
}

QStringList updaterStates(const QByteArray& errorOutput)
{
    QStringList states;
    // Multiline mode lets ^ and $ match at each line, so other output is skipped and the matches
    // keep their output order.
    static const QRegularExpression line(QStringLiteral("^Updater: state \\d+: .*$"),
                                         QRegularExpression::MultilineOption);
    auto it = line.globalMatch(QString::fromUtf8(errorOutput));
    while (it.hasNext())
        states << it.next().captured(0);
    return states;
}
