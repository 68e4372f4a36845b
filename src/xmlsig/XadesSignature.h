#pragma once

#include <memory>
#include <string>
#include <vector>
#include <xercesc/util/XercesDefs.hpp>

#include "xmlsig/XadesTimeStampEntry.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

class QualifyingProps;
class XadesContext;
struct TimestampRecord;

namespace Crypto {
class Platform;
}

namespace XAdES {

// One existing ds:Signature of a parsed document, for what the engine does with a XAdES
// signature after it was made: find its properties, add a signature time stamp (XAdES-T),
// check its time stamps, recognise a watermark identifier. Failures throw XAdES::Exception.
class Signature {
public:
    // A prefix on the element's name becomes the context's ds prefix.
    Signature(XadesContext& context, xercesc::DOMElement* element);
    ~Signature();

    Signature(const Signature&) = delete;
    Signature& operator=(const Signature&) = delete;

    // The QualifyingProperties (XAdES 1.3.2) whose Target names this signature's Id; 3 for a
    // wrong Target or two candidates; none is fine.
    void LoadProperties();
    // The only ds:SignatureValue child; 8 without, 9 with several.
    xercesc::DOMElement* FindSignatureValue();
    // A signing time kept as a signature property (the program's property namespace).
    void ReadPropertySigningTime();
    // The digest of the canonical signature value (hash type, canonicalization code).
    std::vector<unsigned char> HashSignatureValue(int hashType, int canonicalization);

    // Adds one SignatureTimeStamp (RFC 3161 token with useRfc3161, else an XML time stamp of
    // the context's time-stamp service) over the signature value, filling record. The new
    // time stamp is kept only when it checks out (authority signature, chain to ROOT,
    // digest); otherwise it is removed and std::runtime_error thrown. False when no digest
    // could be made. The RFC 3161 client's failures throw std::runtime_error with its message.
    bool TimeStamp(Crypto::Platform* platform, int* counter, int hashType, TimestampRecord& record,
                   const std::string& tsaUrl, bool useRfc3161, bool useGuid, int canonicalization);

    // Checks every SignatureTimeStamp; one entry per time stamp in entries (25: its own check
    // failed, 28: the digest differs, 31: unreadable). True when none failed. A signature
    // without QualifyingProperties or without UnsignedProperties, the usual case, has none to
    // check: no entries, true, and no exception (one for every signature verified costs more
    // than the looking). Throws the codes of loading the unsigned properties otherwise.
    bool Verify(std::vector<XadesTimeStampEntry>& entries, Crypto::Platform* platform, int* counter, bool useGuid);

    // Whether the signature's Id is "Signature-" followed by the watermark Id of its signing time.
    bool CheckWatermark();

    std::string getSigningTime() const { return signingTime; }
    std::string getSignatureId() const { return signatureId; }
    xercesc::DOMElement* getQualifyingProperties() const { return qualifyingProperties; }

    // The namespace of signing-time properties that signatures made elsewhere may carry.
    static constexpr const char* propertyNamespace = "urn:torvex:zentrel:signature-properties";

private:
    XadesContext& context;
    xercesc::DOMElement* element;
    xercesc::DOMElement* qualifyingProperties = nullptr;
    std::unique_ptr<QualifyingProps> properties;
    std::string signingTime;
    std::string signatureId;
};

}  // namespace XAdES
