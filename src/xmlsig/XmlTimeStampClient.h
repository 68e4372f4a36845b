#pragma once

#include <string>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
XERCES_CPP_NAMESPACE_END

struct TimestampRecord;

// Obtains one time stamp of the XML time-stamp protocol for a digest: sends a
// ts:TimeStampRequest (inside tsa:service, SOAP 1.1) to the service and hands the
// authority's ds:Signature over. Calling order: construct, Execute, ImportSignature.
//
// An answer counts only when it is granted, answers this request (nonce), covers this
// digest (the signed TimeStampInfo's digest) and its ds:Signature verifies with a
// certificate that chains to the ROOT stores.
class XmlTimeStampClient {
public:
    static constexpr int maxDataLength = 256;

    // Keeps the first min(length, 256) bytes of data.
    XmlTimeStampClient(const unsigned char* data, int length, const char* serviceUrl);
    ~XmlTimeStampClient();

    XmlTimeStampClient(const XmlTimeStampClient&) = delete;
    XmlTimeStampClient& operator=(const XmlTimeStampClient&) = delete;

    // Sends the request for the digest of hashType and fills record from the answer.
    // Throws: the transport's XSECException (host not allowed, network, HTTP, SOAP);
    // XAdES::Exception 17 (no ds:Signature in the answer), 19 (not granted), 18 (another
    // request's nonce; record already filled), 25 (digest not ours, signature invalid or
    // untrusted); XMLTimeStampException and the status reader's C string for unreadable
    // answers.
    void Execute(int hashType, TimestampRecord& record);

    // A copy of the answer's ds:Signature (a direct child of its root) imported into target,
    // not attached; null before Execute or without target. Throws XAdES::Exception 20 when
    // the root has no such child.
    xercesc::DOMElement* ImportSignature(xercesc::DOMDocument* target);

private:
    void CreateDocument();
    void ReleaseDocuments();

    unsigned char data[maxDataLength] = {};
    int dataLength = 0;
    std::string serviceUrl;
    xercesc::DOMDocument* requestDocument = nullptr;
    // The answer's root ds:Signature as the XML process wrote it; empty before Execute.
    std::string rootSignature;
};
