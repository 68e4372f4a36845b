#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <string>

#include "capture/unzipper.h"

class PrintPluginInterface;
class QJsonObject;
struct CaptureResult;

// The print requests "/printPDF" and "/printPDFTo": a PDF, or a zip archive of PDFs, sent as
// Base64 text is stored in a private temporary folder (PrintTemporaryFolder, removed with
// everything in it on every path), an archive's PDF entries are unpacked there (unzipper), and
// each file is handed to the print plug-ins in their load order; the first that prints it wins.
// Printing happens on this side of a remote session whatever the split mode.
//
// The reply's "error" is 1 when the last file printed, -7 otherwise. "errorMessage" gathers
// the texts of every plug-in that failed, one per line, also beside a later success.
//
// A print of many files takes a while: when the program quits, the unpacking and the loop over
// the files and the plug-ins end at the next entry, chunk, file or plug-in, with -7 and a
// message that says so, and the folder goes. A plug-in's print of one file runs to its end.
class PrintRequest {
public:
    // The program's print plug-ins, in the order they were loaded; handed over once at
    // start-up, before the listener starts. Not owned; they live as long as the process.
    // While none are set every print answers "No working printing plugins.".
    static void setPrintingPlugins(const QList<PrintPluginInterface*>& plugins);
    static QList<PrintPluginInterface*> printingPlugins();

    // True once the program quits (any thread); an empty one never stops the print.
    using StopCheck = std::function<bool()>;

    explicit PrintRequest(QList<PrintPluginInterface*> plugins = printingPlugins(),
                          unzipper::Limits limits = unzipper::Limits::fromSettings(), StopCheck stopped = {});

    // Prints what the request's JSON object asks for; sets result's error and errorMessage.
    void run(const QJsonObject& body, CaptureResult& result) const;

    // Prints file on the default printer (each plug-in's printFile), or on printerName
    // (printFileTo). Sets result's error to 1 or -7 and appends failed plug-ins' texts to its
    // errorMessage, never clearing it. True when a plug-in printed the file.
    bool printPdf(const QString& file, CaptureResult& result) const;
    bool printPdf(const QString& file, const QString& printerName, CaptureResult& result) const;

    // The name a document is stored under: the last path component of the name the request
    // gives ('/' and '\' both separate), "document.pdf" for an empty one, "." or "..".
    static QString documentFileName(const std::u16string& requested);

private:
    // How one file's hand-over to the plug-ins ended.
    enum class Attempt { Printed, Failed, Stopped };

    template <typename Print>
    Attempt printWith(const QString& file, CaptureResult& result, Print print) const;
    // To the default printer when printerName is empty.
    Attempt printOne(const QString& file, const QString& printerName, CaptureResult& result) const;
    bool stopAsked() const { return stopped && stopped(); }

    QList<PrintPluginInterface*> plugins;
    unzipper::Limits limits;
    StopCheck stopped;
};
