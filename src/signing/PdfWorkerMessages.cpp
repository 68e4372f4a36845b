#include "signing/PdfWorkerMessages.h"

#include "signing/WorkerMessageReader.h"
#include "signing/WorkerMessageWriter.h"

namespace {

// The least a record of each kind takes: its fields' lengths and numbers.
constexpr std::size_t fieldSize = 8;
constexpr std::size_t certificateFields = 12;
constexpr std::size_t signatureFields = 10 + certificateFields + 5;

}  // namespace

std::string PdfWorkerMessages::request(const PdfWorkerRequest& request)
{
    WorkerMessageWriter writer;
    writer.numbers(request.options);
    writer.text(request.fieldName);
    writer.text(request.localFile);
    writer.number(request.loadOnly ? 1 : 0);
    return writer.take();
}

bool PdfWorkerMessages::readRequest(const std::string& message, PdfWorkerRequest& request)
{
    WorkerMessageReader reader(message);
    std::int64_t loadOnly = 0;
    if (!reader.numbers(request.options) || !reader.text(request.fieldName) || !reader.text(request.localFile) ||
        !reader.number(loadOnly))
        return false;
    request.loadOnly = loadOnly != 0;
    return reader.atEnd();
}

std::string PdfWorkerMessages::answer(const SigningResult& result, bool memoryLimitReached)
{
    WorkerMessageWriter writer;
    writer.number(memoryLimitReached ? 1 : 0);
    writer.number(result.error);
    writer.text(result.errorMessage);
    writer.certificates(result.certificates);
    writer.number(std::int64_t(result.signatures.size()));
    for (const SignatureInfo& signature : result.signatures)
        writer.signature(signature);
    return writer.take();
}

bool PdfWorkerMessages::readAnswer(const std::string& message, SigningResult& result, bool& memoryLimitReached)
{
    WorkerMessageReader reader(message);
    result = SigningResult();
    std::int64_t limit = 0;
    std::size_t signatures = 0;
    if (!reader.number(limit) || !reader.integer(result.error) || !reader.text(result.errorMessage) ||
        !reader.certificates(result.certificates) || !reader.count(signatures, signatureFields * fieldSize))
        return false;
    memoryLimitReached = limit != 0;
    result.signatures.resize(signatures);
    for (SignatureInfo& signature : result.signatures)
        if (!reader.signature(signature))
            return false;
    return reader.atEnd();
}
