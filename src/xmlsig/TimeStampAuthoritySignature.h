#pragma once

#include <memory>
#include <string>
#include <vector>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace Crypto {
class Certificate;
class Platform;
}  // namespace Crypto

// The ds:Signature of an XML time-stamp authority over its ts:TimeStampInfo, checked on its
// own: a copy of the element is serialised and parsed again (so the namespaces of the
// document it sits in do not matter), its references are collected, the authority's
// certificate comes from its single ds:KeyInfo (which must carry an Id that a reference
// names), and the signature must verify with that certificate's key. A valid signature
// counts only when the certificate also chains to the ROOT stores at the time stamp's
// creation time.
class TimeStampAuthoritySignature {
public:
    TimeStampAuthoritySignature();
    ~TimeStampAuthoritySignature();

    // True when valid and trusted; false for a well-formed signature that does not verify or
    // an authority that does not chain. Throws XAdES::Exception 25 (copy does not parse, no
    // certificate, no key object, any library exception while verifying), 3 and 29 (KeyInfo,
    // see loadCertificate).
    bool verify(xercesc::DOMElement* signature, Crypto::Platform* platform);

    // The authority's certificate from the signature's ds:KeyInfo: exactly one KeyInfo child
    // with a non-empty Id (3 otherwise) that one of the reference URIs names as "#Id" (29
    // otherwise). The certificate found (or none) replaces the previous one.
    void loadCertificate(xercesc::DOMElement* signature, Crypto::Platform* platform);

    // The signed ts:TimeStampInfo: the first element of the signature's first ds:Object, whose
    // Id a reference must name. Throws 25 before verify has collected references, 26 without
    // ds:Object or TimeStampInfo, 27 for an Object that no reference names.
    xercesc::DOMElement* findTimeStampInfo(xercesc::DOMElement* signature) const;

    const std::vector<std::string>& getReferenceUris() const { return referenceUris; }
    Crypto::Certificate* getCertificate() const { return certificate.get(); }
    // Hands the certificate over to the caller.
    std::unique_ptr<Crypto::Certificate> takeCertificate();

private:
    bool referenced(const std::string& id) const;
    bool chainsToRoot(xercesc::DOMElement* signature);

    std::vector<std::string> referenceUris;
    std::unique_ptr<Crypto::Certificate> certificate;
};
