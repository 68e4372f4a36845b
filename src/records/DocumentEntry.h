#pragma once

#include <string>
#include <vector>

#include "records/FieldEntry.h"
#include "records/Image.h"
#include "records/SignatureEntry.h"

// A further document of a view-and-sign request (JSON object "pdfDocument",
// "pdfDocumentTitle", "pdfPages", "signatures", "fields").
struct DocumentEntry {
    std::string pdfDocument;  // Base64 PDF
    std::string pdfDocumentTitle;
    std::vector<Image> pdfPages;
    std::vector<SignatureEntry> signatures;
    std::vector<FieldEntry> fields;
};
