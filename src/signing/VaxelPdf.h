#pragma once

#include <memory>
#include <string>
#include <vector>

class SignContext;
struct SigningResult;

namespace Crypto {
class Platform;
}

namespace PoDoFo {
class PdfMemDocument;
}

namespace PDF {
class Signature;
}

// The library's PDF engine: verifies the signatures of a document (and, for signing, counts
// them). It keeps no state between calls; each operation reads its settings from a SignContext.
class VaxelPdf {
public:
    virtual ~VaxelPdf() = default;

    // Verifies every accepted signature of the context's document (content: its Base64 text,
    // or empty to read the context's localFile), restricted to the field named by the
    // context's fieldName when that is set. out is overwritten: error 1, -12 "Signature
    // INVALID", -108 "Failed to load PDF Signature field", or -1 with PoDoFo's text.
    void VerifyPdf(SigningResult& out, SignContext& context, const std::string& content);

    // The accepted signatures of a document (/Filter /Adobe.PPKLite with /SubFilter
    // adbe.pkcs7.detached or ETSI.CAdES.detached), in object order, named by their field; only
    // the field called fieldName when that is not empty. out's error is 1, or -1 with PoDoFo's
    // text when the walk failed (signatures is then empty).
    void LoadSignatures(SigningResult& out, PoDoFo::PdfMemDocument& document,
                        std::vector<std::unique_ptr<PDF::Signature>>& signatures, Crypto::Platform* platform,
                        const SignContext& context, const std::string& fieldName);
};
