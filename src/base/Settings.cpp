#include "base/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

#include "base/LogCategories.h"
#include "platform/openssl/OpenSsl.h"

const QString executableName = QStringLiteral("zentrel");
const QString updaterExecutable = QStringLiteral("updater");

namespace {

// The search list of searchConfigFile, in order, built from the current folder.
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

}  // namespace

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

QSettings& userSettings()
{
    static QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "TORVEX", "zentrel");
    return settings;
}

QSettings& machineSettings()
{
    static QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, "TORVEX", "zentrel");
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
