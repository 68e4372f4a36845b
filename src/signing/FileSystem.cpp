/*
 * Wraps the C library, std::filesystem and Qt for file work on UTF-8 paths. Paths pass through
 * checked before they reach the system, so malformed text throws instead of naming some other
 * file. Reading goes through openFile, which fileSize shares, while copyFile first sends its
 * destination through resolveLocalPath to turn URLs and bare names into local paths. Most other
 * failures come back as false, -1, null or an empty result.
 */
#include "signing/FileSystem.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/StringTools.h"
#include "base/TextConversions.h"
#include "platform/files/RegularFile.h"
#include "signing/InputForms.h"

namespace fs = std::filesystem;

namespace {

// Every path is checked for valid UTF-8 before use (throws the UTF-8 exceptions).
const std::string& checked(const std::string& path)
{
    // The converted text is thrown away; the call is made for the exception it raises on malformed
    // UTF-8. Returning the same reference lets the check sit inside another call's arguments.
    toWide(path);
    return path;
}

QString qtPath(const std::string& path)
{
    return QString::fromUtf8(path.data(), int(path.size()));
}

std::string documentsFolder()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty())
        return {};
    QDir().mkpath(docs);
    return docs.toStdString();
}

}  // namespace

std::FILE* openFile(const std::string& path, const std::string& mode)
{
    // Just these two modes take the regular-file route; "r+" goes to fopen below. Either way the
    // caller owns the stream and must close it.
    if (mode == "r" || mode == "rb") {
        // The path comes from a request: only a regular file is read.
        return Platform::Files::RegularFile(checked(path)).releaseAsStream();
    }
    // "e": the descriptor is not inherited by programs the service starts.
    return std::fopen(checked(path).c_str(), (mode + "e").c_str());
}

Platform::Files::AtomicFile openOutputFile(const std::string& path)
{
    return Platform::Files::AtomicFile(checked(path));
}

bool fileExists(const std::string& path)
{
    // The error_code overload makes a failed lookup, such as a folder that may not be searched,
    // answer false instead of throwing.
    std::error_code ec;
    return fs::exists(fs::path(checked(path)), ec);
}

bool isDirectory(const std::string& path)
{
    std::error_code ec;
    return fs::is_directory(fs::path(checked(path)), ec);
}

std::int32_t fileSize(const std::string& path)
{
    std::FILE* f = openFile(path, "rb");
    if (!f)
        return -1;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return static_cast<std::int32_t>(size);
}

std::int64_t fileModificationTime(const std::string& path)
{
    const QFileInfo info(qtPath(checked(path)));
    if (!info.exists())
        return -1;
    const QDateTime modified = info.lastModified();
    return modified.isValid() ? modified.toSecsSinceEpoch() : -1;
}

std::vector<std::string> listFiles(const std::string& folder, bool fullPaths)
{
    // The order matters: blanks go first, then a zero character, then a slash, so "docs/" followed
    // by a zero character still becomes "docs".
    std::string name = trim(folder, " \t");
    if (!name.empty() && name.back() == '\0')
        name.pop_back();
    if (!name.empty() && name.back() == '/')
        name.pop_back();
    std::vector<std::string> files;
    // "/" has been stripped to empty text by now, so empty stands for the root here. With
    // fullPaths the empty name plus "/" then gives "/a.txt" and not "//a.txt".
    const QDir dir(qtPath(checked(name.empty() ? std::string("/") : name)));
    if (!dir.exists())
        return files;
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& entry : entries) {
        const std::string utf8 = entry.toStdString();
        files.push_back(fullPaths ? name + "/" + utf8 : utf8);
    }
    return files;
}

bool makeDirectories(const std::string& path)
{
    std::error_code ec;
    const fs::path p(checked(path));
    // False without an error means that the folder was there already, which the next check relies
    // on.
    if (fs::create_directory(p, ec))
        return true;
    if (!ec)  // the name exists already
        return fileExists(path);
    // A parent is missing: make it, then try again. For "/a/b/c" with only "/a" present, the
    // recursion makes "/a/b" first. Each level drops one name, so it ends at the latest when no
    // parent other than the root is left.
    if (ec == std::errc::no_such_file_or_directory) {
        const std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || slash == 0)
            return false;
        if (!makeDirectories(path.substr(0, slash)))
            return false;
        ec.clear();
        // The retry can find the name already in place: for "a/b/" the parent step has just made
        // "a/b". That counts as success too.
        return fs::create_directory(p, ec) || (!ec && fileExists(path));
    }
    if (ec == std::errc::file_exists)
        return fileExists(path);
    return false;
}

bool copyFile(const std::string& source, const std::string& destination)
{
    // Resolved in a copy because resolveLocalPath changes its argument. A network URL comes back
    // empty, and nothing is copied.
    std::string target = destination;
    resolveLocalPath(target);
    if (target.empty())
        return false;
    return Platform::Files::copyWholeFile(checked(source), target);
}

void resolveLocalPath(std::string& path)
{
    if (isUrl(path)) {
        path.clear();
        return;
    }
    if (startsWithNoCase(path, "file://")) {
        // The rest is the local path; "file:///home/a.pdf" keeps its leading "/".
        std::string local;
        const std::string rest = path.substr(7);
        // One pass, so decoded bytes are not decoded again: "%2541" becomes "%41". "a%20b%zz"
        // becomes "a bzz".
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] != '%') {
                local += rest[i];
                continue;
            }
            // A "%" with two hexadecimal digits is the byte they name; any other "%" is
            // dropped and the characters after it are kept.
            if (i + 2 < rest.size()) {
                const int high = hexDigitValue(rest[i + 1]);
                const int low = hexDigitValue(rest[i + 2]);
                if (high >= 0 && low >= 0) {
                    // The first digit is the upper half of the byte: "%2F" gives 2 << 4 | 15 = 47,
                    // a "/".
                    local += static_cast<char>(high << 4 | low);
                    i += 2;
                }
            }
        }
        path = local;
    }
    // Checked after decoding, since escapes such as "%FF" can bring in bytes that are not UTF-8.
    try {
        toWide(path);
    } catch (const std::exception&) {
        throw std::range_error("bad conversion");
    }
    const std::size_t separator = path.find_last_of("/\\");
    // A name directly under the root is treated like a bare one: "/a.pdf" ends up as "a.pdf" in
    // the Documents folder. If that folder is unknown, the path stays as it is.
    if (separator == std::string::npos || separator == 0) {
        const std::string docs = documentsFolder();
        if (!docs.empty())
            path = docs + "/" + fileNameOf(path);
    }
}

std::u16string appDataFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return {};
    // QString counts UTF-16 units, so the limit of 260 is in those units, not in UTF-8 bytes.
    if (folder.size() > 260)
        return {};
    return folder.toStdU16String();
}

std::string fileExtension(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string fileNameOf(const std::string& path)
{
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}
