#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "PictureWorker.h"
#include "records/SignatureEntry.h"
#include "viewer/CLectornApp.h"

// What the viewer's tests share: PDFs made by python3, the viewer's settings pointed at the
// real poppler tools (or at stand-ins), and a viewer thread beside the GUI thread.
namespace ViewerTest {

inline QString sourceDir()
{
    return QStringLiteral(ZENTREL_SOURCE_DIR);
}

inline QString testRoot()
{
    return qEnvironmentVariable("ZENTREL_TEST_ROOT");
}

// A signature field of a request.
inline SignatureEntry field(const std::string& id, int page, int status)
{
    SignatureEntry entry;
    entry.id = id;
    entry.page = page;
    entry.status = status;
    return entry;
}

// A PDF of pages A4 pages, as Base64 text.
inline std::string base64Pdf(int pages)
{
    const QString file = testRoot() + QStringLiteral("/made-%1.pdf").arg(pages);
    QProcess::execute(QStringLiteral("python3"),
                      {sourceDir() + "/tests/fixtures/viewer/make_pdf.py", "pdf", QString::number(pages), file});
    QFile pdf(file);
    pdf.open(QIODevice::ReadOnly);
    return pdf.readAll().toBase64().toStdString();
}

// Sets the viewer's settings: the real tools unless given, and further keys of group lectorn
// (a key naming its group, "group/key", as it is).
inline void configure(const QString& pdftool = QString(), const QString& pdfinfo = QString(),
                      const QList<QPair<QString, QString>>& more = {})
{
    const QString ini = testRoot() + QStringLiteral("/lectorn.ini");
    QFile::remove(ini);
    {
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue("lectorn/pdftool", pdftool.isNull() ? sourceDir() + "/tools/pdftool" : pdftool);
        settings.setValue("lectorn/pdfinfo", pdfinfo.isNull() ? QStringLiteral("/usr/bin/pdfinfo") : pdfinfo);
        for (const auto& entry : more)
            settings.setValue(entry.first.contains('/') ? entry.first : "lectorn/" + entry.first, entry.second);
    }
    const QSettings settings(ini, QSettings::IniFormat);
    CLectornApp::instance().configure(settings, testRoot());
}

// A shell script stand-in for a tool, written into the test's folder.
inline QString script(const QString& name, const QByteArray& body)
{
    const QString path = testRoot() + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// Runs work on a thread of its own (the viewer thread) while this thread serves the GUI.
inline void onViewerThread(const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    std::thread viewer([&] {
        work();
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    viewer.join();
}

}  // namespace ViewerTest
