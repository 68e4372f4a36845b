#include "crypto/UntrustedXml.h"

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLUri.hpp>

#include "crypto/BoundedDomParser.h"
#include "crypto/VaxelInputStream.h"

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
    // A parse that ran out of memory still counts as running, and the parser refuses a new
    // security manager while one runs.
    parser.endInterruptedParse();
    parser.setSecurityManager(nullptr);
}

void UntrustedXml::parseUrl(const std::string& url)
{
    const xercesc::TranscodeFromStr systemId(reinterpret_cast<const XMLByte*>(url.data()), url.size(), "UTF-8");
    UrlInputSource source(systemId.str());
    parser.parse(source);
}
