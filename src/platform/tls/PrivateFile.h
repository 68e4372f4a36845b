#pragma once

#include <QByteArray>
#include <QString>

// Files that hold secrets (private keys): created so that only the owner can ever read
// them, also while they are being written.
namespace Platform {
namespace Tls {

// Writes data to path with mode 0600, replacing an existing file (whose mode is set to
// 0600 before anything is written). False with an error text when the file cannot be
// created or written completely.
bool writePrivateFile(const QString& path, const QByteArray& data, QString* error = nullptr);

}  // namespace Tls
}  // namespace Platform
