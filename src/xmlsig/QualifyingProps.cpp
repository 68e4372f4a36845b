/*
 * Builds and reads the XAdES property tree of one signature. Each Add method first calls an ensure
 * method, which makes the missing ancestors up to ds:Object, and then appends its own element, so
 * the order of calls becomes the order in the document. The ensure methods go by the cached
 * element pointers and not by the tree. For an existing signature, ReadSigningTime and
 * LoadUnsignedProperties fill those pointers by searching below QualifyingProperties, so they have
 * to run before anything is added to a part that already exists.
 */
#include "xmlsig/QualifyingProps.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMText.hpp>

#include "signing/UniqueNames.h"
#include "xmlsig/SignatureTimeStamp.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XadesChildIterator.h"
#include "xmlsig/XadesContext.h"
#include "xmlsig/XadesException.h"
#include "xmlsig/XadesSiblingIterator.h"
#include "xmlsig/XmlNames.h"

using namespace xercesc;

namespace {

constexpr const char* sha256DigestUri = "http://www.w3.org/2001/04/xmlenc#sha256";
constexpr const char* defaultMimeType = "text/xml";

}  // namespace

QualifyingProps::QualifyingProps(XadesContext& context) : context(context) {}

QualifyingProps::QualifyingProps(XadesContext& context, DOMElement* qualifyingProperties)
    : context(context), qualifyingProperties(qualifyingProperties)
{
}

QualifyingProps::~QualifyingProps() = default;

// With pretty-printing the line break goes in front of the child, so nothing follows the last
// child; CreateQualifyingProps adds the closing breaks for the two outermost elements itself.
void QualifyingProps::append(DOMElement* parent, DOMElement* child)
{
    if (context.prettyPrint)
        parent->appendChild(context.document->createTextNode(XMLChText("\n")));
    parent->appendChild(child);
}

DOMElement* QualifyingProps::textElement(const std::string& localName, const std::string& text, bool dsElement)
{
    DOMElement* element = dsElement ? context.createDsElement(localName) : context.createXadesElement(localName);
    element->appendChild(context.document->createTextNode(XMLChText(text)));
    return element;
}

void QualifyingProps::CreateQualifyingProps(int* counter, bool, bool useGuid)
{
    if (!context.document || !context.signatureElement)
        throw XAdES::Exception(100, "QualifyingProps::CreateQualifyingProps");
    const XMLChText idName("Id");
    // An Id already on the signature is kept, because other parts of the document may refer to it;
    // only a signature without one gets a new Id.
    const std::string existing = utf8Text(context.signatureElement->getAttribute(idName));
    if (!existing.empty()) {
        signatureId = existing;
    } else {
        // Stands in for a null counter, so that an Id can be made without one; its changed value
        // is then lost.
        int unused = 0;
        // The GUID form is built from signingTime, which is still empty unless AddSigningTime was
        // the call that led here.
        signatureId = useGuid ? "Signature-" + makeWatermarkId(signingTime)
                              : makeUniqueId(context.document, "Signature-", counter ? *counter : unused);
        context.signatureElement->setAttribute(idName, XMLChText(signatureId));
    }
    DOMElement* object = context.createDsElement("Object");
    qualifyingProperties = context.createXadesElement("QualifyingProperties");
    qualifyingProperties->setAttribute(XMLChText("Target"), XMLChText("#" + signatureId));
    // Set in the xmlns namespace, so that the DOM holds it as a namespace declaration and not as
    // an ordinary attribute.
    qualifyingProperties->setAttributeNS(XMLChText(XmlNames::xmlns), XMLChText("xmlns:xades"),
                                         XMLChText(context.xadesNamespace));
    append(object, qualifyingProperties);
    append(context.signatureElement, object);
    // These breaks come after QualifyingProperties and after the Object, where append puts none.
    if (context.prettyPrint) {
        object->appendChild(context.document->createTextNode(XMLChText("\n")));
        context.signatureElement->appendChild(context.document->createTextNode(XMLChText("\n")));
    }
}

