#pragma once

#include "viewer/ILectornInterface.h"

#include <QString>

// The document viewer object. Its tool paths come from group "lectorn" of the INI file
// "../etc/zentrel.ini" beside the program, read once.
class CLectorn : public ILectornInterface {
public:
    CLectorn();
    bool HasPdfTools() override;

    // The check itself, for given tool paths; complaints go to standard error.
    static bool toolsPresent(const QString& pdftool, const QString& pdfinfo);

private:
    QString pdftool;
    QString pdfinfo;
};
