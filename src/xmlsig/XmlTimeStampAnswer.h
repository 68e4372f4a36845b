#pragma once

#include <string>

#include "signing/SigningResult.h"
#include "signing/TimestampRecord.h"
#include "signing/XmlWorkerMessages.h"

class XmlTimeStampInfo;

// What the service learns of a time-stamp service's XML answer (a ts:TimeStampResponse in a
// SOAP envelope). The answer comes from outside: it is parsed, and its authority's signature
// checked, in the XML process (signing/XmlDocumentWorker) under that process's limits; the
// service gets back only the fields of XmlWorkerTimeStamp, the authority's ds:Signature as the
// text the process wrote of it.
class XmlTimeStampAnswer : public XmlWorkerTimeStamp {
public:
    // The answer of bytes, read in the XML process. Throws XSECException
    // (HTTPURIInputStreamError, "Error parsing response message: <reason>") for an answer that
    // cannot be parsed or that the process gave up on (the reason names the limit or signal).
    static XmlTimeStampAnswer read(const std::string& bytes);

    // Throws XMLTimeStampException when the response lacks a part it must have (then only the
    // signatures are filled).
    void checkComplete() const;

    // In the XML process: the answer of bytes into stamp, Success unless they do not parse as XML.
    // For a granted answer the authority's signature (the root's, else the first) is checked
    // here, on the text that goes back: the service need not check it again.
    static SigningResult readHere(const std::string& bytes, XmlWorkerTimeStamp& stamp);

    // The fields of a TimeStampInfo as a result reports them.
    static TimestampRecord recordOf(const XmlTimeStampInfo& info);
};
