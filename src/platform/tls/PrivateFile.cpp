/*
 * Passes the write on to writeWholeFile with private access, translating Qt's path and error types
 * on the way.
 */
#include "platform/tls/PrivateFile.h"

#include <QFile>
#include <string>

#include "platform/files/AtomicFile.h"

namespace Platform {
namespace Tls {

bool writePrivateFile(const QString& path, const QByteArray& data, QString* error)
{
    std::string reason;
    const QByteArray native = QFile::encodeName(path);
    const bool written = Platform::Files::writeWholeFile(native.toStdString(), data.constData(), size_t(data.size()),
                                                         &reason, Platform::Files::Access::Private);
    // A caller's error text is touched only on failure, so on success it keeps what it held.
    if (!written && error)
        *error = QString::fromLocal8Bit(reason.c_str());
    return written;
}

}  // namespace Tls
}  // namespace Platform
