// capturetool: reads a request body from a file the way the capture service reads it and
// prints what it was read into.
//
//   capturetool parse FILE            a "/captureSignature" body
//   capturetool parse --view FILE     a "/viewAndSign" body
//   capturetool parse --print FILE    a "/printPDF" body
//
// A body that reads prints its record, one "name value" line per field; one that does not
// prints the error code and message the service would answer with. zentrel.ini is looked
// for from the current folder upwards; pictures in the body are written to the same cache
// folder as the service's. Exit status 0 when read, 1 when not, 2 for a usage error.
#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QStringList>
#include <cstdio>
#include <memory>

#include "base/Settings.h"
#include "base/Translator.h"
#include "capture/CaptureRequestReader.h"
#include "records/CaptureResult.h"
#include "records/PdfConfiguration.h"
#include "records/PrintPdfConfiguration.h"
#include "records/RecordText.h"

namespace {

enum ExitCode { Read = 0, NotRead = 1, UsageError = 2 };

// Only what the reading says goes out; the program's own notices are not asked for here.
void quietNotices(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "capturetool: %s\n", qPrintable(message));
}

int usage()
{
    std::fputs("Usage: capturetool parse [--view | --print] FILE\n", stderr);
    return UsageError;
}

}  // namespace

int main(int argc, char* argv[])
{
    qInstallMessageHandler(quietNotices);
    QCoreApplication app(argc, argv);
    // The same data folder (picture cache) as the service.
    QCoreApplication::setApplicationName("Zentrel");
    QCoreApplication::setOrganizationName("TORVEX");
    catalogPath = QStringLiteral(":/varnook.msg");

    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.value(0) != "parse" || args.size() < 2 || args.size() > 3)
        return usage();
    const QString kind = args.size() == 3 ? args[1] : QString();
    if (!kind.isEmpty() && kind != "--view" && kind != "--print")
        return usage();

    QFile file(args.last());
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "capturetool: cannot read %s: %s\n", qPrintable(args.last()),
                     qPrintable(file.errorString()));
        return UsageError;
    }

    const std::unique_ptr<QSettings> settings(openIniSettings());
    CaptureRequestReader reader(*settings);
    CaptureResult result;
    QJsonObject body;
    QString text;
    int code = CaptureRequestReader::readBody(file.readAll(), body, result);
    if (code == 1 && kind == "--view") {
        PdfConfiguration configuration;
        code = reader.parsePdfConfiguration(body, configuration, result);
        text = RecordText::describe(configuration);
    } else if (code == 1 && kind == "--print") {
        PrintPdfConfiguration configuration;
        code = CaptureRequestReader::parsePrintPdfConfiguration(body, configuration, result);
        text = RecordText::describe(configuration);
    } else if (code == 1) {
        Configuration configuration;
        code = reader.parseConfiguration(body, configuration, result);
        text = RecordText::describe(configuration);
    }
    if (code != 1) {
        std::printf("%d %s\n", result.error, result.errorMessage.c_str());
        return NotRead;
    }
    std::fputs(text.toUtf8().constData(), stdout);
    return Read;
}
