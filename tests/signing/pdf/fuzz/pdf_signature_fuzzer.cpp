// Feeds arbitrary bytes, placed inside a signature dictionary of a small PDF, to PDF signature
// verification: the /ByteRange, /Contents (the CMS), /M and the texts all come from the fuzzer,
// so ranges outside the file, overlapping or negative, and broken DER all arrive. The answer
// must never be a valid signature: nothing here was signed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "signing/Base64.h"
#include "signing/BrevantaLib.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"

namespace {

// A one-page document whose only field's signature dictionary is the fuzzer's text.
std::string documentWith(const std::string& dictionary)
{
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig1) /Rect [0 0 0 0] /P 3 0 R /V 5 0 R >>",
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached " + dictionary + " >>",
    };
    std::string out = "%PDF-1.7\n";
    std::string xref = "xref\n0 6\n0000000000 65535 f \n";
    int number = 1;
    for (const std::string& body : objects) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", out.size());
        xref += entry;
        out += std::to_string(number++) + " 0 obj\n" + body + "\nendobj\n";
    }
    const std::size_t start = out.size();
    out += xref + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static BrevantaLib& library = BrevantaLib::instance();
    const std::string dictionary(reinterpret_cast<const char*>(data), size);
    std::string base64;
    base64Encode(documentWith(dictionary), base64, false);
    PdfRequest request;
    request.contentType = ApiRequest::Bytes;
    request.bytes = {base64};
    const SigningResult result = library.VerifyPDF(request);
    for (const SignatureInfo& signature : result.signatures)
        if (signature.error == 1)
            std::abort();
    return 0;
}
