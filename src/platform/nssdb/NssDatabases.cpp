/*
 * Builds the paths of browser certificate stores below the user's home folder and looks on disk
 * only for the Chromium one.
 */
#include "platform/nssdb/NssDatabases.h"

#include <QDir>
#include <QFileInfo>

namespace {

std::string home()
{
    const QByteArray utf8 = QDir::homePath().toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

}  // namespace

namespace Platform {
namespace NssDatabases {

std::string joinPath(const std::string& folder, const std::string& relative)
{
    // Without this case, an empty folder would turn the relative path into one that starts at the
    // root.
    if (folder.empty())
        return relative;
    if (folder.back() == '/')
        return folder + relative;
    return folder + "/" + relative;
}

std::string firefoxProfileRoot()
{
    return joinPath(home(), ".mozilla/firefox");
}

std::string snapFirefoxProfileRoot()
{
    return joinPath(home(), "snap/firefox/common/.mozilla/firefox");
}

std::string chromiumDatabase()
{
    const std::string folder = joinPath(home(), ".pki/nssdb");
    // The file is only tested for existence, not opened; a folder without it gives an empty
    // string.
    if (!QFileInfo(QString::fromStdString(joinPath(folder, "cert9.db"))).isFile())
        return {};
    return folder;
}

}  // namespace NssDatabases
}  // namespace Platform
