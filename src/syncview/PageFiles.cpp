/*
 * Reads and writes settings and text files that pages name by path. The four file operations first
 * pass the name to resolve, which turns it into a real path and accepts it only within
 * allowedFolders, apart from read access to the program's own ini file. An empty result means
 * refusal, and callers answer it with an empty value or by doing nothing.
 */
#include "syncview/PageFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>

#include "base/LogFormat.h"
#include "base/Settings.h"
#include "base/SettingsRegistry.h"

namespace {

bool inside(const QString& path, const QString& folder)
{
    // The added slash makes the match end at a folder boundary: /tmp/app2 is not inside /tmp/app.
    // Both arguments have to be canonical already.
    return path == folder || path.startsWith(folder.endsWith('/') ? folder : folder + '/');
}

// A text as a JSON string, quotes included.
QString jsonString(const QString& text)
{
    // The text is wrapped in a one-element array to get Qt's escaping, then the two brackets are
    // cut off.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString valueText(const QVariant& value)
{
    // QSettings reads an unquoted ini value such as a,b as a list; joining restores the single
    // text.
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(',');
    return value.toString();
}

}  // namespace

QStringList PageFiles::allowedFolders()
{
    QStringList folders;
    for (const QString& candidate :
         {writableDataLocation(), QStandardPaths::writableLocation(QStandardPaths::TempLocation)}) {
        const QString canonical = QFileInfo(candidate).canonicalFilePath();
        // A missing folder has an empty canonical path. It must stay out of the list, because
        // inside would turn it into "/" and match every absolute path.
        if (!canonical.isEmpty() && !folders.contains(canonical))
            folders << canonical;
    }
    return folders;
}

QString PageFiles::resolve(const QString& path, Access access)
{
    if (path.isEmpty())
        return QString();
    const QString found = QFileInfo(path).isRelative() ? searchConfigFile(path) : path;
    const QFileInfo file(found);
    // An existing file by its real place; a new one by its folder's.
    QString real = file.exists() ? file.canonicalFilePath() : QString();
    // For a new file the folder must already exist, as its canonical path is empty otherwise and
    // the name is refused.
    if (real.isEmpty() && !file.exists()) {
        const QString folder = file.absoluteDir().canonicalPath();
        if (!folder.isEmpty() && file.fileName() != "." && file.fileName() != "..")
            real = folder + '/' + file.fileName();
    }
    if (!real.isEmpty() && !QFileInfo(real).isDir()) {
        // This exception is for reading; a write to the ini file has to pass the folder test like
        // other paths.
        if (access == Access::Read && real == QFileInfo(Setting::iniFilePath()).canonicalFilePath())
            return real;
        for (const QString& folder : allowedFolders()) {
            if (inside(real, folder))
                return real;
        }
    }
    logFormat(QtWarningMsg, "WebApi: a page named a file outside the allowed folders: %s",
              escapeForLog(path.toUtf8()).constData());
    return QString();
}

QString PageFiles::getSetting(const QString& name, const QString& section, const QString& key)
{
    const QString file = resolve(name);
    if (file.isEmpty())
        return QString();
    QSettings settings(file, QSettings::IniFormat);
    if (!section.isEmpty())
        settings.beginGroup(section);
    return valueText(settings.value(key));
}

QString PageFiles::getSettings(const QString& name)
{
    const QString file = resolve(name);
    if (file.isEmpty())
        return QStringLiteral("{}");
    QSettings settings(file, QSettings::IniFormat);
    QStringList entries;
    // Values are written as JSON strings, numbers included, and grouped keys appear as group/key.
    for (const QString& key : settings.allKeys())
        entries << jsonString(key) + QStringLiteral(" : ") + jsonString(valueText(settings.value(key)));
    return '{' + entries.join(',') + '}';
}

QString PageFiles::loadFile(const QString& path)
{
    QFile file(resolve(path));
    // An empty name means that resolve refused the path; the caller cannot tell this from an empty
    // file.
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&file);
    in.setCodec("UTF-8");
    return in.readAll();
}

void PageFiles::saveFile(const QString& path, const QString& contents)
{
    QFile file(resolve(path, Access::Write));
    // Truncate discards the old contents on opening. A refused path or a failed open returns
    // without telling the caller.
    if (file.fileName().isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
        return;
    file.write(contents.toUtf8());
}
