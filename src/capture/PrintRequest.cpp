/*
 * Turns a print request into files on disk and offers each file to the print plug-ins. run() goes
 * through parsing, Base64 decoding, storing and, for an archive, unpacking; a failure in any of
 * these steps ends the request before anything is printed. Each file then goes through printOne()
 * to printWith(), which sets the error code and gathers the plug-ins' texts in the shared result.
 * The stop check is asked before the folder is made, handed to the unpacking and asked again
 * before each plug-in.
 */
#include "capture/PrintRequest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <algorithm>

#include "base/InstalledRecord.h"
#include "base/LogFormat.h"
#include "capture/CaptureRequestReader.h"
#include "capture/PrintTemporaryFolder.h"
#include "printplugin/PrintPluginInterface.h"
#include "records/CaptureResult.h"
#include "records/PrintPdfConfiguration.h"

namespace {

using PluginList = QList<PrintPluginInterface*>;

// Messages for fail(). Those that say nothing was printed are true only because run() uses them
// before its loop over the files; from there on stop() reports the count instead.
const char* const noPlugins = "No working printing plugins.";
const char* const unreadableRequest = "Can't parse input parameters";
const char* const emptyDocument = "The document to print is empty.";
const char* const noFolder = "Could not create a temporary folder for printing.";
const char* const notWritten = "Could not write the document to print.";
const char* const noPdfInArchive = "The zip archive holds no PDF file to print.";
const char* const unreadableArchive = "The zip archive could not be read; nothing was printed.";
const char* const archiveTooLarge = "The zip archive is larger than allowed for printing; nothing was printed.";
const char* const stoppedBeforePrinting = "Printing was stopped because the program is quitting; nothing was printed.";

const QString fallbackName = QStringLiteral("document.pdf");

// Replaces the message gathered so far, whereas stop() appends to it, so a call after some files
// were handed over would lose the plug-ins' texts.
void fail(CaptureResult& result, const char* message)
{
    result.error = errorValue(CaptureErrorCode::PrintingFailed);
    result.errorMessage = message;
    logFormat(QtWarningMsg, "PrintRequest: %s", message);
}

// The print was stopped after printed of count files: the plug-ins' texts so far stay before
// the line that says so.
void stop(CaptureResult& result, int printed, int count)
{
    result.error = errorValue(CaptureErrorCode::PrintingFailed);
    const std::string line = QStringLiteral(
                                 "Printing was stopped because the program is quitting; %1 of %2 documents "
                                 "were printed.")
                                 .arg(printed)
                                 .arg(count)
                                 .toStdString();
    result.errorMessage += line;
    logFormat(QtWarningMsg, "PrintRequest: %s", line.c_str());
}

}  // namespace

void PrintRequest::setPrintingPlugins(const QList<PrintPluginInterface*>& plugins)
{
    InstalledRecord<PluginList>::install(plugins);
}

// The default argument of the constructor: a request keeps the list as it was when the request was
// constructed.
QList<PrintPluginInterface*> PrintRequest::printingPlugins()
{
    return InstalledRecord<PluginList>::installed();
}

PrintRequest::PrintRequest(QList<PrintPluginInterface*> plugins, unzipper::Limits limits, StopCheck stopped)
    : plugins(std::move(plugins)), limits(limits), stopped(std::move(stopped))
{
}

