/*
 * Has the signing library verify a PDF, then adds up the size of the signature entries in the
 * result. From 8 MiB on, it begins large work at the allocator, which the destructor ends, so the
 * period also covers what is done with the results while this object lives.
 */
#include "api/VerifyPDFController.h"

#include "api/RequestParser.h"
#include "api/SigningLibrary.h"
#include "platform/memory/Allocator.h"
#include "signing/PdfVerification.h"
#include "signing/SigningResult.h"

namespace {

// Listed texts from which a reply is large work: as much as a request body that is.
constexpr std::size_t largeReplyBytes = std::size_t(8) << 20;

}  // namespace

VerifyPDFController::~VerifyPDFController()
{
    if (largeReply)
        Platform::Memory::endLargeWork();
}

int VerifyPDFController::parseRequest(const QJsonObject& json, SigningResult& failure)
{
    return RequestParser::parsePdfRequest(json, failure, request);
}

int VerifyPDFController::execute(std::vector<SigningResult>& results)
{
    results.push_back(SigningLibrary::instance().VerifyPDF(request));
    std::size_t listed = 0;
    for (const SignatureInfo& signature : results.back().signatures)
        listed += PdfVerification::entryBytes(signature);
    // The flag keeps a repeated execute from beginning twice, since the destructor ends the work
    // only once.
    if (listed >= largeReplyBytes && !largeReply) {
        largeReply = true;
        Platform::Memory::beginLargeWork();
    }
    return finish(request, results, 1007);
}