// Does nothing once the member is set. The element goes to the end of QualifyingProperties, so it
// stands before UnsignedProperties only when it is made first, which is the order the XAdES schema
// asks for.
void QualifyingProps::ensureSignedProperties(int* counter, bool flag, bool useGuid)
{
    if (signedProperties)
        return;
    if (!qualifyingProperties)
        CreateQualifyingProps(counter, flag, useGuid);
    signedProperties = context.createXadesElement("SignedProperties");
    append(qualifyingProperties, signedProperties);
}

void QualifyingProps::ensureSignedSignatureProperties(int* counter, bool flag, bool useGuid)
{
    if (signedSignatureProperties)
        return;
    ensureSignedProperties(counter, flag, useGuid);
    signedSignatureProperties = context.createXadesElement("SignedSignatureProperties");
    append(signedProperties, signedSignatureProperties);
}

// Appended behind whatever SignedProperties holds by then; the schema wants
// SignedSignatureProperties first, so the signing time, certificate and policy should be added
// before the data-object formats.
void QualifyingProps::ensureSignedDataObjectProperties(int* counter, bool flag, bool useGuid)
{
    if (signedDataObjectProperties)
        return;
    ensureSignedProperties(counter, flag, useGuid);
    signedDataObjectProperties = context.createXadesElement("SignedDataObjectProperties");
    append(signedProperties, signedDataObjectProperties);
}

void QualifyingProps::ensureUnsignedProperties(int* counter, bool flag, bool useGuid)
{
    if (unsignedProperties)
        return;
    if (!qualifyingProperties)
        CreateQualifyingProps(counter, flag, useGuid);
    unsignedProperties = context.createXadesElement("UnsignedProperties");
    append(qualifyingProperties, unsignedProperties);
}

void QualifyingProps::ensureUnsignedSignatureProperties(int* counter, bool flag, bool useGuid)
{
    if (unsignedSignatureProperties)
        return;
    ensureUnsignedProperties(counter, flag, useGuid);
    unsignedSignatureProperties = context.createXadesElement("UnsignedSignatureProperties");
    append(unsignedProperties, unsignedSignatureProperties);
}

void QualifyingProps::AddSigningTime(const std::string& time, int* counter, bool flag, bool useGuid)
{
    // Stored before the ensure chain runs, because CreateQualifyingProps may use it to make the
    // signature's Id.
    signingTime = time;
    ensureSignedSignatureProperties(counter, flag, useGuid);
    signingTimeElement = textElement("SigningTime", time, false);
    append(signedSignatureProperties, signingTimeElement);
}

// The digest is written as given while the algorithm is fixed to SHA-256, so the caller must pass
// the encoded SHA-256 digest of the certificate. With useV2 the issuer and serial are ignored.
void QualifyingProps::AddSigningCertificate(const std::string& digest, const std::string& issuer,
                                            const std::string& serial, bool useV2, int* counter, bool flag,
                                            bool useGuid)
{
    ensureSignedSignatureProperties(counter, flag, useGuid);
    // XAdES 1.1.1 keeps the digest elements in its own namespace; 1.3.2 uses XML-DSig's.
    const bool dsDigest = context.xadesNamespace != XmlNames::xades111;
    DOMElement* signingCertificate = context.createXadesElement(useV2 ? "SigningCertificateV2" : "SigningCertificate");
    DOMElement* cert = context.createXadesElement("Cert");
    DOMElement* certDigest = context.createXadesElement("CertDigest");
    DOMElement* method =
        dsDigest ? context.createDsElement("DigestMethod") : context.createXadesElement("DigestMethod");
    method->setAttribute(XMLChText("Algorithm"), XMLChText(sha256DigestUri));
    append(certDigest, method);
    append(certDigest, textElement("DigestValue", digest, dsDigest));
    append(cert, certDigest);
    if (!useV2) {
        DOMElement* issuerSerial = context.createXadesElement("IssuerSerial");
        // Both children are XML-DSig elements even under XAdES 1.1.1, unlike the digest elements
        // above.
        append(issuerSerial, textElement("X509IssuerName", issuer, true));
        append(issuerSerial, textElement("X509SerialNumber", serial, true));
        append(cert, issuerSerial);
    }
    append(signingCertificate, cert);
    append(signedSignatureProperties, signingCertificate);
}

