#pragma once

#include <functional>
#include <string>
#include <vector>

// Turns the input document of a PDF operation, as a request names it, into a local file:
// network URLs are downloaded into a new listed temporary PDF; local paths and "file://"
// URLs are resolved in place. Inline content ("PDF:" or plain Base64 bytes) is not a file
// name and is handed to the PDF engine directly.

// Outcome of staging.
enum PdfStageStatus {
    PdfStaged = 0,
    PdfNotAFileName = -70,    // longer than 512 characters, "PDF:" content, or not UTF-8
    PdfDownloadFailed = -40,  // the download failed or delivered nothing
    PdfTempFileFailed = -101  // the temporary file could not be created or written
};

// Fetches the whole resource of url into data; false on failure (an HTTP answer other than
// 2xx included).
using UrlDownloader = std::function<bool(const std::string& url, std::vector<unsigned char>& data)>;

// The library's downloader: the URL streams of the crypto providers.
bool downloadUrl(const std::string& url, std::vector<unsigned char>& data);

// Stages inputSpec; localFile is set for a staged file (left as it was for an empty input
// and for inputs that are not file names).
int stagePdfInput(const std::string& inputSpec, std::string& localFile, const UrlDownloader& download = downloadUrl);
