// Feeds arbitrary bodies to the capture, view-and-sign and print readers (the first byte
// picks one). Whatever the body, a reader either reads it or fails with error -1 and a
// message, and every picture file it writes lies in the cache folder.
#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "capture/CaptureRequestReader.h"
#include "capture/LongJsonTexts.h"
#include "records/CaptureResult.h"
#include "records/PdfConfiguration.h"
#include "records/PrintPdfConfiguration.h"

namespace {

// Members are destroyed in reverse order, so the reader goes before the settings it was given by
// reference, and the data folder goes last.
struct Environment {
    Environment()
    {
        // A private data folder: the readers write pictures below it.
        qputenv("XDG_DATA_HOME", QDir(home.path()).absolutePath().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QCoreApplication>(argc, argv);
        settings = std::make_unique<QSettings>(home.path() + "/zentrel.ini", QSettings::IniFormat);
        reader = std::make_unique<CaptureRequestReader>(*settings);
    }

    QTemporaryDir home;
    // QCoreApplication keeps references to argc and argv, so both must live as long as app.
    int argc = 1;
    char name[8] = "fuzzer";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<CaptureRequestReader> reader;
};

// Code 1 passes whatever the result holds; -1 passes only with error -1 and a message. Any other
// code, such as 0, aborts, which the fuzzer records as a crash.
void check(int code, const CaptureResult& result)
{
    if (code != 1 && (code != -1 || result.error != -1 || result.errorMessage.empty()))
        std::abort();
}

void checkPath(const Image& image)
{
    // A picture lacking a path, a format or data passes unchecked.
    if (!image.filepath.empty() && !QString::fromStdString(image.filepath).startsWith(Image::cacheFolder()) &&
        !image.format.empty() && !image.image.empty())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first call and shared by later inputs, since a process may hold only one
    // QCoreApplication.
    static Environment environment;
    if (size < 1)
        return 0;
    // Must outlive texts, whose pictures point into these bytes. A one-byte input gives an empty
    // body.
    const QByteArray body(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const LongJsonTexts texts(body);
    // Long texts stand in the object as markers, which resolve only while this scope lives.
    const LongJsonTexts::Scope scope(texts);
    QJsonObject object;
    CaptureResult result;
    if (CaptureRequestReader::readBody(texts, object, result) != 1)
        return 0;
    // For example, byte 3 gives 0, byte 4 gives 1 and byte 5 gives 2, the default.
    switch (data[0] % 3) {
        case 0: {
            Configuration configuration;
            check(environment.reader->parseConfiguration(object, configuration, result), result);
            // Also runs after a -1, on whatever buttons were read by then.
            for (const Button& button : configuration.buttons)
                checkPath(button.image);
            break;
        }
        case 1: {
            PdfConfiguration configuration;
            check(environment.reader->parsePdfConfiguration(object, configuration, result), result);
            for (const SignatureEntry& entry : configuration.signatures)
                checkPath(entry.image);
            break;
        }
        default: {
            PrintPdfConfiguration configuration;
            check(CaptureRequestReader::parsePrintPdfConfiguration(object, configuration, result), result);
            break;
        }
    }
    return 0;
}
