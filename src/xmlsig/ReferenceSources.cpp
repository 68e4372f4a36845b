/*
 * Sorts the configured entries into folders and hosts once, at construction, and then tests URIs
 * against those two lists. Listed folders and the path of a file URI go through the same
 * resolution, so they can be compared as plain text. The file system is consulted only for that
 * resolution; no data is read here.
 */
#include "xmlsig/ReferenceSources.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QUrl>

#include "signing/TrustLists.h"

namespace {

// The path with "." and ".." resolved and symbolic links followed as far as it exists: a
// link inside a listed folder may lead out of it.
QString resolvedPath(const QString& path)
{
    QString existing = QDir::cleanPath(path);
    QString rest;
    // A path that does not exist has no canonical form, so missing trailing segments move to rest
    // and are put back afterwards: with only /data present, /data/a/b.xml splits into /data and
    // /a/b.xml.
    while (!existing.isEmpty() && !QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        rest = existing.mid(slash) + rest;
        existing = slash > 0 ? existing.left(slash) : QStringLiteral("/");
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return QDir::cleanPath((canonical.isEmpty() ? existing : canonical) + rest);
}

}  // namespace

ReferenceSources::ReferenceSources(std::vector<std::string> sources)
{
    for (const std::string& source : sources) {
        const QString text = QString::fromStdString(source).trimmed();
        if (text.isEmpty())
            continue;
        if (text.startsWith(QLatin1Char('/')))
            folders.push_back(resolvedPath(text).toStdString());
        else
            hosts.push_back(text.toLower().toStdString());
    }
}

ReferenceSources ReferenceSources::configured()
{
    return ReferenceSources(allowedReferenceSources());
}

bool ReferenceSources::isSameDocument(const std::string& uri)
{
    return uri.empty() || uri[0] == '#';
}

bool ReferenceSources::allows(const std::string& uri) const
{
    if (isSameDocument(uri))
        return true;
    const QUrl url(QString::fromStdString(uri), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file")) {
        if (!url.host().isEmpty() && url.host() != QLatin1String("localhost"))
            return false;
        const std::string path = resolvedPath(url.path()).toStdString();
        for (const std::string& folder : folders) {
            // The closing slash keeps a listed /data from matching /database/x; the root already
            // ends in one.
            const std::string inside = folder == "/" ? folder : folder + "/";
            if (path.compare(0, inside.size(), inside) == 0)
                return true;
        }
        return false;
    }
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("ftp"))
        return false;
    const std::string host = url.host().toLower().toStdString();
    for (const std::string& allowed : hosts)
        if (host == allowed)
            return true;
    return false;
}
