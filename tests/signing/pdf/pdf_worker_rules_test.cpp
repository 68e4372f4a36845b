// The verifying process under the rules the service starts it with: it verifies the document it
// is handed, checking the signer against the user's stores, and cannot open a file of the user's
// that a request names.
#include <gtest/gtest.h>

#include "PdfSigners.h"
#include "TestEnv.h"
#include "TestPdf.h"
#include "platform/confine/Confine.h"
#include "platform/worker/MemoryFile.h"
#include "platform/worker/Worker.h"
#include "signing/PdfVerifierWorker.h"
#include "signing/PdfWorkerMessages.h"

namespace {

class VerifyingProcess {
public:
    // Started under the service's rules, or without rules.
    explicit VerifyingProcess(bool confined)
    {
        std::string error;
        if (confined) {
            PdfVerifierWorker::prepareRules(rules);
            EXPECT_TRUE(rules.prepare(error)) << error;
        }
        EXPECT_TRUE(process.start(PdfVerifierWorker::programPath(),
                                  {"--address-space", std::to_string(std::int64_t(1) << 30), "--seconds", "60"}, {},
                                  rules.descriptor()))
            << process.error();
    }

    // The result for request, with the document handed as descriptor (or none, -1).
    SigningResult verify(const PdfWorkerRequest& request, int descriptor)
    {
        const std::string asked = PdfWorkerMessages::request(request);
        std::string answer;
        const auto outcome = process.exchange({{asked.data(), asked.size()}}, answer, 1 << 20, 60000, descriptor);
        EXPECT_EQ(outcome, Platform::Worker::Outcome::Answered) << process.error();
        PdfVerification verification;
        bool limit = false;
        EXPECT_TRUE(PdfWorkerMessages::readAnswer(answer, verification, limit));
        return verification.listing(std::size_t(request.listedWidgets), std::size_t(1) << 20);
    }

private:
    Platform::Confine::ExecRules rules;
    Platform::Worker::Process process;
};

TEST(PdfWorkerRules, TheProcessVerifiesWhatItIsHandedAndOpensNoFileARequestNames)
{
    if (!Platform::Confine::execRulesAvailable())
        GTEST_SKIP() << "the kernel holds no program to file rules";
    PdfSigners signers;
    const QString in = TestEnv::writeFile(signers.folder + "/in.pdf", TestPdf::make({}));
    const QString signedPath = signers.folder + "/signed.pdf";
    signers.podofosign(in, signedPath, "alice", "Approval");
    const QByteArray bytes = TestEnv::readFile(signedPath);
    Platform::Worker::MemoryFile document;
    ASSERT_TRUE(document.isOpen() && document.append(bytes.constData(), std::size_t(bytes.size())));

    PdfWorkerRequest handed;
    handed.listedWidgets = 10;
    PdfWorkerRequest named = handed;
    named.localFile = signedPath.toStdString();

    VerifyingProcess confined(true);
    // Handed over: verified, its signer's chain and time checked against the user's stores.
    const SigningResult verified = confined.verify(handed, document.descriptor());
    EXPECT_EQ(verified.error, 1) << verified.errorMessage;
    ASSERT_EQ(verified.signatures.size(), 1u);
    EXPECT_EQ(verified.signatures[0].status, "111X");
    // Named by its path, the same file is refused by the rules, and the process goes on.
    const SigningResult refused = confined.verify(named, -1);
    EXPECT_EQ(refused.error, -1);
    EXPECT_EQ(refused.errorMessage, named.localFile + ": Permission denied");
    EXPECT_EQ(confined.verify(handed, document.descriptor()).error, 1);

    // Without the rules the process reads it: what refused it was the rules.
    VerifyingProcess unconfined(false);
    EXPECT_EQ(unconfined.verify(named, -1).error, 1);
}

}  // namespace
