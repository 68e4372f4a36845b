/*
 * Turns jobs, answers, questions and replies into flat messages and back. A message carries no
 * field names, so the order of the calls is the format: each writing method has a reading one that
 * takes the same fields in the same order, and a change to one needs the same change in the other.
 * The readers chain their reads with &&, stop at the first that fails and accept a message only if
 * nothing is left behind the last field. They fill their output as they go, so after false it may
 * be partly set and must not be used.
 */
#include "signing/XmlWorkerMessages.h"

#include <cstdint>
#include <limits>

#include "signing/WorkerMessageReader.h"
#include "signing/WorkerMessageWriter.h"

namespace {

// The first field of what the process sends: an answer, or the kind of a question.
constexpr std::int64_t answerKind = 0;
// The answer to ReadTimeStampAnswer in its own form: apart from the kinds of questions.
constexpr std::int64_t timeStampAnswerKind = -1;

// Writes the fields that every kind of request shares, for jobs and for the question about a
// certificate.
void writeCommon(WorkerMessageWriter& writer, const ApiRequest& request, bool firstBytesApart)
{
    writer.number(request.contentType);
    writer.texts(request.files);
    // Count and texts are written one by one here, in the form that reader.texts takes back in
    // readCommon, because the first text may have to be replaced. With firstBytesApart, two texts
    // go out as the count 2, an empty text and the second text, so positions and count stay as
    // they were.
    writer.number(std::int64_t(request.bytes.size()));
    for (std::size_t i = 0; i < request.bytes.size(); ++i)
        writer.text(i == 0 && firstBytesApart ? std::string() : request.bytes[i]);
    writer.texts(request.sigId);
    writer.texts(request.saveFileNames);
    writer.text(request.displayMessage);
    writer.certificates(request.certificates);
    writer.number(request.language);
    writer.numbers(request.options);
    writer.texts(request.CAs);
}

// Mirrors writeCommon field by field. It leaves the check for the message's end to its callers,
// since more fields may follow.
bool readCommon(WorkerMessageReader& reader, ApiRequest& request)
{
    return reader.integer(request.contentType) && reader.texts(request.files) && reader.texts(request.bytes) &&
           reader.texts(request.sigId) && reader.texts(request.saveFileNames) && reader.text(request.displayMessage) &&
           reader.certificates(request.certificates) && reader.integer(request.language) &&
           reader.numbers(request.options) && reader.texts(request.CAs);
}

}  // namespace

// The operation goes first because the reader needs it to know which request the common fields
// belong to and which fields come last.
std::string XmlWorkerMessages::request(const XmlWorkerJob& job, bool firstBytesApart)
{
    WorkerMessageWriter writer;
    writer.number(std::int64_t(job.operation));
    writer.number(firstBytesApart ? 1 : 0);
    writer.text(job.folder);
    writer.texts(job.settings);
    writeCommon(writer, job.common(), firstBytesApart);
    if (job.onTimestamp()) {
        writer.text(job.timestamp.TSPFile);
        writer.text(job.timestamp.TSAServer);
        writer.text(job.timestamp.prefix);
    } else {
        writer.texts(job.xml.URIId);
        writer.texts(job.xml.xmlNodePaths);
        writer.texts(job.xml.references);
        writer.texts(job.xml.sigPlacementPaths);
        writer.text(job.xml.IdAttributeName);
        writer.text(job.xml.hmacPassword);
    }
    return writer.take();
}

bool XmlWorkerMessages::readRequest(const std::string& message, XmlWorkerJob& job, bool& firstBytesApart)
{
    WorkerMessageReader reader(message);
    std::int64_t operation = 0;
    std::int64_t apart = 0;
    // The range is checked on the full number before it becomes an Operation: 1 to 5 pass, 0 and 6
    // are refused. An operation added after ReadTimeStampAnswer needs this upper bound moved.
    if (!reader.number(operation) || operation < std::int64_t(XmlWorkerJob::Operation::VerifyXML) ||
        operation > std::int64_t(XmlWorkerJob::Operation::ReadTimeStampAnswer) || !reader.number(apart))
        return false;
    // Must be set before job.common() is called below, which picks the timestamp or the XML
    // request by it.
    job.operation = XmlWorkerJob::Operation(operation);
    firstBytesApart = apart != 0;
    // A first text that travels apart needs its place in the list, so the flag together with an
    // empty list is refused.
    if (!reader.text(job.folder) || !reader.texts(job.settings) || !readCommon(reader, job.common()) ||
        (firstBytesApart && job.common().bytes.empty()))
        return false;
    if (job.onTimestamp())
        return reader.text(job.timestamp.TSPFile) && reader.text(job.timestamp.TSAServer) &&
               reader.text(job.timestamp.prefix) && reader.atEnd();
    return reader.texts(job.xml.URIId) && reader.texts(job.xml.xmlNodePaths) && reader.texts(job.xml.references) &&
           reader.texts(job.xml.sigPlacementPaths) && reader.text(job.xml.IdAttributeName) &&
           reader.text(job.xml.hmacPassword) && reader.atEnd();
}

