// Hash-only detached signatures (option 39): not offered yet.
#include "signing/BrevantaLib.h"
#include "signing/ResultCodes.h"
#include "signing/SigningResult.h"
#include "xmlsig/XmlContext.h"

namespace {

constexpr int notImplementedText = 335;

}  // namespace

bool XmlContext::signOnlyHashes(DSIGSignature*, xercesc::DOMElement*, XSECCryptoKey*, SigningResult& result,
                                Crypto::Platform*, Crypto::Certificate*, const std::string&, const std::string&, int)
{
    BrevantaLib::SetCatalogueError(result, ResultCode::Failed, notImplementedText,
                                   static_cast<std::int16_t>(request.language));
    return false;
}
