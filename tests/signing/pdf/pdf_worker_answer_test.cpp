// The answer of the PDF verifying process: each signature and picture once, the widgets that name
// them by number, read back with every number checked, and written out one entry per widget
// within the listing's bounds.
#include <gtest/gtest.h>

#include <limits>

#include "signing/PdfVerification.h"
#include "signing/PdfWorkerMessages.h"

namespace {

constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

// Two signatures, one picture, five widgets: W0 to W4 name the signatures in turn, W1 and W3
// show the picture.
PdfVerification fiveWidgets()
{
    PdfVerification verification;
    verification.outcome.error = -12;
    verification.outcome.errorMessage = "Signature INVALID";
    for (const char* reason : {"first reason", "second reason"}) {
        SignatureInfo record;
        record.reason = reason;
        record.status = "111X";
        record.certificate.subject = std::string("signer of ") + reason;
        verification.outcome.signatures.push_back(record);
    }
    verification.images.push_back("picture");
    for (int i = 0; i < 5; ++i)
        verification.addWidget({"W" + std::to_string(i), std::size_t(i % 2), i % 2 == 1 ? 0 : -1, ""});
    return verification;
}

TEST(PdfWorkerAnswer, ListsTheFirstWidgetsWithTheirSignaturesTextsAndCountsTheRest)
{
    PdfVerification read;
    bool limit = true;
    ASSERT_TRUE(PdfWorkerMessages::readAnswer(PdfWorkerMessages::answer(fiveWidgets(), false, 3), read, limit));
    EXPECT_FALSE(limit);
    EXPECT_EQ(read.widgetCount, 5);
    ASSERT_EQ(read.widgets.size(), 3u);
    ASSERT_EQ(read.outcome.signatures.size(), 2u);

    // Each listed entry is whole: the widget's name and picture with its signature's texts.
    const SigningResult all = read.listing(unbounded, unbounded);
    EXPECT_EQ(all.error, -12);
    EXPECT_EQ(all.errorMessage, "Signature INVALID");
    ASSERT_EQ(all.signatures.size(), 3u);
    ASSERT_EQ(all.certificates.size(), 3u);
    EXPECT_EQ(all.signaturesNotListed, 2);
    const char* const reasons[] = {"first reason", "second reason", "first reason"};
    for (std::size_t i = 0; i < all.signatures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all.signatures[i].sigId, "W" + std::to_string(i));
        EXPECT_EQ(all.signatures[i].reason, reasons[i]);
        EXPECT_EQ(all.signatures[i].image.image, i == 1 ? "picture" : "");
        EXPECT_EQ(all.certificates[i].subject, std::string("signer of ") + reasons[i]);
        EXPECT_EQ(all.signatures[i].certificate.subject, all.certificates[i].subject);
    }

    // The count and the bytes of the listing each stop it; what it leaves out is counted.
    const PdfVerification whole = fiveWidgets();
    const SigningResult two = whole.listing(2, unbounded);
    EXPECT_EQ(two.signatures.size(), 2u);
    EXPECT_EQ(two.signaturesNotListed, 3);
    // The first entry holds 2 + 12 + 4 + 2 * 22 bytes of texts (name, reason, status, the
    // certificate's subject twice), the second 72: room for the first and a little more lists one.
    const SigningResult one = whole.listing(unbounded, 62 + 10);
    EXPECT_EQ(one.signatures.size(), 1u);
    EXPECT_EQ(one.certificates.size(), 1u);
    EXPECT_EQ(one.signaturesNotListed, 4);
}

TEST(PdfWorkerAnswer, AnAnswerThatNamesWhatItDoesNotHoldOrEndsShortIsRefused)
{
    const auto refused = [](const std::string& answer) {
        PdfVerification read;
        bool limit = false;
        return !PdfWorkerMessages::readAnswer(answer, read, limit);
    };
    PdfVerification badSignature = fiveWidgets();
    badSignature.widgets[2].signature = 2;
    PdfVerification badImage = fiveWidgets();
    badImage.widgets[1].image = 1;
    PdfVerification fewerThanListed = fiveWidgets();
    fewerThanListed.widgetCount = 2;
    EXPECT_TRUE(refused(PdfWorkerMessages::answer(badSignature, false, 5)));
    EXPECT_TRUE(refused(PdfWorkerMessages::answer(badImage, false, 5)));
    EXPECT_TRUE(refused(PdfWorkerMessages::answer(fewerThanListed, false, 5)));

    const std::string whole = PdfWorkerMessages::answer(fiveWidgets(), true, 5);
    EXPECT_FALSE(refused(whole));
    for (std::size_t size = 0; size < whole.size(); ++size)
        ASSERT_TRUE(refused(whole.substr(0, size))) << size;
    EXPECT_TRUE(refused(whole + '\0'));
}

}  // namespace
