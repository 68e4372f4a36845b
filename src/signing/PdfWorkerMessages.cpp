#include "signing/PdfWorkerMessages.h"

#include <cstring>

namespace {

class Writer {
public:
    void number(std::int64_t value)
    {
        char bytes[sizeof value];
        for (std::size_t i = 0; i < sizeof value; ++i)
            bytes[i] = static_cast<char>((std::uint64_t(value) >> (8 * i)) & 0xff);
        out.append(bytes, sizeof bytes);
    }
    void text(const std::string& value)
    {
        number(std::int64_t(value.size()));
        out += value;
    }
    void certificate(const CertificateInfo& info)
    {
        for (const std::string* field :
             {&info.certHash, &info.serialNumber, &info.subject, &info.subjectDN, &info.issuer, &info.issuerDN,
              &info.status, &info.expirationDate, &info.certificate})
            text(*field);
        number(info.timeValid ? 1 : 0);
        number(info.error);
        number(info.certStore);
    }

    std::string out;
};

class Reader {
public:
    explicit Reader(const std::string& in) : in(in) {}

    bool number(std::int64_t& value)
    {
        if (in.size() - at < sizeof value)
            return false;
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < sizeof value; ++i)
            bits |= std::uint64_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
        at += sizeof value;
        value = std::int64_t(bits);
        return true;
    }
    template <typename Integer>
    bool integer(Integer& value)
    {
        std::int64_t read = 0;
        if (!number(read))
            return false;
        value = static_cast<Integer>(read);
        return true;
    }
    bool text(std::string& value)
    {
        std::int64_t length = 0;
        if (!number(length) || length < 0 || std::uint64_t(length) > in.size() - at)
            return false;
        value.assign(in, at, std::size_t(length));
        at += std::size_t(length);
        return true;
    }
    // A count of records that each take at least minimum bytes: more than what is left could hold is refused.
    bool count(std::size_t& value, std::size_t minimum)
    {
        std::int64_t read = 0;
        if (!number(read) || read < 0 || std::uint64_t(read) > (in.size() - at) / minimum)
            return false;
        value = std::size_t(read);
        return true;
    }
    bool certificate(CertificateInfo& info)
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
    bool atEnd() const { return at == in.size(); }

private:
    const std::string& in;
    std::size_t at = 0;
};

// The least a record of each kind takes: its fields' lengths and numbers.
constexpr std::size_t fieldSize = 8;
constexpr std::size_t certificateFields = 12;
constexpr std::size_t signatureFields = 10 + certificateFields + 5;

}  // namespace

std::string PdfWorkerMessages::request(const PdfWorkerRequest& request)
{
    Writer writer;
    writer.number(std::int64_t(request.options.size()));
    for (std::int32_t option : request.options)
        writer.number(option);
    writer.text(request.fieldName);
    writer.text(request.localFile);
    writer.number(request.loadOnly ? 1 : 0);
    return writer.out;
}

bool PdfWorkerMessages::readRequest(const std::string& message, PdfWorkerRequest& request)
{
    Reader reader(message);
    std::size_t options = 0;
    if (!reader.count(options, fieldSize))
        return false;
    request.options.clear();
    for (std::size_t i = 0; i < options; ++i) {
        std::int32_t option = 0;
        if (!reader.integer(option))
            return false;
        request.options.insert(option);
    }
    std::int64_t loadOnly = 0;
    if (!reader.text(request.fieldName) || !reader.text(request.localFile) || !reader.number(loadOnly))
        return false;
    request.loadOnly = loadOnly != 0;
    return reader.atEnd();
}

std::string PdfWorkerMessages::answer(const SigningResult& result, bool memoryLimitReached)
{
    Writer writer;
    writer.number(memoryLimitReached ? 1 : 0);
    writer.number(result.error);
    writer.text(result.errorMessage);
    writer.number(std::int64_t(result.certificates.size()));
    for (const CertificateInfo& certificate : result.certificates)
        writer.certificate(certificate);
    writer.number(std::int64_t(result.signatures.size()));
    for (const SignatureInfo& signature : result.signatures) {
        for (const std::string* field : {&signature.sigId, &signature.reason, &signature.location, &signature.contact,
                                         &signature.status, &signature.biometricData})
            writer.text(*field);
        writer.number(signature.signingTime);
        writer.number(signature.docRevision);
        writer.number(signature.revisions);
        writer.number(signature.error);
        writer.certificate(signature.certificate);
        writer.text(signature.image.image);
        writer.number(signature.image.posX);
        writer.number(signature.image.posY);
        writer.number(signature.image.scaleX);
        writer.number(signature.image.scaleY);
    }
    return writer.out;
}

bool PdfWorkerMessages::readAnswer(const std::string& message, SigningResult& result, bool& memoryLimitReached)
{
    Reader reader(message);
    result = SigningResult();
    std::int64_t limit = 0;
    std::size_t certificates = 0;
    if (!reader.number(limit) || !reader.integer(result.error) || !reader.text(result.errorMessage) ||
        !reader.count(certificates, certificateFields * fieldSize))
        return false;
    memoryLimitReached = limit != 0;
    result.certificates.resize(certificates);
    for (CertificateInfo& certificate : result.certificates)
        if (!reader.certificate(certificate))
            return false;
    std::size_t signatures = 0;
    if (!reader.count(signatures, signatureFields * fieldSize))
        return false;
    result.signatures.resize(signatures);
    for (SignatureInfo& signature : result.signatures) {
        for (std::string* field : {&signature.sigId, &signature.reason, &signature.location, &signature.contact,
                                   &signature.status, &signature.biometricData})
            if (!reader.text(*field))
                return false;
        if (!reader.integer(signature.signingTime) || !reader.integer(signature.docRevision) ||
            !reader.integer(signature.revisions) || !reader.integer(signature.error) ||
            !reader.certificate(signature.certificate) || !reader.text(signature.image.image) ||
            !reader.integer(signature.image.posX) || !reader.integer(signature.image.posY) ||
            !reader.integer(signature.image.scaleX) || !reader.integer(signature.image.scaleY))
            return false;
    }
    return reader.atEnd();
}
