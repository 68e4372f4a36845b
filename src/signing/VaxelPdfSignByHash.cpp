// Signing a digest that the web application's server computed: no document is read or
// written; the answer is the signature value or a CMS SignedData over that digest.
#include <podofo/podofo.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

#include "base/LogFormat.h"
#include "base/StringTools.h"
#include "crypto/CMSignatureBotan.h"
#include "crypto/Certificate.h"
#include "crypto/CryptoCodes.h"
#include "crypto/PrecalculatedHash.h"
#include "signing/Base64.h"
#include "signing/CertificateInfo.h"
#include "signing/CertificateListing.h"
#include "signing/NameTables.h"
#include "signing/ResultCodes.h"
#include "signing/SignByHashAuthorisation.h"
#include "signing/SignContext.h"
#include "signing/SignatureInfo.h"
#include "signing/SigningResult.h"
#include "signing/TrustLists.h"
#include "signing/VaxelPdf.h"

namespace {

// The SignedData's room, at least what the encoder asks for.
constexpr int cmsRoom = 4096;
const char* const invalidInput = "Input for PDF SignByHash invalid.";

// Lends a digest to a CMS object as its content hash, and takes it back before the object
// would delete it.
class LentContentHash {
public:
    LentContentHash(Crypto::CMSignatureBotan& cms, Crypto::Hash* hash) : cms(cms)
    {
        delete cms.contentHash;
        cms.contentHash = hash;
    }
    ~LentContentHash() { cms.contentHash = nullptr; }
    LentContentHash(const LentContentHash&) = delete;
    LentContentHash& operator=(const LentContentHash&) = delete;

private:
    Crypto::CMSignatureBotan& cms;
};

}  // namespace

void VaxelPdf::SignByHash(SigningResult& out, SignContext& context)
{
    PoDoFo::PdfError::EnableDebug(false);
    SigningResult result;
    Crypto::Certificate* signer = checkAndListSigner(context, result);
    if (signer == nullptr) {
        out = result;
        return;
    }
    const CertificateInfo signerInfo = result.certificates.back();
    if (result.error != ResultCode::Success) {
        out = result;
        return;
    }

    SignatureInfo info;
    info.sigId = context.fieldName;
    info.signingTime = std::int64_t(std::time(nullptr));
    info.reason = context.reason;
    info.location = context.location;
    info.contact = context.contact;
    info.docRevision = 0;
    info.error = ResultCode::Success;
    info.status = "XXXX";
    info.certificate = signerInfo;
    info.certificate.certificate.clear();
    result.signatures.push_back(info);

    // "algorithm:Base64 digest;server signature;server certificate".
    const std::vector<std::string> parts = splitString(context.hashInput, ';', false);
    const std::vector<std::string> digestPart =
        parts.size() == 3 ? splitString(parts[0], ':', false) : std::vector<std::string>();
    if (parts.size() != 3 || digestPart.size() != 2) {
        result.setError(ResultCode::Error, invalidInput);
        out = result;
        return;
    }
    const std::string& algorithm = digestPart[0];
    int hashType = 0;
    if (algorithm == "sha1")
        hashType = Crypto::HashSHA1;
    else if (algorithm == "sha256")
        hashType = Crypto::HashSHA256;
    if (hashType == 0) {
        result.setError(ResultCode::Error, std::string(invalidInput) + " Unknown hash type " + algorithm);
        out = result;
        return;
    }

    // The deployment decides how strictly the authorising server is checked, not the request.
    if (!verifySignByHashInput(parts[0], parts[1], parts[2], result, context.language, context.platform,
                               signByHashCheckCrl(), true)) {
        out = result;
        return;
    }

    Crypto::PrecalculatedHash hash(hashType, base64Decode(digestPart[1]));
    const std::vector<unsigned char> value = signer->SignHash(&hash);
    if (value.empty()) {
        result.setError(ResultCode::Error, "PDF SignByHash error : cannot create signature, hash type = " + algorithm);
        out = result;
        return;
    }
    if (!context.hasOption(VAXEL_OPTION_RETURN_CMS)) {
        result.result = base64Encode(value);
        out = result;
        return;
    }

    // A SignedData whose message digest is the caller's digest: no content is fed.
    Crypto::CMSignatureBotan cms(signer->getPlatform(), hashType, context.hasOption(VAXEL_OPTION_PADES));
    cms.SetSigner(signer);
    const LentContentHash lent(cms, &hash);
    std::vector<unsigned char> buffer(
        std::size_t(std::max(cmsRoom, cms.GetSignatureSize(hashType, int(digestPart[1].size())))), 0);
    unsigned int length = unsigned(buffer.size());
    if (!cms.Sign(buffer.data(), &length) || length == 0 || length > buffer.size()) {
        logDebugFormat("Error while signing CM signature : Sign!");
        result.setError(ResultCode::Failed, "PoDoFo error while signing CM signature");
        out = result;
        return;
    }
    buffer.resize(length);
    result.result = base64Encode(buffer);
    out = result;
}