QString PrintRequest::documentFileName(const std::u16string& requested)
{
    QString name = QString::fromStdU16String(requested);
    // Cuts after whichever separator comes last: "a/b\c.pdf" has them at 1 and 3, so the name
    // starts at 4 and is "c.pdf". Without a separator both searches give -1 and the whole name
    // stays. A name that ends in a separator becomes empty and gets the fallback.
    name = name.mid(std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return fallbackName;
    return name;
}

void PrintRequest::run(const QJsonObject& body, CaptureResult& result) const
{
    // The message gathers this request's plug-in texts only.
    result.errorMessage.clear();
    PrintPdfConfiguration request;
    // Only a return of 1 counts as parsed; fail() then sets both error and message, whatever the
    // reader put there.
    if (CaptureRequestReader::parsePrintPdfConfiguration(body, request, result) != 1) {
        fail(result, unreadableRequest);
        return;
    }

    const QByteArray content = QByteArray::fromBase64(QByteArray::fromStdString(request.pdfDocument));
    if (content.isEmpty()) {
        fail(result, emptyDocument);
        return;
    }

    // The temporary path is empty when the folder it names does not exist; the folder would
    // then be made at the root of the file system.
    const QString temporaryPath = QDir::tempPath();
    if (temporaryPath.isEmpty()) {
        fail(result, noFolder);
        return;
    }
    // Asked before the folder exists, so a stop here leaves nothing on disk to remove.
    if (stopAsked()) {
        fail(result, stoppedBeforePrinting);
        return;
    }
    // Removed with everything in it when this function returns, whichever way.
    const PrintTemporaryFolder folder(temporaryPath);
    const QDir root(folder.path());
    // The document and the unpacked files in folders of their own, so that no name the
    // request gives can meet an unpacked file's name.
    if (!folder.isValid() || !root.mkdir(QStringLiteral("document")) || !root.mkdir(QStringLiteral("unpacked"))) {
        fail(result, noFolder);
        return;
    }

    QFile document(root.filePath(QStringLiteral("document/") + documentFileName(request.pdfDocumentName)));
    // NewOnly refuses a file that already exists. A short write counts as a failure, and the flush
    // brings out errors of buffered data here, while they can still be reported, rather than at
    // close().
    if (!document.open(QIODevice::WriteOnly | QIODevice::NewOnly) || document.write(content) != content.size() ||
        !document.flush()) {
        // Logged before close() and remove(), which can reset the file's error string.
        logFormat(QtWarningMsg, "PrintRequest: %s: %s", escapeForLog(document.fileName()).toUtf8().constData(),
                  document.errorString().toUtf8().constData());
        document.close();
        document.remove();
        fail(result, notWritten);
        return;
    }
    // Closed before the unpacking and the plug-ins, which get the file by its path.
    document.close();

    QStringList files;
    // Any other file type is handed to the plug-ins as a single document, without a look at its
    // content.
    if (request.fileType == "zip") {
        const unzipper::Extraction unpacked = unzipper::extract(
            document.fileName(), root.filePath(QStringLiteral("unpacked")), {QStringLiteral("pdf")}, limits, stopped);
        // No file has reached a plug-in yet, so the fixed message fits and stop() with its count
        // is not needed.
        if (unpacked.outcome == unzipper::Outcome::Stopped) {
            fail(result, stoppedBeforePrinting);
            return;
        }
        // A damaged or oversized archive prints nothing rather than some of its documents.
        if (unpacked.outcome == unzipper::Outcome::OverLimit) {
            fail(result, archiveTooLarge);
            return;
        }
        if (unpacked.outcome == unzipper::Outcome::Failed) {
            fail(result, unreadableArchive);
            return;
        }
        // The archive was readable but gave no file for the "pdf" filter; without this check the
        // loop below would not run and no error would be set here.
        if (unpacked.files.isEmpty()) {
            fail(result, noPdfInArchive);
            return;
        }
        files = unpacked.files;
    } else {
        files.append(QFileInfo(document).absoluteFilePath());
    }

    const QString printer = QString::fromStdString(request.printerName);
    // Counts successes for stop() only. The error code is overwritten for each file: if the second
    // of three fails and the third prints, the result is a success that still carries the second
    // file's texts.
    int printed = 0;
    for (const QString& file : qAsConst(files)) {
        // Asked before each plug-in, the first included: between files too.
        const Attempt attempt = printOne(file, printer, result);
        // Only a stop ends the loop; a file that failed is passed over and the next one is tried.
        // With two of five files printed, a stop before the third reports "2 of 5".
        if (attempt == Attempt::Stopped) {
            stop(result, printed, files.size());
            return;
        }
        if (attempt == Attempt::Printed)
            ++printed;
    }
}

PrintRequest::Attempt PrintRequest::printOne(const QString& file, const QString& printerName,
                                             CaptureResult& result) const
{
    if (printerName.isEmpty()) {
        return printWith(file, result, [&file](PrintPluginInterface* plugin, QStringList* errors) {
            return plugin->printFile(file, errors);
        });
    }
    return printWith(file, result, [&file, &printerName](PrintPluginInterface* plugin, QStringList* errors) {
        return plugin->printFileTo(file, printerName, errors);
    });
}

bool PrintRequest::printPdf(const QString& file, CaptureResult& result) const
{
    // A stop and a failure both come back as false; the caller can't tell them apart from the
    // return value.
    return printOne(file, QString(), result) == Attempt::Printed;
}

bool PrintRequest::printPdf(const QString& file, const QString& printerName, CaptureResult& result) const
{
    // Goes to printWith() directly rather than through printOne(), so an empty printer name still
    // leads to printFileTo() and not to the default printer's call.
    return printWith(file, result, [&file, &printerName](PrintPluginInterface* plugin, QStringList* errors) {
               return plugin->printFileTo(file, printerName, errors);
           }) == Attempt::Printed;
}

// The one place where plug-ins are tried. The callable hides which of the two plug-in calls is
// made; it gets the plug-in and a list for its error texts, and returns true when the file was
// printed.
template <typename Print>
PrintRequest::Attempt PrintRequest::printWith(const QString& file, CaptureResult& result, Print print) const
{
    if (plugins.isEmpty()) {
        fail(result, noPlugins);
        return Attempt::Failed;
    }
    for (PrintPluginInterface* plugin : plugins) {
        // No further plug-in is asked once the program quits.
        if (stopAsked()) {
            // Sets the code but no message: run() adds that through stop(), since only it knows
            // how many files were printed.
            result.error = errorValue(CaptureErrorCode::PrintingFailed);
            return Attempt::Stopped;
        }
        // A fresh list for each plug-in, so that no text is added twice; the texts of a plug-in
        // that succeeds are dropped.
        QStringList errors;
        if (print(plugin, &errors)) {
            result.error = errorValue(CaptureErrorCode::Success);
            return Attempt::Printed;
        }
        result.error = errorValue(CaptureErrorCode::PrintingFailed);
        for (const QString& error : qAsConst(errors)) {
            // The line break after each text lets the line that stop() may append start on its
            // own.
            result.errorMessage += error.toStdString() + '\n';
            logFormat(QtWarningMsg, "%s", escapeForLog(error).toUtf8().constData());
        }
    }
    logFormat(QtWarningMsg, "PrintRequest: no plug-in printed %s", escapeForLog(file).toUtf8().constData());
    return Attempt::Failed;
}