void QualifyingProps::AddSignaturePolicyImplied(int* counter, bool flag, bool useGuid)
{
    ensureSignedSignatureProperties(counter, flag, useGuid);
    DOMElement* identifier = context.createXadesElement("SignaturePolicyIdentifier");
    // The empty element is the whole statement: it carries no policy identifier or digest.
    append(identifier, context.createXadesElement("SignaturePolicyImplied"));
    append(signedSignatureProperties, identifier);
}

void QualifyingProps::AddDataObjectFormats(DSIGSignature* signature, const std::vector<std::string>& mimeTypes,
                                           int* counter, bool flag, bool useGuid)
{
    // Runs before the checks below, so SignedDataObjectProperties exists afterwards even when no
    // format is added to it.
    ensureSignedDataObjectProperties(counter, flag, useGuid);
    if (!signature || !context.signatureElement)
        return;
    // The references of the signature's list, in order, as they stand in its SignedInfo (the
    // library offers no reader for a reference's Id).
    const XMLChText dsig(XmlNames::dsig);
    XAdES::ChildIterator signedInfos(context.signatureElement, dsig, XMLChText("SignedInfo"));
    DOMElement* signedInfo = signedInfos.next();
    if (!signedInfo)
        return;
    XAdES::ChildIterator references(signedInfo, dsig, XMLChText("Reference"));
    std::size_t position = 0;
    // The position advances for references without an Id too, which keeps it in step with
    // mimeTypes. With two types and three references, the first lacking an Id, the second
    // reference gets mimeTypes[1] and the third the default.
    for (DOMElement* reference = references.next(); reference; reference = references.next(), ++position) {
        const std::string id = utf8Text(reference->getAttribute(XMLChText("Id")));
        if (id.empty())
            continue;
        DOMElement* format = context.createXadesElement("DataObjectFormat");
        format->setAttribute(XMLChText("ObjectReference"), XMLChText("#" + id));
        append(format,
               textElement("MimeType", position < mimeTypes.size() ? mimeTypes[position] : defaultMimeType, false));
        append(signedDataObjectProperties, format);
    }
}

// False until SignedProperties has been made or found, so this belongs after the first signed
// property is added.
bool QualifyingProps::SetSignedPropertiesId(const std::string& id)
{
    if (!signedProperties)
        return false;
    signedProperties->setAttribute(XMLChText("Id"), XMLChText(id));
    return true;
}

// Replaces the Target that CreateQualifyingProps set; the text is taken as it is, so a
// same-document target must bring its own "#".
bool QualifyingProps::SetTarget(const std::string& target)
{
    if (!qualifyingProperties)
        return false;
    qualifyingProperties->setAttribute(XMLChText("Target"), XMLChText(target));
    return true;
}

void QualifyingProps::AddSignatureTimeStamp(int* counter, bool useRfc3161, bool useGuid)
{
    // The previous stamp object goes first, so the getter returns null if a step below throws. Its
    // element stays in the document: a second call adds another stamp beside the first.
    signatureTimeStamp.reset();
    ensureUnsignedSignatureProperties(counter, useRfc3161, useGuid);
    signatureTimeStamp = std::make_unique<SignatureTimeStamp>(context);
    signatureTimeStampElement = signatureTimeStamp->CreateSignatureTimeStamp(counter, useRfc3161, useGuid);
    append(unsignedSignatureProperties, signatureTimeStampElement);
}

