/*
 * Sorts an input text by its form and yields a local path. A URL is fetched into memory through
 * the given downloader and then written to a temporary file, while other names are only resolved.
 * If the download or the write fails, localFile still names the temporary file, so callers must go
 * by the status.
 */
#include "signing/PdfStaging.h"

#include <QFile>
#include <stdexcept>

#include "base/LogFormat.h"
#include "base/StringTools.h"
#include "crypto/URLDownloadBuffer.h"
#include "signing/FileSystem.h"
#include "signing/InputForms.h"
#include "signing/TempFiles.h"

namespace {

constexpr std::size_t longestInputName = 512;

}  // namespace

bool downloadUrl(const std::string& url, std::vector<unsigned char>& data)
{
    data.clear();
    URLDownloadBuffer buffer;
    if (!buffer.Download(url))
        return false;
    data.resize(static_cast<std::size_t>(buffer.GetTotalLength()));
    const int copied = buffer.CopyData(data.data(), false);
    // Trims the buffer to what was copied: 900 of 1000 bytes leaves 900. Nothing copied leaves it
    // empty with a true result, so stagePdfInput tests for empty data itself.
    data.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
    return true;
}

int stagePdfInput(const std::string& inputSpec, std::string& localFile, const UrlDownloader& download)
{
    if (inputSpec.empty())
        return PdfStaged;
    // Tested before the URL check, so a URL of 513 bytes is refused as well.
    if (inputSpec.size() > longestInputName || startsWith(inputSpec, "PDF:"))
        return PdfNotAFileName;

    if (isUrl(inputSpec)) {
        // The file is listed as soon as it exists, so it goes whatever happens next.
        localFile = createTempPdf();
        if (localFile.empty()) {
            logDebugFormat("SetFile - Could not open local filename %s", localFile.c_str());
            return PdfTempFileFailed;
        }
        std::vector<unsigned char> data;
        // Calling an empty std::function would throw, so it is tested first.
        if (!download || !download(inputSpec, data) || data.empty()) {
            logDebugFormat("SetFile - Error while downloading the file");
            return PdfDownloadFailed;
        }
        QFile file(QString::fromStdString(localFile));
        // Flushing here brings a failed write of buffered bytes to light while it can still be
        // reported.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data.data()), qint64(data.size())) != qint64(data.size()) ||
            !file.flush()) {
            logDebugFormat("SetFile - Could not write local filename %s", localFile.c_str());
            return PdfTempFileFailed;
        }
        return PdfStaged;
    }

    // Resolved on a copy, so localFile keeps its old value if this throws.
    std::string path = inputSpec;
    try {
        resolveLocalPath(path);
    } catch (const std::exception&) {
        return PdfNotAFileName;
    }
    localFile = path;
    return PdfStaged;
}
