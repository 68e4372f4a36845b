#pragma once

#include <memory>
#include <string>
#include <vector>

class PdfVerification;
class SignContext;
struct SigningResult;

namespace Crypto {
class Certificate;
class Platform;
}  // namespace Crypto

namespace PoDoFo {
class PdfMemDocument;
}

namespace PDF {
class Signature;
}

// The library's PDF engine: signs documents with an incremental update (a signature field,
// optionally visible, whose CMS SignedData covers every byte but its own) and verifies their
// signatures. It keeps no state between calls; each operation reads its settings from a
// SignContext.
class VaxelPdf {
public:
    virtual ~VaxelPdf() = default;

    // Signs the context's document (content: its Base64 text, or empty to read the context's
    // localFile) with the context's signer into a new listed temporary file, named in out's
    // filename and the context's outputFile. out is overwritten: error 1 with the signer's
    // certificate and the new signature described, a certificate check's code, or a failure.
    void Sign(SigningResult& out, SignContext& context, const std::string& content);

    // Signing by precalculated hash: the context's hashInput ("sha1" or "sha256", ":", the
    // Base64 digest; ";" the authorising server's Base64 signature; ";" its Base64 certificate)
    // is authorised, then signed with the context's signer. out is overwritten: error 1 with
    // the Base64 signature value (with option 72 a Base64 CMS SignedData over the digest), or
    // the failure.
    void SignByHash(SigningResult& out, SignContext& context);

    // The number of accepted signatures already in the document.
    int CountSignatures(PoDoFo::PdfMemDocument& document, const SignContext& context);

    // Verifies every accepted signature of the context's document (content: its Base64 text,
    // or empty to read the context's localFile), restricted to the field named by the
    // context's fieldName when that is set. out is overwritten: error 1, -12 "Signature
    // INVALID", -108 "Failed to load PDF Signature field", or -1 with PoDoFo's text.
    void VerifyPdf(SigningResult& out, SignContext& context, const std::string& content);
    // The same verification with each signature dictionary described once and the widgets that
    // name it by number (PdfVerification::listing() gives VerifyPdf's result).
    void VerifyPdf(PdfVerification& out, SignContext& context, const std::string& content);

    // Loads the document in the local file path as signing loads it, and nothing more: out is
    // error 1, or -1 with the reason it could not be loaded.
    static void LoadPdf(SigningResult& out, const std::string& path);

    // A signature field of a document: the widget's name, the signature dictionary its /V
    // names and, when asked for, the picture of its appearance. Fields that name one
    // dictionary share its object, and fields that show one image share its text: a document
    // pays for each once, however many widgets name it.
    struct SignatureField {
        std::string name;
        std::shared_ptr<PDF::Signature> signature;
        std::shared_ptr<const std::string> image;
    };

    // The fields of a document that name an accepted signature (/Filter /Adobe.PPKLite with
    // /SubFilter adbe.pkcs7.detached or ETSI.CAdES.detached), in object order; only the field
    // called fieldName when that is not empty. out's error is 1, or -1 with PoDoFo's text when
    // the walk failed (fields is then empty).
    void LoadSignatures(SigningResult& out, PoDoFo::PdfMemDocument& document, std::vector<SignatureField>& fields,
                        Crypto::Platform* platform, const SignContext& context, const std::string& fieldName);

private:
    void SignPdf(const std::string& inputFile, const std::string& outputFile, SignContext& context,
                 Crypto::Certificate* signer, SigningResult& result, const std::string& content);
};

// Checks the context's signer at the current time: validity unless option 11, chain unless
// option 12, revocation with option 9 (a certificate without CRL distribution point passes
// that check). Null with error -70 without a signer; otherwise the signer, with result's error
// set to the certificate's status code when a check failed (-32 for a failed revocation check
// whose status is 1 or 0).
Crypto::Certificate* checkSigner(SignContext& context, SigningResult& result);

// checkSigner, and when there is a signer, its certificate added to result's certificates (in
// the form the context's options ask for).
Crypto::Certificate* checkAndListSigner(SignContext& context, SigningResult& result);
