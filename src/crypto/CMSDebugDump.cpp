/*
 * Writes debug copies of data into files of one folder below the application's data location.
 * reset, append and write differ only in the open mode and data they pass to store, which gets its
 * path from pathOf.
 */
#include "crypto/CMSDebugDump.h"

#include <QDir>
#include <QFile>
#include <memory>

#include "base/Settings.h"
#include "base/SettingsRegistry.h"

namespace CMSDebugDump {

namespace {
QString pathOf(const char* fileName)
{
    const QString folder = writableDataLocation() + "/debug";
    if (!QDir().mkpath(folder))
        return {};
    // Set on every call, so a folder that already existed with wider permissions is narrowed too.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder + "/" + QString::fromLatin1(fileName);
}

void store(const char* fileName, const unsigned char* data, std::size_t length, QIODevice::OpenMode mode)
{
    const QString path = pathOf(fileName);
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(mode))
        return;
    // Opening creates the file, so its permissions can be set only now, and they are set before
    // any data is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (length > 0)
        file.write(reinterpret_cast<const char*>(data), qint64(length));
}
}  // namespace

bool enabled()
{
    return Setting::read(Setting::cmsDebugDump);
}

void reset(const char* fileName)
{
    store(fileName, nullptr, 0, QIODevice::WriteOnly | QIODevice::Truncate);
}

void append(const char* fileName, const unsigned char* data, std::size_t length)
{
    store(fileName, data, length, QIODevice::WriteOnly | QIODevice::Append);
}

void write(const char* fileName, const unsigned char* data, std::size_t length)
{
    store(fileName, data, length, QIODevice::WriteOnly | QIODevice::Truncate);
}

}  // namespace CMSDebugDump
