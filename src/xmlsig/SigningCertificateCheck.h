#pragma once

#include <string>
#include <vector>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

class DocumentIds;

// XAdES names the signer's certificate inside the signed properties (SigningCertificate or
// SigningCertificateV2, each Cert with a CertDigest). A signature whose KeyInfo leads to
// another certificate than the one its signed properties name must not pass as valid: the
// properties are what a reader takes as the signer's declaration.
class SigningCertificateCheck {
public:
    enum Outcome {
        NotNamed,  // no signed properties covered by the signature name a certificate
        Matches,   // one Cert's digest is that of the verifying certificate
        Mismatch,  // named, but none of the Certs is the verifying certificate
    };

    // signature: the ds:Signature element; ids: the document's identifiers; der: the DER
    // bytes of the certificate that verified the signature. Only SignedProperties elements
    // that a Reference of the signature's SignedInfo points to count.
    static Outcome check(const xercesc::DOMElement* signature, const DocumentIds& ids,
                         const std::vector<unsigned char>& der);
};
