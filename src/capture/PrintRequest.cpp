#include "capture/PrintRequest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>

#include "base/InstalledRecord.h"
#include "base/LogFormat.h"
#include "capture/CaptureRequestReader.h"
#include "printplugin/PrintPluginInterface.h"
#include "records/CaptureResult.h"
#include "records/PrintPdfConfiguration.h"

namespace {

using PluginList = QList<PrintPluginInterface*>;

const char* const noPlugins = "No working printing plugins.";
const char* const unreadableRequest = "Can't parse input parameters";
const char* const emptyDocument = "The document to print is empty.";
const char* const noFolder = "Could not create a temporary folder for printing.";
const char* const notWritten = "Could not write the document to print.";
const char* const noPdfInArchive = "The zip archive holds no PDF file to print.";
const char* const unreadableArchive = "The zip archive could not be read; nothing was printed.";
const char* const archiveTooLarge = "The zip archive is larger than allowed for printing; nothing was printed.";

const QString fallbackName = QStringLiteral("document.pdf");

void fail(CaptureResult& result, const char* message)
{
    result.error = errorValue(CaptureErrorCode::PrintingFailed);
    result.errorMessage = message;
    logFormat(QtWarningMsg, "PrintRequest: %s", message);
}

}  // namespace

void PrintRequest::setPrintingPlugins(const QList<PrintPluginInterface*>& plugins)
{
    InstalledRecord<PluginList>::install(plugins);
}

QList<PrintPluginInterface*> PrintRequest::printingPlugins()
{
    return InstalledRecord<PluginList>::installed();
}

PrintRequest::PrintRequest(QList<PrintPluginInterface*> plugins, unzipper::Limits limits)
    : plugins(std::move(plugins)), limits(limits)
{
}

QString PrintRequest::documentFileName(const std::u16string& requested)
{
    QString name = QString::fromStdU16String(requested);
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
    // Removed with everything in it when this function returns, whichever way.
    QTemporaryDir folder(temporaryPath + QStringLiteral("/zentrel-print-XXXXXX"));
    const QDir root(folder.path());
    // The document and the unpacked files in folders of their own, so that no name the
    // request gives can meet an unpacked file's name.
    if (!folder.isValid() || !root.mkdir(QStringLiteral("document")) || !root.mkdir(QStringLiteral("unpacked"))) {
        fail(result, noFolder);
        return;
    }

    QFile document(root.filePath(QStringLiteral("document/") + documentFileName(request.pdfDocumentName)));
    if (!document.open(QIODevice::WriteOnly | QIODevice::NewOnly) || document.write(content) != content.size() ||
        !document.flush()) {
        logFormat(QtWarningMsg, "PrintRequest: %s: %s", escapeForLog(document.fileName()).toUtf8().constData(),
                  document.errorString().toUtf8().constData());
        document.close();
        document.remove();
        fail(result, notWritten);
        return;
    }
    document.close();

    QStringList files;
    if (request.fileType == "zip") {
        const unzipper::Extraction unpacked = unzipper::extract(
            document.fileName(), root.filePath(QStringLiteral("unpacked")), {QStringLiteral("pdf")}, limits);
        // A damaged or oversized archive prints nothing rather than some of its documents.
        if (unpacked.outcome == unzipper::Outcome::OverLimit) {
            fail(result, archiveTooLarge);
            return;
        }
        if (unpacked.outcome == unzipper::Outcome::Failed) {
            fail(result, unreadableArchive);
            return;
        }
        if (unpacked.files.isEmpty()) {
            fail(result, noPdfInArchive);
            return;
        }
        files = unpacked.files;
    } else {
        files.append(QFileInfo(document).absoluteFilePath());
    }

    const QString printer = QString::fromStdString(request.printerName);
    for (const QString& file : qAsConst(files)) {
        if (printer.isEmpty())
            printPdf(file, result);
        else
            printPdf(file, printer, result);
    }
}

bool PrintRequest::printPdf(const QString& file, CaptureResult& result) const
{
    return printWith(file, result, [&file](PrintPluginInterface* plugin, QStringList* errors) {
        return plugin->printFile(file, errors);
    });
}

bool PrintRequest::printPdf(const QString& file, const QString& printerName, CaptureResult& result) const
{
    return printWith(file, result, [&file, &printerName](PrintPluginInterface* plugin, QStringList* errors) {
        return plugin->printFileTo(file, printerName, errors);
    });
}

template <typename Print>
bool PrintRequest::printWith(const QString& file, CaptureResult& result, Print print) const
{
    if (plugins.isEmpty()) {
        fail(result, noPlugins);
        return false;
    }
    for (PrintPluginInterface* plugin : plugins) {
        QStringList errors;
        if (print(plugin, &errors)) {
            result.error = errorValue(CaptureErrorCode::Success);
            return true;
        }
        result.error = errorValue(CaptureErrorCode::PrintingFailed);
        for (const QString& error : qAsConst(errors)) {
            result.errorMessage += error.toStdString() + '\n';
            logFormat(QtWarningMsg, "%s", escapeForLog(error).toUtf8().constData());
        }
    }
    logFormat(QtWarningMsg, "PrintRequest: no plug-in printed %s", escapeForLog(file).toUtf8().constData());
    return false;
}
