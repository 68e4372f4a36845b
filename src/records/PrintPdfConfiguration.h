#pragma once

#include <string>

// A print request (JSON object "pdfDocument", "pdfDocumentName", "fileType", "printerName").
struct PrintPdfConfiguration {
    std::string pdfDocument;         // Base64 PDF, or a zip archive of PDFs
    std::u16string pdfDocumentName;  // file name the document is stored under
    std::string fileType;            // "zip" for an archive
    std::string printerName;         // empty: the default printer
};
