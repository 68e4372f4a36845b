#pragma once

#include <xsec/framework/XSECURIResolver.hpp>

#include "xmlsig/ReferenceSources.h"

// The resolver of signatures under verification: reads a URI outside the document through
// the program's URL streams only when the deployment allows its source, and refuses every
// other one with an XSECException (ErrorOpeningURI). The content check of the signature
// refuses such references before this is ever asked; this keeps any path into the signature
// library that the check did not foresee from reading outside.
class VerificationURIResolver : public XSECURIResolver {
public:
    explicit VerificationURIResolver(ReferenceSources sources);
    ~VerificationURIResolver() override = default;

    xercesc::BinInputStream* resolveURI(const XMLCh* uri) override;
    // Ignored: relative URIs are never resolved.
    void setBaseURI(const XMLCh* uri) override;
    XSECURIResolver* clone() override;

private:
    ReferenceSources sources;
};
