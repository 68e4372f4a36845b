#pragma once

// The document viewer as the main program sees it.
class ILectornInterface {
public:
    virtual ~ILectornInterface() = default;

    // True when the INI file names a page-information tool and a PDF-to-image renderer
    // (group "lectorn", keys "pdfinfo" and "pdftool") and both files exist.
    virtual bool HasPdfTools() = 0;
};

// The viewer's one object; the caller never frees it.
ILectornInterface* GetLectorn();
