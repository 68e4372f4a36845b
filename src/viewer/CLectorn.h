#pragma once

#include <QByteArray>
#include <QString>
#include <mutex>

#include "viewer/ILectornInterface.h"

// The document viewer object. Its tool paths come from group "lectorn" of the INI file
// "../etc/zentrel.ini" beside the program, read once.
class CLectorn : public ILectornInterface {
public:
    CLectorn();
    // The tool check; its complaints go to standard error when they differ from those of
    // the previous check (so a caller that asks again and again does not fill the log).
    bool HasPdfTools() override;

    // The check itself, for given tool paths: true when both are named and exist. The
    // complaints, one line each, are appended to complaints.
    static bool toolsPresent(const QString& pdftool, const QString& pdfinfo, QByteArray& complaints);

private:
    QString pdftool;
    QString pdfinfo;
    std::mutex reportLock;
    QByteArray reported;  // the complaints last written
};
