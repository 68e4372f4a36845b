// The verification entry point's request forms and the sign context's input and output steps.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <algorithm>

#include "NetPeers.h"
#include "PdfSigners.h"
#include "TestEnv.h"
#include "TestPdf.h"
#include "base/GuiBridge.h"
#include "signing/ApiRequest.h"
#include "signing/BrevantaLib.h"
#include "signing/LocalInputFile.h"
#include "signing/NameTables.h"
#include "signing/PdfRequest.h"
#include "signing/SignContext.h"
#include "signing/SigningResult.h"
#include "signing/TempFiles.h"

namespace {

// Calls VerifyPDF in-process on hand-built requests, then checks how a SignContext hands out a
// finished PDF. The verification tests read the outcome from result.error: 0 when there was
// nothing to verify, 1 for success, -1 for an input that could not be loaded. The output tests
// sign nothing: their fixture points context.outputFile at a small prepared file, which
// ReturnBytes, SaveAs and savePdfResult then deliver. The save dialog is replaced by a handler
// that outlives a single test unless it is reset.
TEST(VerifyEntry, EmptyInputListsAnswerZeroWithoutText)
{
    for (int contentType : {ApiRequest::Files, ApiRequest::Bytes}) {
        PdfRequest request;
        request.contentType = contentType;
        const SigningResult result = BrevantaLib::instance().VerifyPDF(request);
        EXPECT_EQ(result.error, 0);
        EXPECT_TRUE(result.errorMessage.empty());
        EXPECT_TRUE(result.signatures.empty());
    }
}

TEST(VerifyEntry, InputsThatAreNoFileNamesFailToLoad)
{
    // One entry in files is enough to leave the error 0 of an empty list: each of these must give
    // -1 and a message.
    for (const std::string& input : {std::string(513, 'a'), std::string("PDF:JVBERi0xLjQK"), std::string("")}) {
        PdfRequest request;
        request.files.push_back(input);
        const SigningResult result = BrevantaLib::instance().VerifyPDF(request);
        EXPECT_EQ(result.error, -1) << input.substr(0, 20);
        EXPECT_FALSE(result.errorMessage.empty());
    }
}

// A local document larger than local inputs may be is refused with the limit, before any of it
// is read (the files are sparse: reading them would take as much memory).
TEST(VerifyEntry, LocalDocumentsLargerThanTheLimitAreRefusedUnread)
{
    const QString dir = TestEnv::makeDir("large-inputs");
    const std::int64_t limit = LocalInputFile::sizeLimit();
    // limit + 1 is the smallest size refused. 5 << 30 is 5368709120, which cut to 32 bits would
    // become 1073741824, so the size has to stay 64-bit throughout.
    for (const std::int64_t size : {limit + 1, std::int64_t(5) << 30}) {
        const QString path = dir + "/large.pdf";
        ASSERT_EQ(TestEnv::run("truncate", {"-s", QString::number(size), path}), 0);
        PdfRequest request;
        request.files.push_back(path.toStdString());
        const SigningResult result = BrevantaLib::instance().VerifyPDF(request);
        EXPECT_EQ(result.error, -1);
        EXPECT_EQ(result.errorMessage, path.toStdString() + " is larger than the limit of " + std::to_string(limit) +
                                           " bytes (signing/maxLocalInputSize)");
    }
}

TEST(VerifyEntry, ANetworkDocumentIsDownloadedAndItsCopyStaysListed)
{
    PdfSigners signers;
    const QString served = TestEnv::makeDir("served");
    const QString in = TestEnv::writeFile(signers.folder + "/in.pdf", TestPdf::make({}));
    signers.podofosign(in, served + "/signed.pdf", "alice", "Web");
    // A proxy taken from the environment could catch the request meant for the server on
    // 127.0.0.1.
    NetPeers::clearProxyEnvironment();
    PeerProcess http;
    const quint16 port = TestEnv::freePort();
    ASSERT_TRUE(http.start(
        "python3", {"-m", "http.server", QString::number(port), "--bind", "127.0.0.1", "--directory", served}, port))
        << http.errorText().toStdString();

    PdfRequest request;
    // The upper-case scheme must still be recognised as a URL and not be tried as a local path.
    request.files.push_back("HTTP://127.0.0.1:" + std::to_string(port) + "/signed.pdf");
    const SigningResult result = BrevantaLib::instance().VerifyPDF(request);
    ASSERT_EQ(result.error, 1) << result.errorMessage;
    ASSERT_EQ(result.signatures.size(), 1u);
    EXPECT_EQ(result.signatures[0].sigId, "Web");
    // This is a reference to the registry itself; the count of 1 holds only while nothing earlier
    // in the process has left an entry there.
    const std::vector<std::string>& listed = tempFileRegistry();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(listed[0])));
    EXPECT_EQ(TestEnv::readFile(QString::fromStdString(listed[0])), TestEnv::readFile(served + "/signed.pdf"));

    // The server is still running, so this fails on its 404 answer, not on a refused connection.
    request.files[0] = "http://127.0.0.1:" + std::to_string(port) + "/missing.pdf";
    EXPECT_EQ(BrevantaLib::instance().VerifyPDF(request).error, -1);
}

class SignContextOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 206 bytes make 276 Base64 characters, enough for several lines of 72.
        signedFile = TestEnv::writeFile(TestEnv::makeDir("out") + "/signed.pdf", QByteArray(200, 'x') + "%%EOF\n");
        context.outputFile = signedFile.toStdString();
    }
    // The handlers capture a test's local variables by reference, so none may stay installed after
    // the test returns.
    void TearDown() override { setGuiSaveFileAsHandler(nullptr); }

    QString signedFile;
    SignContext context{nullptr};
};

TEST_F(SignContextOutput, ReturnsTheSignedBytesInBase64Lines)
{
    SigningResult result;
    ASSERT_EQ(context.ReturnBytes(result), 1);
    EXPECT_EQ(result.result.substr(72, 1), "\n");
    EXPECT_EQ(result.result.back(), '\n');
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(result.result)), TestEnv::readFile(signedFile));

    // The option drops the breaks between lines but keeps the final one. A count of 1 also shows
    // that the second call replaces the earlier text instead of appending to it.
    context.options.insert(VAXEL_OPTION_B64_NONEWLINES);
    ASSERT_EQ(context.ReturnBytes(result), 1);
    EXPECT_EQ(std::count(result.result.begin(), result.result.end(), '\n'), 1);
    EXPECT_EQ(result.result.back(), '\n');

    // A missing output file must leave the caller's result untouched.
    context.outputFile = (signedFile + ".gone").toStdString();
    result.result = "kept";
    EXPECT_EQ(context.ReturnBytes(result), -1);
    EXPECT_EQ(result.result, "kept");
}

TEST_F(SignContextOutput, SavesWhereAskedOrWhereTheDialogSays)
{
    const QString target = TestEnv::makeDir("target") + "/copy.pdf";
    // The target already exists, so SaveAs has to replace its content.
    TestEnv::writeFile(target, "old content");
    EXPECT_EQ(context.SaveAs(target.toStdString()), 1);
    EXPECT_EQ(TestEnv::readFile(target), TestEnv::readFile(signedFile));

    ApiRequest request;
    request.options.insert(VAXEL_OPTION_SAVE_DIALOG);
    std::string proposed;
    // name goes in as the proposal and comes back as the choice; a return other than 1, here -103,
    // is passed on by savePdfResult, which also empties path.
    setGuiSaveFileAsHandler([&](std::string& name, const std::string& filter) {
        proposed = name + " " + filter;
        return -103;
    });
    std::string path = "proposal.pdf";
    EXPECT_EQ(savePdfResult(context, path, "*.pdf", request), -103);
    EXPECT_EQ(proposed, "proposal.pdf *.pdf");
    EXPECT_TRUE(path.empty());

    const std::string chosen = (TestEnv::makeDir("chosen") + "/chosen.pdf").toStdString();
    setGuiSaveFileAsHandler([&](std::string& name, const std::string&) {
        name = chosen;
        return 1;
    });
    EXPECT_EQ(savePdfResult(context, path, "*.pdf", request), 1);
    EXPECT_EQ(path, chosen);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(chosen)));

    // No output file was ever set here, so there is nothing to copy.
    SignContext unsigned_(nullptr);
    EXPECT_EQ(unsigned_.SaveAs(target.toStdString()), -103);
    // SaveAs does not create the absent parent folder; it fails with the same -103.
    EXPECT_EQ(context.SaveAs(TestEnv::makeDir("nofolder").toStdString() + "/missing/x.pdf"), -103);
}

}  // namespace
