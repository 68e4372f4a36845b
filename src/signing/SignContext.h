#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "signing/pdf/VisualRep.h"

struct ApiRequest;
struct SigningResult;
struct VisualRepresentation;

namespace Crypto {
class Certificate;
class Platform;
}  // namespace Crypto

// Everything one PDF operation (sign, sign by hash, verify) needs of its request: options and
// texts, the signer and its platform, the input document staged as a local file, and the signed
// document once the engine has written it. The entry points fill it; the PDF engine reads the
// fields directly. It owns only its own texts and sets; it deletes no file.
class SignContext {
public:
    explicit SignContext(Crypto::Platform* platform);
    virtual ~SignContext();

    // Stores input as the input document and stages it.
    void SetFile(const std::string& input);
    // Stages inputSpec as localFile: a network URL is downloaded into a listed temporary PDF,
    // a local path or "file://" URL is resolved in place. The outcome is in fileStatus.
    void SetFile();
    void SetPrecalculatedHash(const std::string& text);
    // Draws one visual representation of the request on a new surface of visualRep: its
    // images first, then its texts (placeholders filled from certificate; issuerOrder chooses
    // the issuer name's attribute order, compactSerial writes the serial without blanks).
    void AdoptVisualRepresentation(const VisualRepresentation& visual, Crypto::Certificate* certificate,
                                   bool issuerOrder, bool compactSerial);
    // Copies the signed document to path (resolved as a local path). 1, or -103 when there is
    // no signed document or the copy fails.
    int SaveAs(const std::string& path);
    // Puts the signed document as Base64 into result.result (72-character lines unless option
    // 51; a final line feed either way). 1; -1 when there is no signed file; -103 when it cannot
    // be read.
    int ReturnBytes(SigningResult& result);

    bool hasOption(int code) const { return options.count(code) != 0; }

    std::set<std::int32_t> options;
    int language = 0;
    int fileStatus = 0;  // 0 staged or nothing to stage; -70 not a file name; -40 download failed; -101 no file
    std::string inputSpec;
    std::string localFile;
    std::string outputFile;
    std::string reason;
    std::string location;
    std::string contact;
    std::string fieldName;
    std::string tsaServer;
    std::string hashInput;
    Crypto::Platform* platform;             // not owned
    PDF::VisualRep visualRep;               // without a surface unless a visual representation was adopted
    Crypto::Certificate* signer = nullptr;  // not owned; null for verification
};

// The save step of the PDF entry points: with option 45 asks for the path in the save dialog
// (proposing path; a cancelled dialog empties path and returns its answer), then SaveAs.
int savePdfResult(SignContext& context, std::string& path, const std::string& filter, const ApiRequest& request);
