#include "viewer/CLectorn.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <cstdio>

#include "base/LogFormat.h"

CLectorn::CLectorn()
{
    const QString ini = QCoreApplication::applicationDirPath() + "/../etc/zentrel.ini";
    QSettings settings(ini, QSettings::IniFormat);
    pdftool = settings.value("lectorn/pdftool").toString();
    pdfinfo = settings.value("lectorn/pdfinfo").toString();
}

bool CLectorn::HasPdfTools()
{
    QByteArray complaints;
    const bool ok = toolsPresent(pdftool, pdfinfo, complaints);
    std::lock_guard<std::mutex> guard(reportLock);
    // Asked for every few seconds: a missing tool is logged when the finding changes only.
    if (complaints != reported) {
        for (const QByteArray& line : complaints.split('\n')) {
            const QByteArray text = line.trimmed();
            if (!text.isEmpty())
                logFormat(QtWarningMsg, "%s", text.constData());
        }
        reported = complaints;
    }
    return ok;
}

bool CLectorn::toolsPresent(const QString& pdftool, const QString& pdfinfo, QByteArray& complaints)
{
    bool ok = true;
    const struct {
        const QString& path;
        const char* name;
    } tools[] = {{pdftool, "pdftool"}, {pdfinfo, "pdfinfo"}};
    for (const auto& tool : tools) {
        if (tool.path.isEmpty()) {
            complaints += QByteArray("Lectorn : no ") + tool.name + "\n";
            ok = false;
        } else if (!QFileInfo(tool.path).isFile()) {
            complaints += QByteArray("Lectorn : ") + tool.name + " (" + tool.path.toLocal8Bit() +
                          ") missing or not enough privileges\r\n";
            ok = false;
        }
    }
    return ok;
}

ILectornInterface* GetLectorn()
{
    static CLectorn viewer;
    return &viewer;
}
