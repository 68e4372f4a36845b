/*
 * Builds the library's signature object from the accepted element and the document owning it.
 */
#include "xmlsig/ValidatedSignature.h"

#include <xercesc/dom/DOMElement.hpp>
#include <xsec/framework/XSECProvider.hpp>

DSIGSignature* ValidatedSignature::newSignature(XSECProvider& provider) const
{
    return provider.newSignatureFromDOM(signatureElement->getOwnerDocument(), signatureElement);
}