// Besides returning the text, this caches the elements it passes, so later Add calls extend the
// existing signed properties. It takes the first match at each level and stops at the first one
// missing, leaving the deeper pointers as they were.
std::string QualifyingProps::ReadSigningTime()
{
    signingTime.clear();
    if (!qualifyingProperties)
        return signingTime;
    const XMLChText ns(context.xadesNamespace);
    XAdES::ChildIterator signedIterator(qualifyingProperties, ns, XMLChText("SignedProperties"));
    signedProperties = signedIterator.next();
    if (!signedProperties)
        return signingTime;
    XAdES::ChildIterator signatureIterator(signedProperties, ns, XMLChText("SignedSignatureProperties"));
    signedSignatureProperties = signatureIterator.next();
    if (!signedSignatureProperties)
        return signingTime;
    XAdES::ChildIterator timeIterator(signedSignatureProperties, ns, XMLChText("SigningTime"));
    signingTimeElement = timeIterator.next();
    if (signingTimeElement)
        signingTime = utf8Text(signingTimeElement->getTextContent());
    return signingTime;
}

// Searches the tree afresh and changes no cached pointer, so it can be called before
// LoadUnsignedProperties to avoid its exception 4.
bool QualifyingProps::HasUnsignedProperties() const
{
    if (!qualifyingProperties)
        return false;
    XAdES::ChildIterator unsignedIterator(qualifyingProperties, XMLChText(context.xadesNamespace),
                                          XMLChText("UnsignedProperties"));
    return unsignedIterator.next() != nullptr;
}

void QualifyingProps::LoadUnsignedProperties(bool create, int* counter, bool useRfc3161, bool useGuid)
{
    // All cached elements below QualifyingProperties are dropped, the signed ones included.
    // ReadSigningTime has to run again before signed properties are extended, or the ensure
    // methods would add a second SignedProperties.
    unsignedProperties = nullptr;
    unsignedSignatureProperties = nullptr;
    signatureTimeStampElement = nullptr;
    signedProperties = nullptr;
    signedSignatureProperties = nullptr;
    signedDataObjectProperties = nullptr;
    signingTimeElement = nullptr;

    const XMLChText ns(context.xadesNamespace);
    XAdES::ChildIterator unsignedIterator(qualifyingProperties, ns, XMLChText("UnsignedProperties"));
    unsignedProperties = unsignedIterator.next();
    if (!unsignedProperties) {
        if (!create)
            throw XAdES::Exception(4);
        // Only UnsignedProperties is made here. UnsignedSignatureProperties stays null until
        // AddSignatureTimeStamp makes it through its own ensure call.
        ensureUnsignedProperties(counter, useRfc3161, useGuid);
        return;
    }
    // The iterator has already given the first match, so another one means the element is
    // repeated: exactly one is accepted.
    if (unsignedIterator.next())
        throw XAdES::Exception(5);

    XAdES::ChildIterator signatureIterator(unsignedProperties, ns, XMLChText("UnsignedSignatureProperties"));
    unsignedSignatureProperties = signatureIterator.first();
    if (!unsignedSignatureProperties) {
        if (!create)
            throw XAdES::Exception(6);
        ensureUnsignedSignatureProperties(counter, useRfc3161, useGuid);
        return;
    }
    // The search goes on from the element found, since UnsignedSignatureProperties may not be
    // repeated either.
    XAdES::SiblingIterator more(unsignedSignatureProperties, ns, XMLChText("UnsignedSignatureProperties"));
    if (more.next())
        throw XAdES::Exception(7);
    // With create the caller is about to add a stamp, so existing ones are neither required nor
    // loaded.
    if (create)
        return;

    // Stamps are looked up in the XAdES 1.3.2 namespace whatever the context's namespace is, while
    // their ancestors above were matched in the context's.
    XAdES::ChildIterator stamps(unsignedSignatureProperties, XMLChText(XmlNames::xades132),
                                XMLChText("SignatureTimeStamp"));
    signatureTimeStampElement = stamps.first();
    if (!signatureTimeStampElement)
        throw XAdES::Exception(15);
    // The object is stored before Load runs, so the getter still returns it when Load throws.
    signatureTimeStamp = std::make_unique<SignatureTimeStamp>(context, signatureTimeStampElement);
    signatureTimeStamp->Load();
}