std::string XmlWorkerMessages::answer(const SigningResult& result, const std::vector<CertificateInfo>& certificates,
                                      bool memoryLimitReached)
{
    WorkerMessageWriter writer;
    writer.number(answerKind);
    writer.number(memoryLimitReached ? 1 : 0);
    writer.result(result);
    writer.certificates(certificates);
    return writer.take();
}

bool XmlWorkerMessages::isAnswer(const std::string& message)
{
    WorkerMessageReader reader(message);
    std::int64_t kind = -1;
    // The read must succeed before kind is compared: its starting value -1 is itself
    // timeStampAnswerKind, so a message without a number would otherwise pass.
    return reader.number(kind) && (kind == answerKind || kind == timeStampAnswerKind);
}

bool XmlWorkerMessages::readAnswer(const std::string& message, SigningResult& result,
                                   std::vector<CertificateInfo>& certificates, bool& memoryLimitReached)
{
    WorkerMessageReader reader(message);
    std::int64_t kind = -1;
    std::int64_t limit = 0;
    // Only the common form is taken: a time-stamp answer, though isAnswer accepts it, is refused
    // here by its kind.
    if (!reader.number(kind) || kind != answerKind || !reader.number(limit) || !reader.result(result) ||
        !reader.certificates(certificates))
        return false;
    memoryLimitReached = limit != 0;
    return reader.atEnd();
}

namespace {

// One filled field is enough for a record to count as present.
bool isEmpty(const TimestampRecord& record)
{
    return record.policy.empty() && record.digest.empty() && record.digestAlg.empty() && record.creationTime.empty() &&
           record.serialNumber.empty() && record.nonce.empty();
}

// The fields of a time-stamp answer that only some answers may carry: what the reading process
// could not have found is no answer it wrote.
bool consistent(const XmlWorkerTimeStamp& stamp)
{
    const bool complete = stamp.incomplete.empty();
    // An incomplete response may have neither status nor grant. Not being granted, it then also
    // falls under the next checks, which leave it no info, no authority result and no signedInfo;
    // only the two signatures stay free.
    if (!complete && (!stamp.status.empty() || stamp.granted))
        return false;
    if (complete && stamp.status.empty())
        return false;
    // Without a grant the authority must still be at its initial 0, so both a valid result of 1
    // and a negative exception code are refused.
    if (!stamp.granted && (!isEmpty(stamp.info) || stamp.authority != XmlWorkerTimeStamp::authorityInvalid))
        return false;
    // Above 1 no value has a meaning; below 0 lie the exception codes.
    if (stamp.authority > XmlWorkerTimeStamp::authorityValid)
        return false;
    // A valid authority does not require signedInfo to be filled; any other result requires it to
    // be empty.
    return stamp.authority == XmlWorkerTimeStamp::authorityValid || isEmpty(stamp.signedInfo);
}

}  // namespace

// Writes the stamp as it stands; whether its fields agree is judged on the reading side, by
// consistent().
std::string XmlWorkerMessages::timeStampAnswer(const XmlWorkerTimeStamp& stamp)
{
    WorkerMessageWriter writer;
    writer.number(timeStampAnswerKind);
    writer.text(stamp.incomplete);
    writer.text(stamp.status);
    writer.number(stamp.granted ? 1 : 0);
    writer.timestamp(stamp.info);
    writer.number(stamp.authority);
    writer.timestamp(stamp.signedInfo);
    writer.text(stamp.signature);
    writer.text(stamp.rootSignature);
    return writer.take();
}

bool XmlWorkerMessages::isTimeStampAnswer(const std::string& message)
{
    WorkerMessageReader reader(message);
    std::int64_t kind = 0;
    return reader.number(kind) && kind == timeStampAnswerKind;
}

bool XmlWorkerMessages::readTimeStampAnswer(const std::string& message, XmlWorkerTimeStamp& stamp)
{
    WorkerMessageReader reader(message);
    std::int64_t kind = 0;
    std::int64_t granted = -1;
    std::int64_t authority = 0;
    // Stricter than the other flags, where any number but 0 counts as true: granted must be
    // exactly 0 or 1. The authority is held to 32 bits before the cast below, which could
    // otherwise turn 4294967297 into 1, the value for a valid authority.
    if (!reader.number(kind) || kind != timeStampAnswerKind || !reader.text(stamp.incomplete) ||
        !reader.text(stamp.status) || !reader.number(granted) || (granted != 0 && granted != 1) ||
        !reader.timestamp(stamp.info) || !reader.number(authority) ||
        authority < std::numeric_limits<std::int32_t>::min() || authority > std::numeric_limits<std::int32_t>::max() ||
        !reader.timestamp(stamp.signedInfo) || !reader.text(stamp.signature) || !reader.text(stamp.rootSignature) ||
        !reader.atEnd())
        return false;
    stamp.granted = granted == 1;
    stamp.authority = std::int32_t(authority);
    return consistent(stamp);
}

