#include "viewer/CLectorn.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

#include <cstdio>

CLectorn::CLectorn()
{
    const QString ini = QCoreApplication::applicationDirPath() + "/../etc/zentrel.ini";
    QSettings settings(ini, QSettings::IniFormat);
    pdftool = settings.value("lectorn/pdftool").toString();
    pdfinfo = settings.value("lectorn/pdfinfo").toString();
}

bool CLectorn::HasPdfTools()
{
    return toolsPresent(pdftool, pdfinfo);
}

bool CLectorn::toolsPresent(const QString& pdftool, const QString& pdfinfo)
{
    bool ok = true;
    const struct {
        const QString& path;
        const char* name;
    } tools[] = {{pdftool, "pdftool"}, {pdfinfo, "pdfinfo"}};
    for (const auto& tool : tools) {
        if (tool.path.isEmpty()) {
            std::fprintf(stderr, "Lectorn : no %s\n", tool.name);
            ok = false;
        } else if (!QFileInfo(tool.path).isFile()) {
            std::fprintf(stderr, "Lectorn : %s (%s) missing or not enough privileges\r\n", tool.name,
                         qPrintable(tool.path));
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
