/*
 * Restricts a parser before it reads XML from outside: no external DTD, no schema loading, no
 * default entity resolution and a cap on entity expansion. The guard must be built before the
 * parse, and the parser must outlive it, because the destructor still calls it.
 */
#include "xmlsig/UntrustedXml.h"

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUri.hpp>

#include "crypto/VaxelInputStream.h"
#include "xmlsig/BoundedDomParser.h"
#include "xmlsig/XMLChText.h"

namespace {

// An input source whose stream is the program's URL stream for its system id.
class UrlInputSource : public xercesc::InputSource {
public:
    explicit UrlInputSource(const XMLCh* url) : InputSource(url) {}
    xercesc::BinInputStream* makeStream() const override
    {
        const xercesc::XMLUri uri(getSystemId(), xercesc::XMLPlatformUtils::fgMemoryManager);
        return new VaxelInputStream(uri);
    }
};

}  // namespace

UntrustedXml::UntrustedXml(BoundedDomParser& parser) : parser(parser)
{
    security.setEntityExpansionLimit(entityExpansionLimit);
    parser.setLoadExternalDTD(false);
    parser.setLoadSchema(false);
    parser.setDisableDefaultEntityResolution(true);
    parser.setSecurityManager(&security);
}

UntrustedXml::~UntrustedXml()
{
    // The parser does not own the manager, so its pointer must be cleared before the guard goes.
    parser.setSecurityManager(nullptr);
}

void UntrustedXml::parseUrl(const std::string& url)
{
    const XMLChText systemId(url);
    UrlInputSource source(systemId);
    parser.parse(source);
}