// Only the fields that the kind uses are written, so a new kind needs a case here and a matching
// one in readQuestion.
std::string XmlWorkerMessages::question(const XmlWorkerQuestion& question)
{
    WorkerMessageWriter writer;
    writer.number(std::int64_t(question.kind));
    switch (question.kind) {
        case XmlWorkerQuestion::Kind::KeyFor:
            writer.certificate(question.certificate);
            break;
        case XmlWorkerQuestion::Kind::Unwrap:
            writer.number(question.key);
            writer.text(question.cipher);
            writer.number(question.padding);
            writer.text(question.hashUri);
            writer.text(question.mgfUri);
            writer.text(question.parameters);
            break;
        case XmlWorkerQuestion::Kind::ChooseCertificate:
            // The bytes go along in full here: nothing of a question's request travels apart.
            writeCommon(writer, question.request, false);
            break;
        case XmlWorkerQuestion::Kind::ReadFile:
        case XmlWorkerQuestion::Kind::Download:
            writer.text(question.path);
            break;
        case XmlWorkerQuestion::Kind::DownloadCrl:
            writer.text(question.path);
            writer.number(question.milliseconds);
            writer.texts(question.chain);
            writer.number(question.certStore);
            break;
        case XmlWorkerQuestion::Kind::PersonalCertificates:
            break;
    }
    return writer.take();
}

bool XmlWorkerMessages::readQuestion(const std::string& message, XmlWorkerQuestion& question)
{
    WorkerMessageReader reader(message);
    std::int64_t kind = 0;
    if (!reader.number(kind))
        return false;
    switch (XmlWorkerQuestion::Kind(kind)) {
        case XmlWorkerQuestion::Kind::KeyFor:
            question.kind = XmlWorkerQuestion::Kind::KeyFor;
            return reader.certificate(question.certificate) && reader.atEnd();
        case XmlWorkerQuestion::Kind::Unwrap:
            question.kind = XmlWorkerQuestion::Kind::Unwrap;
            // The 64-bit fields are read with number and the 32-bit ones with integer, though both
            // are written with number.
            return reader.number(question.key) && reader.text(question.cipher) && reader.integer(question.padding) &&
                   reader.text(question.hashUri) && reader.text(question.mgfUri) && reader.text(question.parameters) &&
                   reader.atEnd();
        case XmlWorkerQuestion::Kind::ChooseCertificate:
            question.kind = XmlWorkerQuestion::Kind::ChooseCertificate;
            return readCommon(reader, question.request) && reader.atEnd();
        case XmlWorkerQuestion::Kind::ReadFile:
        case XmlWorkerQuestion::Kind::Download:
            // Both kinds have the same single field, so the number read decides which of the two
            // it is.
            question.kind = XmlWorkerQuestion::Kind(kind);
            return reader.text(question.path) && reader.atEnd();
        case XmlWorkerQuestion::Kind::DownloadCrl:
            question.kind = XmlWorkerQuestion::Kind::DownloadCrl;
            return reader.text(question.path) && reader.number(question.milliseconds) && reader.texts(question.chain) &&
                   reader.integer(question.certStore) && reader.atEnd();
        case XmlWorkerQuestion::Kind::PersonalCertificates:
            question.kind = XmlWorkerQuestion::Kind::PersonalCertificates;
            return reader.atEnd();
    }
    // Reached by a kind without a case, such as the 0 or -1 that starts an answer.
    return false;
}

// A reply has one form for all questions and does not name the kind it answers, so the asker must
// know what it asked. Fields that the question did not concern go out with their initial values,
// such as -1 for key.
std::string XmlWorkerMessages::reply(const XmlWorkerReply& reply)
{
    WorkerMessageWriter writer;
    writer.number(reply.done ? 1 : 0);
    writer.text(reply.refusal);
    writer.number(reply.key);
    writer.number(reply.keyLength);
    writer.text(reply.plain);
    writer.certificates(reply.certificates);
    writer.text(reply.content);
    return writer.take();
}

bool XmlWorkerMessages::readReply(const std::string& message, XmlWorkerReply& reply)
{
    WorkerMessageReader reader(message);
    std::int64_t done = 0;
    if (!reader.number(done) || !reader.text(reply.refusal) || !reader.number(reply.key) ||
        !reader.number(reply.keyLength) || !reader.text(reply.plain) || !reader.certificates(reply.certificates) ||
        !reader.text(reply.content))
        return false;
    reply.done = done != 0;
    // The return value, not reply.done, tells whether the reply may be used, since done is set
    // before this last check.
    return reader.atEnd();
}
