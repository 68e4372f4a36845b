// Feeds arbitrary documents to XML signature verification as a web page would send them.
// Whatever the bytes, verification must end with an answer: no crash, no read outside the
// document (the process has no allowed reference sources), and never "valid" for a document
// that carries no signature at all.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "signing/BrevantaLib.h"
#include "signing/SigningResult.h"
#include "xmlsig/XmlContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static BrevantaLib& library = BrevantaLib::instance();
    (void)library;
    const std::string document(reinterpret_cast<const char*>(data), size);
    XmlRequest request;
    request.contentType = 1;
    request.bytes = {"XML:" + document};
    XmlContext context(request);
    const SigningResult result = context.verifyX(BrevantaLib::defaultPlatform());
    if (result.error == 1 && result.signatures.empty())
        std::abort();
    return 0;
}
