#pragma once

#include <string>

#include "signing/SigningResult.h"
#include "signing/TimestampRecord.h"

class XmlTimeStampInfo;

// What the service learns of a time-stamp service's XML answer (a ts:TimeStampResponse in a
// SOAP envelope). The answer comes from outside: it is parsed, and its authority's signature
// checked, in the XML process (signing/XmlDocumentWorker) under that process's limits; the
// service gets back only these fields, and the authority's ds:Signature as the text the process
// wrote of it.
class XmlTimeStampAnswer {
public:
    // The answer of bytes, read in the XML process. Throws XSECException
    // (HTTPURIInputStreamError, "Error parsing response message: <reason>") for an answer that
    // cannot be parsed or that the process gave up on (the reason names the limit or signal).
    static XmlTimeStampAnswer read(const std::string& bytes);

    // Throws XMLTimeStampException when the response lacks a part it must have (then only the
    // signatures below are filled).
    void checkComplete() const;

    // In the XML process: what read() makes its answer of.
    static SigningResult readHere(const std::string& bytes);

    // The fields of a TimeStampInfo as a result reports them.
    static TimestampRecord recordOf(const XmlTimeStampInfo& info);

    // "status:statusText" of the response's StatusInfo.
    std::string status;
    bool granted = false;
    // The response's TimeStampInfo; filled when granted.
    TimestampRecord info;
    // The first ds:Signature in the response, and the one that is a child of its root; empty
    // where there is none.
    std::string signature;
    std::string rootSignature;
    // For a granted answer: 1 when the authority's signature (the root's, else the first)
    // verifies and chains to the ROOT stores, 0 when it does not, or the XAdES::Exception code
    // its check threw. With 1, signedInfo is the TimeStampInfo it signs.
    int authority = 0;
    TimestampRecord signedInfo;
    // Why the response is incomplete; empty when it is not.
    std::string incomplete;
};
