/*
 * Creates temporary PDF files in a private per-user folder and keeps a process-wide list of them
 * until they are deleted. writeTempPdf fills a file made by createTempPdf, which takes names from
 * nameSource until one is free and lists the file it created. The first use of the list sweeps
 * stale files left in the folder, so that happens before this process makes its first file.
 * Failures come back as empty text, and deleteTempFiles empties the list.
 */
#include "signing/TempFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>

#include "base/LogFormat.h"
#include "base/StringTools.h"
#include "platform/process/Process.h"
#include "signing/FileSystem.h"
#include "signing/UniqueNames.h"

namespace {

// Guards the contents of the list. Building the list needs no lock, because the language runs the
// initialisation of a local static once, even with several threads.
std::mutex registryLock;

constexpr QFile::Permissions ownerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

}  // namespace

void sweepStaleTempFiles()
{
    const std::string folder = temporaryFolder();
    if (folder.empty() || !fileExists(folder))
        return;
    const std::vector<std::string> names = listFiles(folder, false);
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    for (const std::string& name : names) {
        if (!startsWithNoCase(name, "PDFI") || !endsWithNoCase(name, ".pdf"))
            continue;
        const std::string path = folder + name;
        const std::int64_t modified = fileModificationTime(path);
        // An age of exactly 600 seconds keeps the file and 601 does not. A time in the future
        // gives a negative age and keeps it too.
        if (modified >= 0 && now - modified <= staleTempFileAge)
            continue;
        if (!QFile::remove(QString::fromStdString(path)))
            logDebugFormat("Could not delete file: %s", path.c_str());
    }
}

std::string temporaryFolder()
{
    const unsigned int uid = Platform::Process::currentSessionId();
    const QString path = QDir::tempPath() + QStringLiteral("/zentrel-%1").arg(uid);
    QFileInfo info(path);
    if (!info.exists()) {
        // A failed mkdir is accepted when the folder exists by now, for instance because another
        // process has just made it; the checks below apply to it all the same.
        if (!QDir().mkdir(path) && !QFileInfo::exists(path))
            return {};
        QFile::setPermissions(path, ownerOnlyFolder);
        // QFileInfo caches what it read, so a new one is needed to see the folder just made and
        // its permissions.
        info = QFileInfo(path);
    }
    // Only a real folder of our own is used; another user's folder (or a link planted under
    // that name) would let others read or replace our documents.
    if (info.isSymLink() || !info.isDir() || info.ownerId() != uid)
        return {};
    constexpr QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    if ((info.permissions() & others) && !QFile::setPermissions(path, ownerOnlyFolder))
        return {};
    return path.toStdString() + "/";
}

std::string makeTempPdfName()
{
    const std::string folder = temporaryFolder();
    if (folder.empty())
        return {};
    return folder + "PDFI" + newUuid() + ".pdf";
}

std::vector<std::string>& tempFileRegistry()
{
    // The list is allocated and not freed, so it stays usable while static objects are destroyed
    // at exit.
    static std::vector<std::string>* registry = [] {
        sweepStaleTempFiles();
        return new std::vector<std::string>();
    }();
    return *registry;
}

void registerTempFile(const std::string& path)
{
    std::vector<std::string>& registry = tempFileRegistry();
    std::lock_guard<std::mutex> lock(registryLock);
    registry.push_back(path);
}

void deleteTempFiles()
{
    std::vector<std::string>& registry = tempFileRegistry();
    std::lock_guard<std::mutex> lock(registryLock);
    std::vector<std::string> kept;
    for (const std::string& path : registry) {
        if (path.empty())
            kept.push_back(path);
        else
            QFile::remove(QString::fromStdString(path));
    }
    // A path leaves the list even when its file could not be removed.
    registry.swap(kept);
}

std::string createTempPdf(const std::function<std::string()>& nameSource)
{
    tempFileRegistry();  // sweeps once per process before the first file is made
    // The limit ends the loop when nameSource keeps returning names that are taken.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string path = nameSource();
        if (path.empty())
            return {};
        QFile file(QString::fromStdString(path));
        // NewOnly makes the existence check and the creation one step, so a file that appears in
        // between is not opened.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            file.close();
            registerTempFile(path);
            return path;
        }
        // exists() follows links, so a dangling link looks missing; the isSymLink test counts it
        // as a taken name and the next name is tried.
        if (!QFileInfo::exists(file.fileName()) && !QFileInfo(file.fileName()).isSymLink())
            return {};  // not a name clash: the folder is unusable
    }
    return {};
}

std::string writeTempPdf(const std::vector<unsigned char>& bytes)
{
    const std::string path = createTempPdf();
    if (path.empty())
        return {};
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()) ||
        !file.flush()) {
        // The file stays listed after a failed write, so deleteTempFiles still removes it.
        logDebugFormat("Could not write temporary file %s", path.c_str());
        return {};
    }
    return path;
}
