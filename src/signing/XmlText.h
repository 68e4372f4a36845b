#pragma once

#include <string>
#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/util/XercesDefs.hpp>

// UTF-8 text to and from the XML libraries' XMLCh strings, through one process-wide Xerces
// UTF-8 transcoder (made on first use; Xerces must be initialised). The arrays come from the
// given memory manager and are released through it by the caller.

// A new XMLCh array holding text; invalid UTF-8 throws the transcoder's exception.
XMLCh* utf8ToXMLCh(const std::string& text, xercesc::MemoryManager* manager);

// A new zero-terminated UTF-8 array holding text; null text gives an empty text.
char* xmlChToUtf8(const XMLCh* text, xercesc::MemoryManager* manager);
