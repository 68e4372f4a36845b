/*
 * Checks each URI against the allowed sources before VaxelURIResolver opens it, and wraps the
 * resulting stream in a ReferencedDataStream.
 */
#include "xmlsig/VerificationURIResolver.h"

#include <utility>
#include <xsec/framework/XSECException.hpp>

#include "base/LogFormat.h"
#include "xmlsig/ReferencedDataStream.h"
#include "xmlsig/VaxelURIResolver.h"
#include "xmlsig/XMLChText.h"

VerificationURIResolver::VerificationURIResolver(ReferenceSources sources) : sources(std::move(sources)) {}

xercesc::BinInputStream* VerificationURIResolver::resolveURI(const XMLCh* uri)
{
    // Runs before the null check because utf8Text turns null into empty text, which the log line
    // can print.
    const std::string text = utf8Text(uri);
    if (!uri || !sources.allows(text)) {
        logDebugFormat("Verification refused to read %s", text.c_str());
        throw XSECException(XSECException::ErrorOpeningURI, "Reference outside the document refused");
    }
    return new ReferencedDataStream(VaxelURIResolver().resolveURI(uri));
}

void VerificationURIResolver::setBaseURI(const XMLCh*) {}

XSECURIResolver* VerificationURIResolver::clone()
{
    // The copy carries the same sources, so a clone refuses what this resolver refuses.
    return new VerificationURIResolver(sources);
}
