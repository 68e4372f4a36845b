#pragma once

#include <QByteArray>

// Request data (request lines, paths, header and cookie texts) comes from the network;
// before it goes into a log record its line breaks and other control bytes are written
// as escapes, so a client cannot forge log lines.
namespace HttpLog {

QByteArray safe(const QByteArray& text);

}  // namespace HttpLog
