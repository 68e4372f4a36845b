/*
 * Decodes a flat message of 8-byte numbers and length-prefixed texts from front to back. Only
 * number and text advance the position; the other reads are built on them. The message carries no
 * field names, so the order of the reads is the format and must match the writer's. A failed read
 * can leave its output half filled and the position advanced, so the caller has to drop the whole
 * message.
 */
#include "signing/WorkerMessageReader.h"

namespace {

// The least a record of each kind takes: its fields' lengths and numbers.
constexpr std::size_t fieldSize = 8;
// Nine texts, each at least its length, and three numbers, as certificate reads them. A value too
// high here would refuse valid messages.
constexpr std::size_t certificateFields = 12;
// Six texts and four numbers, the certificate, then the image's text and its four numbers: 27
// fields, 216 bytes at least.
constexpr std::size_t signatureFields = 10 + certificateFields + 5;
constexpr std::size_t timestampFields = 6;

}  // namespace

bool WorkerMessageReader::number(std::int64_t& value)
{
    // The position never passes the end, so this subtraction cannot wrap.
    if (in.size() - at < sizeof value)
        return false;
    std::uint64_t bits = 0;
    // Least significant byte first, whatever the host's order: 2C 01 and six zeros give 44 + 256 =
    // 300. Without the cast to unsigned char, a byte from 0x80 up could be sign-extended over the
    // higher bits.
    for (std::size_t i = 0; i < sizeof value; ++i)
        bits |= std::uint64_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
    at += sizeof value;
    value = std::int64_t(bits);
    return true;
}

bool WorkerMessageReader::text(std::string& value)
{
    std::int64_t length = 0;
    // The sign is tested before the cast, which would turn -1 into a huge length. With 5 bytes
    // left, 5 passes and 6 is refused.
    if (!number(length) || length < 0 || std::uint64_t(length) > in.size() - at)
        return false;
    value.assign(in, at, std::size_t(length));
    at += std::size_t(length);
    return true;
}

bool WorkerMessageReader::texts(std::vector<std::string>& values)
{
    std::size_t size = 0;
    if (!count(size, fieldSize))
        return false;
    values.assign(size, std::string());
    for (std::string& value : values)
        if (!text(value))
            return false;
    return true;
}

bool WorkerMessageReader::numbers(std::set<std::int32_t>& values)
{
    std::size_t size = 0;
    if (!count(size, fieldSize))
        return false;
    values.clear();
    for (std::size_t i = 0; i < size; ++i) {
        std::int32_t value = 0;
        if (!integer(value))
            return false;
        // Duplicates merge, so the set can end up smaller than the count read.
        values.insert(value);
    }
    return true;
}

bool WorkerMessageReader::count(std::size_t& value, std::size_t minimum)
{
    std::int64_t read = 0;
    // Dividing what is left avoids a product that could overflow: with 100 bytes left and a
    // minimum of 96, 1 passes and 2 is refused. This also bounds what callers allocate by the
    // message's size. The minimum must not be 0.
    if (!number(read) || read < 0 || std::uint64_t(read) > (in.size() - at) / minimum)
        return false;
    value = std::size_t(read);
    return true;
}

bool WorkerMessageReader::certificate(CertificateInfo& info)
{
    std::int64_t timeValid = 0;
    for (std::string* field : {&info.certHash, &info.serialNumber, &info.subject, &info.subjectDN, &info.issuer,
                               &info.issuerDN, &info.status, &info.expirationDate, &info.certificate})
        if (!text(*field))
            return false;
    if (!number(timeValid) || !integer(info.error) || !integer(info.certStore))
        return false;
    info.timeValid = timeValid != 0;
    return true;
}

bool WorkerMessageReader::certificates(std::vector<CertificateInfo>& infos)
{
    std::size_t size = 0;
    if (!count(size, certificateFields * fieldSize))
        return false;
    infos.assign(size, CertificateInfo());
    for (CertificateInfo& info : infos)
        if (!certificate(info))
            return false;
    return true;
}

bool WorkerMessageReader::signature(SignatureInfo& signature)
{
    for (std::string* field : {&signature.sigId, &signature.reason, &signature.location, &signature.contact,
                               &signature.status, &signature.biometricData})
        if (!text(*field))
            return false;
    // Evaluated left to right up to the first failure, so this chain also fixes the order of the
    // fields.
    return integer(signature.signingTime) && integer(signature.docRevision) && integer(signature.revisions) &&
           integer(signature.error) && certificate(signature.certificate) && text(signature.image.image) &&
           integer(signature.image.posX) && integer(signature.image.posY) && integer(signature.image.scaleX) &&
           integer(signature.image.scaleY);
}

bool WorkerMessageReader::timestamp(TimestampRecord& stamp)
{
    for (std::string* field :
         {&stamp.policy, &stamp.digest, &stamp.digestAlg, &stamp.creationTime, &stamp.serialNumber, &stamp.nonce})
        if (!text(*field))
            return false;
    return true;
}

bool WorkerMessageReader::result(SigningResult& result)
{
    // Starts afresh so that nothing of an earlier result remains.
    result = SigningResult();
    std::size_t size = 0;
    if (!text(result.result) || !text(result.filename) || !integer(result.error) || !text(result.errorMessage) ||
        !certificates(result.certificates) || !count(size, timestampFields * fieldSize))
        return false;
    result.timestamps.resize(size);
    for (TimestampRecord& stamp : result.timestamps)
        if (!timestamp(stamp))
            return false;
    if (!count(size, signatureFields * fieldSize))
        return false;
    result.signatures.resize(size);
    for (SignatureInfo& info : result.signatures)
        if (!signature(info))
            return false;
    // Bytes after this last field are no failure here; atEnd tells the caller about them.
    return text(result.resultBase64);
}
