#include "xmlsig/QuickSignatureCheck.h"

#include <memory>
#include <vector>
#include <xercesc/dom/DOMElement.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGReferenceList.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/dsig/DSIGTransformC14n.hpp>
#include <xsec/enc/XSECCryptoProvider.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "xmlsig/EnvelopedDigest.h"

using namespace xercesc;

namespace {

bool digestMatches(const DSIGReference& reference, const std::vector<XMLByte>& digest)
{
    if (digest.empty())
        return false;
    std::vector<XMLByte> stored(XSECPlatformUtils::g_cryptoProvider->getMaxHashSize());
    stored.resize(reference.readHash(stored.data(), static_cast<unsigned int>(stored.size())));
    return stored == digest;
}

}  // namespace

bool QuickSignatureCheck::confirmsValid(DSIGSignature& signature, DOMElement* signatureElement)
{
    try {
        const DSIGReferenceList* references = signature.getReferenceList();
        if (!references || !signatureElement || !signatureElement->getParentNode())
            return false;
        for (DSIGReferenceList::size_type i = 0; i < references->getSize(); ++i) {
            const DSIGReference* reference = references->item(i);
            if (reference->isManifest())
                return false;
            DSIGTransformC14n* canonicalization = nullptr;
            if (EnvelopedDigest::isWholeDocument(*reference, canonicalization)) {
                if (!digestMatches(*reference,
                                   EnvelopedDigest::compute(signatureElement, *reference, canonicalization)))
                    return false;
            } else if (!reference->checkHash()) {
                return false;
            }
        }
        return signature.verifySignatureOnly();
    } catch (...) {
        return false;
    }
}
