/*
 * Checks how SigningResult::setError stores and logs a failure, and fixes the message texts and
 * numeric codes. A code of 1 counts as success and is not logged, whereas 0 is logged as an error
 * like the negative codes. The log shows the code as it was passed, while the result keeps it in
 * 16 bits, so the two can differ.
 */
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "signing/BrevantaLib.h"
#include "signing/ResultCodes.h"
#include "signing/SigningResult.h"

namespace {

const std::string brevanta = "*** Brevanta Error";

}  // namespace

TEST(ErrorReporting, SetErrorLogsEveryFailure)
{
    // 65541 is 65536 + 5, so the log line says 65541 while the stored error is 5. The text "100%
    // broken %s" has to appear unchanged, which rules out using the message as a format string.
    const struct {
        int code;
        std::string message;
        std::int16_t stored;
        std::vector<std::string> log;
    } cases[] = {
        {1, "done", 1, {}},  // success changes the message but logs nothing
        {0,
         "PoDoFo error while signing CM signature",
         0,
         {"*** Brevanta Error occured with code 0 , message PoDoFo error while signing CM signature"}},
        {-300,
         ResultText::BatchEmpty,
         -300,
         {"*** Brevanta Error occured with code -300 , message Empty input files/bytes array!"}},
        {-12, "100% broken %s", -12, {"*** Brevanta Error occured with code -12 , message 100% broken %s"}},
        {65536 + 5, "wide", 5, {"*** Brevanta Error occured with code 65541 , message wide"}},  // stored in 16 bits
    };
    for (const auto& c : cases) {
        SigningResult result;
        // A new capture for each case, started before setError, keeps lines of earlier cases out
        // of the comparison.
        LogCapture capture;
        result.setError(c.code, c.message);
        EXPECT_EQ(capture.lines(brevanta), c.log);
        EXPECT_EQ(result.error, c.stored);
        EXPECT_EQ(result.errorMessage, c.message);
    }

    // The message may be the result's own field.
    SigningResult result;
    result.errorMessage = "kept";
    // Clearing errorMessage before copying the argument would lose the text here, since both may
    // be the same string.
    result.setError(-1, result.errorMessage);
    EXPECT_EQ(result.errorMessage, "kept");
    EXPECT_EQ(result.error, -1);
}

TEST(ErrorReporting, FixedTexts)
{
    // The batch texts carry two blanks after the colon.
    EXPECT_STREQ(ResultText::BatchPdfSizes,
                 "For batch operations, all arrays must be empty or same size as number of input files/bytes:  sigId, "
                 "visuals, saveFileNames");
    EXPECT_STREQ(ResultText::BatchXmlSizes,
                 "For batch operations, all arrays must be empty or same size as number of input files/bytes:  "
                 "references, URIId, sigId, xmlNodePaths, sigPlacementPaths");
    // The expected numbers are written out so that renumbering a constant fails here instead of
    // changing the meaning of a code unnoticed.
    const std::pair<int, int> codes[] = {
        {ResultCode::NoCertificateChosen, -3},
        {ResultCode::CertificateNotFound, -27},
        {ResultCode::NoInputReceived, -99},
        {ResultCode::SaveFailed, -103},
        {ResultCode::BatchRejected, -300},
        {ResultCode::NoPrivateKey, -4},
        {ResultCode::NotEncrypted, -53},
        {ResultCode::SignatureInvalid, -12},
        {ResultCode::SignatureFieldNotLoaded, -108},
        {ResultCode::TsaError, -204},
        {CatalogueText::NoCertificateChosen, 110},
        {CatalogueText::CertificateNotFound, 150},
        {CatalogueText::NoPrivateKey, 121},
        {CatalogueText::NotEncrypted, 120},
    };
    for (const auto& [actual, expected] : codes)
        EXPECT_EQ(actual, expected);
}
