#pragma once

#include <xercesc/dom/DOMDocument.hpp>

// A DOM document made by the engine itself, released when the holder goes.
struct OwnedDocument {
    xercesc::DOMDocument* document = nullptr;

    OwnedDocument() = default;
    ~OwnedDocument()
    {
        if (document)
            document->release();
    }
    OwnedDocument(const OwnedDocument&) = delete;
    OwnedDocument& operator=(const OwnedDocument&) = delete;
};
