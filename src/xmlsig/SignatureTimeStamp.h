#pragma once

#include <memory>
#include <string>
#include <vector>
#include <xercesc/util/XercesDefs.hpp>

#include "xmlsig/TimeStampAuthoritySignature.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

class XadesContext;

namespace Crypto {
class Certificate;
class Platform;
}  // namespace Crypto

// The xades:SignatureTimeStamp of a signature: a time stamp over its ds:SignatureValue,
// either an XMLTimeStamp holding the authority's ds:Signature (after a HashDataInfo whose
// Target names the signature value) or an EncapsulatedTimeStamp holding an RFC 3161 token
// in Base64. Built for a context alone (to create one) or for an existing element (to load
// and check it). Failures throw XAdES::Exception (codes in XadesException.h).
//
// Layout written: [ds:CanonicalizationMethod (exclusive, only for code 3)],
// [xades:HashDataInfo Target="#<SignatureValue Id>" (XML form)], the content element.
class SignatureTimeStamp {
public:
    explicit SignatureTimeStamp(XadesContext& context);
    SignatureTimeStamp(XadesContext& context, xercesc::DOMElement* element);
    ~SignatureTimeStamp();

    SignatureTimeStamp(const SignatureTimeStamp&) = delete;
    SignatureTimeStamp& operator=(const SignatureTimeStamp&) = delete;

    // A new xades:SignatureTimeStamp for the context's signature value (the caller appends
    // it). The XML form gives the signature value an Id when it has none ("SignatureValue-"
    // followed by a UUID with useGuid, else a number from the counter). Throws 100 without
    // document or signature value.
    xercesc::DOMElement* CreateSignatureTimeStamp(int* counter, bool rfc3161, bool useGuid);

    // 1 inclusive, 3 exclusive (written as ds:CanonicalizationMethod).
    void SetCanonicalization(int code);
    // The authority's signature, already imported into the context's document.
    void SetXMLTimeStamp(xercesc::DOMElement* signature);
    // The token's Base64 text.
    void SetEncapsulatedTimeStamp(std::string base64);

    // Reads the element: optional CanonicalizationMethod (12 without Algorithm), then
    // HashDataInfo (10 otherwise; 11 for a second) and XMLTimeStamp (12 otherwise; 13 for a
    // second), or an EncapsulatedTimeStamp (the RFC 3161 form, no HashDataInfo). 100 without
    // element, document or signature value.
    void Load();

    // Finds the authority's ds:Signature (3 without one as first element of XMLTimeStamp)
    // and registers it with the context as checked.
    void LocateTimeStampSignature();
    void LoadTimeStampCertificate(Crypto::Platform* platform);

    // True when the time stamp checks out: the XML form's authority signature verifies with
    // a certificate chaining to ROOT; the RFC 3161 token's signature verifies with a
    // time-stamping certificate chaining to ROOT and its imprint is the digest of the
    // canonical signature value. Throws 25 when the check cannot run.
    bool VerifyTimeStampSignature(Crypto::Platform* platform);

    // RFC 3161 form: the token's signature and its authority's chain to ROOT only (its imprint
    // is compared by the caller). False for a token that does not decode or check out.
    bool VerifyTokenSignature();

    // The signed ts:TimeStampInfo (XML form; see TimeStampAuthoritySignature).
    xercesc::DOMElement* FindTimeStampInfo();

    std::string xadesPrefix() const;
    int getCanonicalization() const { return canonicalization; }
    bool isEncapsulated() const { return encapsulatedTimeStamp != nullptr; }
    // The token of the RFC 3161 form (decoded), empty otherwise.
    std::vector<unsigned char> encapsulatedToken() const;
    xercesc::DOMElement* getElement() const { return element; }
    xercesc::DOMElement* getTimeStampSignature() const { return timeStampSignature; }
    const std::vector<std::string>& getReferenceUris() const { return authority.getReferenceUris(); }
    Crypto::Certificate* getCertificate() const { return authority.getCertificate(); }
    std::unique_ptr<Crypto::Certificate> takeCertificate();

private:
    bool verifyEncapsulated();

    XadesContext& context;
    xercesc::DOMElement* element = nullptr;
    xercesc::DOMElement* hashDataInfo = nullptr;
    xercesc::DOMElement* content = nullptr;
    xercesc::DOMElement* timeStampSignature = nullptr;
    xercesc::DOMElement* encapsulatedTimeStamp = nullptr;
    xercesc::DOMElement* canonicalizationMethod = nullptr;
    int canonicalization = 1;
    TimeStampAuthoritySignature authority;
};
