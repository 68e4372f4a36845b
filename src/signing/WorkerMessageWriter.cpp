/*
 * Breaks signing records down into calls of number() and text(), which append to one growing
 * string. Nothing in that string names a field, so the order of the calls is the format: moving,
 * adding or dropping one shifts whatever is read after it.
 */
#include "signing/WorkerMessageWriter.h"

void WorkerMessageWriter::number(std::int64_t value)
{
    char bytes[sizeof value];
    // Shifting puts the lowest byte first whatever the host's byte order: 258 becomes 02 01 and
    // six zero bytes. The value is made unsigned before the shift, so -1 gives eight ff bytes.
    for (std::size_t i = 0; i < sizeof value; ++i)
        bytes[i] = static_cast<char>((std::uint64_t(value) >> (8 * i)) & 0xff);
    out.append(bytes, sizeof bytes);
}

void WorkerMessageWriter::text(const std::string& value)
{
    // The length counts bytes, not characters, so a text may hold zero bytes. "ab" takes ten
    // bytes, an empty text eight.
    number(std::int64_t(value.size()));
    out += value;
}

void WorkerMessageWriter::texts(const std::vector<std::string>& values)
{
    number(std::int64_t(values.size()));
    for (const std::string& value : values)
        text(value);
}

void WorkerMessageWriter::numbers(const std::set<std::int32_t>& values)
{
    number(std::int64_t(values.size()));
    // A set iterates in ascending order without duplicates: {7, 3} is written as 2, 3, 7.
    for (std::int32_t value : values)
        number(value);
}

void WorkerMessageWriter::certificate(const CertificateInfo& info)
{
    for (const std::string* field : {&info.certHash, &info.serialNumber, &info.subject, &info.subjectDN, &info.issuer,
                                     &info.issuerDN, &info.status, &info.expirationDate, &info.certificate})
        text(*field);
    number(info.timeValid ? 1 : 0);
    number(info.error);
    number(info.certStore);
}

void WorkerMessageWriter::certificates(const std::vector<CertificateInfo>& infos)
{
    number(std::int64_t(infos.size()));
    for (const CertificateInfo& info : infos)
        certificate(info);
}

void WorkerMessageWriter::signature(const SignatureInfo& signature)
{
    for (const std::string* field : {&signature.sigId, &signature.reason, &signature.location, &signature.contact,
                                     &signature.status, &signature.biometricData})
        text(*field);
    number(signature.signingTime);
    number(signature.docRevision);
    number(signature.revisions);
    number(signature.error);
    // Written in place without a count or a presence mark, so an empty certificate still takes all
    // its fields.
    certificate(signature.certificate);
    text(signature.image.image);
    number(signature.image.posX);
    number(signature.image.posY);
    number(signature.image.scaleX);
    number(signature.image.scaleY);
}

void WorkerMessageWriter::timestamp(const TimestampRecord& stamp)
{
    for (const std::string* field :
         {&stamp.policy, &stamp.digest, &stamp.digestAlg, &stamp.creationTime, &stamp.serialNumber, &stamp.nonce})
        text(*field);
}

void WorkerMessageWriter::result(const SigningResult& result)
{
    text(result.result);
    text(result.filename);
    number(result.error);
    text(result.errorMessage);
    certificates(result.certificates);
    // An empty list leaves just its zero count.
    number(std::int64_t(result.timestamps.size()));
    for (const TimestampRecord& stamp : result.timestamps)
        timestamp(stamp);
    number(std::int64_t(result.signatures.size()));
    for (const SignatureInfo& info : result.signatures)
        signature(info);
    text(result.resultBase64);
}
