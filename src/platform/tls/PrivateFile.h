#pragma once

#include <QByteArray>
#include <QString>

// Files that hold secrets (private keys): created so that only the owner can ever read
// them, also while they are being written.
namespace Platform {
namespace Tls {

// Writes data to path with mode 0600 (also where an earlier file of the name was readable by
// others). The bytes go to a file beside path that takes its name only once complete and on
// disk, so a full disk or a kill half-way leaves the earlier file whole. A symbolic link at
// path is refused. False with an error text when the file cannot be written and put in place.
bool writePrivateFile(const QString& path, const QByteArray& data, QString* error = nullptr);

}  // namespace Tls
}  // namespace Platform
