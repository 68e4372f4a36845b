#pragma once

#include <string>
#include <vector>

#include "records/Configuration.h"
#include "records/DocumentEntry.h"
#include "records/Image.h"
#include "records/SignatureEntry.h"

// A view-and-sign request: the capture settings (JSON key "configuration") and the documents.
// The document viewer reads it and rewrites its strings and vectors while it is open.
struct PdfConfiguration : Configuration {
    std::string pdfDocument;  // Base64 PDF
    std::vector<Image> pdfPages;
    std::vector<SignatureEntry> signatures;
    std::vector<DocumentEntry> documents;
};
