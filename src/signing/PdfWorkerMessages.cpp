/*
 * Turns the request to the PDF verifying process and its answer into flat messages, and reads them
 * back. Each reader takes the fields in the exact order its writer put them, since nothing in a
 * message names a field; a change on one side needs the same change on the other. Readers fill the
 * caller's object as they go, so after false it may be half filled and must not be used.
 */
#include "signing/PdfWorkerMessages.h"

#include <algorithm>

#include "signing/WorkerMessageReader.h"
#include "signing/WorkerMessageWriter.h"
#include "signing/XmlWorkerMessages.h"

namespace {

// The least a record of each kind takes: its fields' lengths and numbers.
constexpr std::size_t fieldSize = 8;
constexpr std::size_t certificateFields = 12;
// 10 + 12 + 5 = 27 fields, so a signature takes at least 27 * 8 = 216 bytes. Set higher than what
// is really written, this would make readAnswer refuse good answers.
constexpr std::size_t signatureFields = 10 + certificateFields + 5;
constexpr std::size_t widgetFields = 4;

}  // namespace

std::string PdfWorkerMessages::request(const PdfWorkerRequest& request)
{
    WorkerMessageWriter writer;
    writer.numbers(request.options);
    writer.text(request.fieldName);
    writer.text(request.localFile);
    writer.number(request.loadOnly ? 1 : 0);
    writer.number(request.listedWidgets);
    writer.texts(request.settings);
    return writer.take();
}

bool PdfWorkerMessages::readRequest(const std::string& message, PdfWorkerRequest& request)
{
    WorkerMessageReader reader(message);
    std::int64_t loadOnly = 0;
    if (!reader.numbers(request.options) || !reader.text(request.fieldName) || !reader.text(request.localFile) ||
        !reader.number(loadOnly) || !reader.number(request.listedWidgets) || !reader.texts(request.settings))
        return false;
    request.loadOnly = loadOnly != 0;
    // Bytes left over mean the two sides disagree on the layout, so the message is refused
    // although each field was read.
    return reader.atEnd();
}

std::string PdfWorkerMessages::answer(const PdfVerification& verification, bool memoryLimitReached,
                                      std::int64_t listedWidgets)
{
    const SigningResult& outcome = verification.outcome;
    WorkerMessageWriter writer;
    writer.number(memoryLimitReached ? 1 : 0);
    writer.number(outcome.error);
    writer.text(outcome.errorMessage);
    writer.number(std::int64_t(outcome.signatures.size()));
    for (const SignatureInfo& signature : outcome.signatures)
        writer.signature(signature);
    writer.texts(verification.images);
    writer.number(verification.widgetCount);
    // The limit is raised to 0 before the cast, as -1 would become a huge unsigned number and list
    // every widget. With 5 widgets, a limit of 3 lists 3 and a limit of -1 lists none.
    const std::size_t listed =
        std::min(verification.widgets.size(), std::size_t(std::max<std::int64_t>(0, listedWidgets)));
    writer.number(std::int64_t(listed));
    for (std::size_t i = 0; i < listed; ++i) {
        const PdfVerification::Widget& widget = verification.widgets[i];
        writer.text(widget.name);
        writer.number(std::int64_t(widget.signature));
        writer.number(widget.image);
        writer.text(widget.biometricData);
    }
    return writer.take();
}

bool PdfWorkerMessages::readAnswer(const std::string& message, PdfVerification& verification, bool& memoryLimitReached)
{
    WorkerMessageReader reader(message);
    verification = PdfVerification();
    SigningResult& outcome = verification.outcome;
    std::int64_t limit = 0;
    std::size_t count = 0;
    // The count is checked against the least size of a signature before the resize below, so a
    // false count cannot make this side allocate far more than the message could hold.
    if (!reader.number(limit) || !reader.integer(outcome.error) || !reader.text(outcome.errorMessage) ||
        !reader.count(count, signatureFields * fieldSize))
        return false;
    memoryLimitReached = limit != 0;
    outcome.signatures.resize(count);
    for (SignatureInfo& signature : outcome.signatures)
        if (!reader.signature(signature))
            return false;
    // The total may exceed the listed widgets but not fall below them, so the difference, the
    // number left out, is never negative.
    if (!reader.texts(verification.images) || !reader.number(verification.widgetCount) ||
        !reader.count(count, widgetFields * fieldSize) || verification.widgetCount < std::int64_t(count))
        return false;
    verification.widgets.resize(count);
    for (PdfVerification::Widget& widget : verification.widgets) {
        std::int64_t signature = 0;
        if (!reader.text(widget.name) || !reader.number(signature) || !reader.number(widget.image) ||
            !reader.text(widget.biometricData))
            return false;
        // Both numbers are used as indexes later, so they must fall within the lists read above:
        // with 2 images, 0 and 1 pass and 2 is refused. An image of -1 passes as naming none,
        // while a signature has no such value.
        if (signature < 0 || std::uint64_t(signature) >= outcome.signatures.size() || widget.image < -1 ||
            (widget.image >= 0 && std::uint64_t(widget.image) >= verification.images.size()))
            return false;
        widget.signature = std::size_t(signature);
    }
    return reader.atEnd();
}

bool PdfWorkerMessages::isQuestion(const std::string& message)
{
    WorkerMessageReader reader(message);
    std::int64_t kind = 0;
    return reader.number(kind) && (kind == std::int64_t(XmlWorkerQuestion::Kind::Download) ||
                                   kind == std::int64_t(XmlWorkerQuestion::Kind::DownloadCrl));
}
