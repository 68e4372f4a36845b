/*
 * Canonicalises the signature value element a context points to, and hashes the result with the
 * context's platform. Meanwhile the element may carry an extra namespace declaration, taken off
 * again before the text is returned, so the document is briefly changed and must not be in use
 * elsewhere. Without a document or element the text is empty; without a platform or hash the
 * digest is.
 */
#include "xmlsig/CanonicalSignatureValue.h"

#include <memory>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xsec/canon/XSECC14n20010315.hpp>

#include "crypto/Hash.h"
#include "crypto/Platform.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XadesContext.h"
#include "xmlsig/XmlNames.h"

using namespace xercesc;

namespace {

constexpr XMLSize_t blockSize = 512;

}  // namespace

std::string canonicalSignatureValue(XadesContext& context, int canonicalization)
{
    DOMElement* value = context.signatureValueElement;
    if (!context.document || !value)
        return {};
    const std::string declaration = context.dsPrefix.empty() ? "xmlns" : "xmlns:" + context.dsPrefix;
    const XMLChText xmlnsNs(XmlNames::xmlns);
    const XMLChText declarationName(declaration);
    // The look-up goes by local name: prefix ds is declared as xmlns:ds but found as ds, an empty
    // prefix as xmlns. A declaration the element already has is neither replaced nor removed.
    const bool added =
        !value->hasAttributeNS(xmlnsNs, XMLChText(context.dsPrefix.empty() ? "xmlns" : context.dsPrefix));
    if (added)
        value->setAttributeNS(xmlnsNs, declarationName, XMLChText(XmlNames::dsig));

    std::string out;
    {
        // The inner block ends the canonicalizer's life before the element is changed back.
        XSECC14n20010315 canonicalizer(context.document, value);
        // Code 4 is exclusive with comments, 5 inclusive 1.1 without. Codes outside 3 to 6 leave
        // the inclusive 1.0 default.
        canonicalizer.setCommentsProcessing(canonicalization == 2 || canonicalization == 4 || canonicalization == 6);
        if (canonicalization == 3 || canonicalization == 4)
            canonicalizer.setExclusive();
        else if (canonicalization == 5 || canonicalization == 6)
            canonicalizer.setInclusive11();
        unsigned char buffer[blockSize];
        // outputBuffer returns the number of bytes it wrote, 0 at the end: 1200 bytes can arrive
        // as 512, 512 and 176.
        for (XMLSize_t n; (n = canonicalizer.outputBuffer(buffer, blockSize)) > 0;)
            out.append(reinterpret_cast<const char*>(buffer), n);
    }
    if (added)
        value->removeAttributeNS(xmlnsNs, XMLChText(context.dsPrefix.empty() ? "xmlns" : context.dsPrefix));
    return out;
}

std::vector<unsigned char> signatureValueDigest(XadesContext& context, int hashType, int canonicalization)
{
    Crypto::Platform* platform = context.platform();
    std::unique_ptr<Crypto::Hash> hash(platform ? platform->CreateHash(hashType) : nullptr);
    if (!hash)
        return {};
    const std::string canonical = canonicalSignatureValue(context, canonicalization);
    hash->Reset();
    hash->Update(reinterpret_cast<const unsigned char*>(canonical.data()), static_cast<int>(canonical.size()));
    return hash->GetData();
}
