#pragma once

#include <QByteArray>
#include <QString>

#include "TestEnv.h"

namespace TestEnv {

// GET path from a zentrel started by the test, with curl: over TLS once it has made its
// localhost certificate (not verified here), else plain HTTP. The reply body, or empty.
inline QByteArray serviceGet(quint16 port, const QString& path)
{
    for (const char* scheme : {"https", "http"}) {
        QByteArray out;
        run("curl", {"-sSk", "--max-time", "10", QString("%1://127.0.0.1:%2%3").arg(scheme).arg(port).arg(path)}, &out);
        if (!out.isEmpty())
            return out;
    }
    return QByteArray();
}

}  // namespace TestEnv
