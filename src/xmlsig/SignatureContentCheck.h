#pragma once

#include <string>
#include <xercesc/util/XercesDefs.hpp>

#include "xmlsig/ReferenceSources.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

// What a ds:Signature of a document under verification may make the verifier do, decided on
// the element's text before the signature library loads it (loading already follows a
// KeyInfo's RetrievalMethod through its transforms) and before any digest is computed:
//  - every Reference and RetrievalMethod URI, in SignedInfo, Manifests and KeyInfo alike,
//    names the document itself, or a source the deployment allows;
//  - no XSLT transform: a stylesheet is a program (document() reads files and URLs);
//  - XPath expressions (XPath and XPath Filter 2.0 transforms) call only the functions of
//    XPath 1.0's core library and here(), none that could reach outside the document.
class SignatureContentCheck {
public:
    enum Outcome { Accepted, ExternalReference, RefusedTransform };

    struct Finding {
        Outcome outcome = Accepted;
        std::string detail;  // the URI, the transform's algorithm or the XPath expression
    };

    // externalDataFromCaller: the request names the file that answers every URI, so URIs
    // are labels and not read.
    SignatureContentCheck(ReferenceSources sources, bool externalDataFromCaller);

    Finding check(const xercesc::DOMElement* signature) const;

    // True when an XPath expression calls only functions that stay inside the document.
    static bool isContainedXPath(const std::string& expression);

private:
    ReferenceSources sources;
    bool externalDataFromCaller;
};
