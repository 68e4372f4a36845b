#include "platform/tls/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace Platform {
namespace Tls {

bool writePrivateFile(const QString& path, const QByteArray& data, QString* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = QStringLiteral("%1 %2: %3")
                         .arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW: a planted symbolic link must not redirect the key elsewhere.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail("cannot create");
    // An existing file keeps its mode on open: narrow it before the secret goes in.
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return fail("cannot prepare");
    }
    const char* p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return fail("cannot write");
        }
        p += n;
        left -= n;
    }
    if (::close(fd) != 0)
        return fail("cannot close");
    return true;
}

}  // namespace Tls
}  // namespace Platform
