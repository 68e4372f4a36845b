#include "base/Settings.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/IniCodec.h"
#include "base/LogCategories.h"
#include "platform/files/AtomicFile.h"
#include "platform/openssl/OpenSsl.h"

const QString executableName = QStringLiteral("zentrel");
const QString updaterExecutable = QStringLiteral("updater");

QStringList configSearchFolders()
{
    const QString current = QDir::currentPath();
    return {current,
            current + "/etc",
            current + "/../etc",
            current + "/../../etc",
            current + "/../../../etc",
            current + "/../../../../etc"};
}

QString searchConfigFile(const QString& fileName)
{
    const QStringList folders = configSearchFolders();
    for (const QString& folder : folders) {
        QFileInfo file(folder + "/" + fileName);
        if (file.exists() && file.isFile())
            return QDir(file.absoluteFilePath()).canonicalPath();
    }
    for (const QString& folder : folders)
        qCWarning(lcConfig, "%s/%s not found", qPrintable(folder), qPrintable(fileName));
    return fileName;
}

namespace {

bool readConf(QIODevice& device, QSettings::SettingsMap& map)
{
    IniCodec::read(device.readAll(), map);
    return true;
}

// Qt renames the file it hands over onto the settings file once this returns true, and
// discards it otherwise; so true only when every byte is written and on disk. A full disk
// then keeps the earlier file whole, where Qt's own INI writer would put an empty one in its
// place. Qt tries again at the next change; the failure is logged once until a save succeeds.
bool writeConf(QIODevice& device, const QSettings::SettingsMap& map)
{
    static std::atomic<bool> failureLogged{false};
    const QByteArray text = IniCodec::write(map);
    auto* file = qobject_cast<QFileDevice*>(&device);
    errno = 0;
    // The user's choices and the paths of their certificates are theirs alone: the file that
    // takes the settings' name is 0600, whatever the umask or an earlier file's mode.
    const bool written = (!file || file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) &&
                         device.write(text) == text.size() && (!file || file->flush()) &&
                         (!file || ::Platform::Files::syncToDisk(file->handle()));
    const int systemError = errno;
    if (written) {
        failureLogged = false;
        return true;
    }
    if (!failureLogged.exchange(true)) {
        const QString reason =
            systemError != 0 ? QString::fromLocal8Bit(std::strerror(systemError)) : device.errorString();
        qCWarning(lcConfig, "cannot save the settings %s, they stay as they were: %s",
                  file ? qPrintable(file->fileName()) : "", qPrintable(reason));
    }
    return false;
}

}  // namespace

QSettings::Format confFormat()
{
    static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("conf"), readConf, writeConf);
    return format;
}

QSettings& userSettings()
{
    static QSettings settings(confFormat(), QSettings::UserScope, "TORVEX", "zentrel");
    return settings;
}

QSettings& machineSettings()
{
    static QSettings settings(confFormat(), QSettings::SystemScope, "TORVEX", "zentrel");
    return settings;
}

QString applicationVersion()
{
    return QStringLiteral("2.6.14.469");
}

QString writableDataLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

std::string lastErrorText()
{
    const std::string sslError = ::Platform::OpenSsl::newestError();
    if (!sslError.empty())
        return sslError + "\n";
    if (errno == 0)
        return {};
    char buf[256];
    const char* text = strerror_r(errno, buf, sizeof buf);
    return std::string(text) + "\n";
}

bool fileExists(const QString& path)
{
    QFileInfo info(path);
    return info.exists() && info.isFile();
}
