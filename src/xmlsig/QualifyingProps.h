#pragma once

#include <memory>
#include <string>
#include <vector>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

class DSIGSignature;
class SignatureTimeStamp;
class XadesContext;

// The XAdES qualifying properties of one signature (in a ds:Object of the signature): built
// while the signature is made (signing time, signing certificate, implied policy, data-object
// formats) and, for an existing signature, read (signing time, unsigned properties) and
// extended (signature time stamps). Works through the context's document, prefixes,
// namespace and pretty-print switch; the elements belong to the document.
//
// Identifier arguments of the builders: counter (the XML engine's Id counter, for
// makeUniqueId), flag (useRfc3161 for AddSignatureTimeStamp, otherwise unused), useGuid
// (option 69); they matter where the chain reaches CreateQualifyingProps.
class QualifyingProps {
public:
    explicit QualifyingProps(XadesContext& context);
    QualifyingProps(XadesContext& context, xercesc::DOMElement* qualifyingProperties);
    ~QualifyingProps();

    QualifyingProps(const QualifyingProps&) = delete;
    QualifyingProps& operator=(const QualifyingProps&) = delete;

    // ds:Object and QualifyingProperties (Target "#<signature Id>", the signature getting
    // "Signature-" Id when it has none). Throws XAdES::Exception 100 without document or
    // signature element.
    void CreateQualifyingProps(int* counter, bool flag, bool useGuid);
    void AddSigningTime(const std::string& time, int* counter, bool flag, bool useGuid);
    void AddSigningCertificate(const std::string& digest, const std::string& issuer, const std::string& serial,
                               bool useV2, int* counter, bool flag, bool useGuid);
    void AddSignaturePolicyImplied(int* counter, bool flag, bool useGuid);
    // One DataObjectFormat per reference with an Id; MimeType the i-th entry of mimeTypes for
    // reference i, else "text/xml".
    void AddDataObjectFormats(DSIGSignature* signature, const std::vector<std::string>& mimeTypes, int* counter,
                              bool flag, bool useGuid);
    bool SetSignedPropertiesId(const std::string& id);
    bool SetTarget(const std::string& target);
    // A new SignatureTimeStamp (RFC 3161 form with useRfc3161) appended to
    // UnsignedSignatureProperties.
    void AddSignatureTimeStamp(int* counter, bool useRfc3161, bool useGuid);

    // SignedProperties/SignedSignatureProperties/SigningTime text, empty when missing.
    std::string ReadSigningTime();
    // Finds (or with create makes) UnsignedProperties/UnsignedSignatureProperties; without
    // create also loads the first SignatureTimeStamp. Throws XAdES::Exception 4, 5, 6, 7, 15
    // and the time stamp's Load codes.
    void LoadUnsignedProperties(bool create, int* counter, bool useRfc3161, bool useGuid);
    // Whether QualifyingProperties has an UnsignedProperties child (without one, loading them
    // without create throws 4).
    bool HasUnsignedProperties() const;

    std::string getSignatureId() const { return signatureId; }
    xercesc::DOMElement* getQualifyingProperties() const { return qualifyingProperties; }
    xercesc::DOMElement* getSignedProperties() const { return signedProperties; }
    xercesc::DOMElement* getUnsignedSignatureProperties() const { return unsignedSignatureProperties; }
    SignatureTimeStamp* getSignatureTimeStamp() const { return signatureTimeStamp.get(); }
    xercesc::DOMElement* getSignatureTimeStampElement() const { return signatureTimeStampElement; }

private:
    void append(xercesc::DOMElement* parent, xercesc::DOMElement* child);
    void ensureSignedProperties(int* counter, bool flag, bool useGuid);
    void ensureSignedSignatureProperties(int* counter, bool flag, bool useGuid);
    void ensureSignedDataObjectProperties(int* counter, bool flag, bool useGuid);
    void ensureUnsignedProperties(int* counter, bool flag, bool useGuid);
    void ensureUnsignedSignatureProperties(int* counter, bool flag, bool useGuid);
    xercesc::DOMElement* textElement(const std::string& localName, const std::string& text, bool dsElement);

    XadesContext& context;
    xercesc::DOMElement* qualifyingProperties = nullptr;
    xercesc::DOMElement* unsignedProperties = nullptr;
    xercesc::DOMElement* unsignedSignatureProperties = nullptr;
    xercesc::DOMElement* signatureTimeStampElement = nullptr;
    xercesc::DOMElement* signedProperties = nullptr;
    xercesc::DOMElement* signedSignatureProperties = nullptr;
    xercesc::DOMElement* signedDataObjectProperties = nullptr;
    xercesc::DOMElement* signingTimeElement = nullptr;
    std::string signingTime;
    std::string signatureId;
    std::unique_ptr<SignatureTimeStamp> signatureTimeStamp;
};
