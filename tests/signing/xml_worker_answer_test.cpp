// The XML process's answer to a time-stamp service's answer: its own message, read back only
// when every field is framed as written and the fields agree with each other.
#include <gtest/gtest.h>

#include <string>

#include "signing/WorkerMessageWriter.h"
#include "signing/XmlWorkerMessages.h"

namespace {

// The nonce is the only value a caller chooses. granted() calls this twice with nonce 7, so the
// plain and the signed record agree.
TimestampRecord record(const std::string& nonce)
{
    TimestampRecord r;
    r.policy = "1.2.3.4.1";
    r.digest = "q83v";
    r.digestAlg = "http://www.w3.org/2001/04/xmlenc#sha256";
    r.creationTime = "2026-12-16T21:00:00Z";
    r.serialNumber = "42";
    r.nonce = nonce;
    return r;
}

// Gives an answer the reader accepts as it stands. The refusal cases start from it and change only
// what they are about, so it has to stay acceptable, or those cases would pass for the wrong
// reason.
XmlWorkerTimeStamp granted()
{
    XmlWorkerTimeStamp stamp;
    stamp.status = "Granted:Operation Okay";
    stamp.granted = true;
    stamp.info = record("7");
    stamp.authority = XmlWorkerTimeStamp::authorityValid;
    stamp.signedInfo = record("7");
    stamp.signature = "<ds:Signature>first</ds:Signature>";
    stamp.rootSignature = "<ds:Signature>root</ds:Signature>";
    return stamp;
}

// A time-stamp answer written field by field, so that a field can hold what the writer of the
// process never would.
std::string framed(std::int64_t granted, std::int64_t authority)
{
    // The calls follow the order of the fields in the message, and only the two numbers vary. The
    // reader accepts framed(1, 0) below, which shows that the frame itself is right and that a
    // refusal of framed(2, 0) comes from the number alone.
    WorkerMessageWriter writer;
    writer.number(-1);
    writer.text(std::string());
    writer.text("Granted:");
    writer.number(granted);
    writer.timestamp(TimestampRecord());
    writer.number(authority);
    writer.timestamp(TimestampRecord());
    writer.text(std::string());
    writer.text(std::string());
    return writer.take();
}

}  // namespace

TEST(XmlWorkerTimeStampAnswer, RoundTripsInItsOwnFormApartFromTheCommonAnswer)
{
    const XmlWorkerTimeStamp sent = granted();
    const std::string message = XmlWorkerMessages::timeStampAnswer(sent);
    EXPECT_TRUE(XmlWorkerMessages::isAnswer(message));
    EXPECT_TRUE(XmlWorkerMessages::isTimeStampAnswer(message));
    XmlWorkerTimeStamp read;
    ASSERT_TRUE(XmlWorkerMessages::readTimeStampAnswer(message, read));
    EXPECT_EQ(read.status, sent.status);
    EXPECT_TRUE(read.granted);
    EXPECT_EQ(read.info.nonce, "7");
    EXPECT_EQ(read.info.creationTime, sent.info.creationTime);
    EXPECT_EQ(read.authority, XmlWorkerTimeStamp::authorityValid);
    EXPECT_EQ(read.signedInfo.digestAlg, sent.signedInfo.digestAlg);
    EXPECT_EQ(read.signature, sent.signature);
    EXPECT_EQ(read.rootSignature, sent.rootSignature);

    // Neither form is read as the other.
    SigningResult result;
    std::vector<CertificateInfo> certificates;
    bool limit = false;
    EXPECT_FALSE(XmlWorkerMessages::readAnswer(message, result, certificates, limit));
    const std::string common = XmlWorkerMessages::answer(SigningResult(), {}, false);
    EXPECT_FALSE(XmlWorkerMessages::isTimeStampAnswer(common));
    EXPECT_FALSE(XmlWorkerMessages::readTimeStampAnswer(common, read));

    // An exception's code and an incomplete response with only its signatures are answers too.
    XmlWorkerTimeStamp thrown = granted();
    // A negative code takes the place of the check's outcome, so the signed record is emptied: it
    // may only come with a valid signature. The grant and the status stay.
    thrown.authority = -25;
    thrown.signedInfo = TimestampRecord();
    ASSERT_TRUE(XmlWorkerMessages::readTimeStampAnswer(XmlWorkerMessages::timeStampAnswer(thrown), read));
    EXPECT_EQ(read.authority, -25);
    // With a reason for being incomplete, the answer needs neither a status nor a grant, and may
    // still carry a signature.
    XmlWorkerTimeStamp incomplete;
    incomplete.incomplete = "TimeStampInfo missing";
    incomplete.signature = "<ds:Signature/>";
    ASSERT_TRUE(XmlWorkerMessages::readTimeStampAnswer(XmlWorkerMessages::timeStampAnswer(incomplete), read));
    EXPECT_EQ(read.incomplete, "TimeStampInfo missing");
    EXPECT_FALSE(read.granted);
    EXPECT_EQ(read.signature, "<ds:Signature/>");
}

TEST(XmlWorkerTimeStampAnswer, WronglyFramedOrContradictoryFieldsAreRefused)
{
    const std::string whole = XmlWorkerMessages::timeStampAnswer(granted());
    XmlWorkerTimeStamp read;
    // Cut anywhere, or followed by anything, it is no answer.
    for (std::size_t size = 0; size < whole.size(); ++size)
        ASSERT_FALSE(XmlWorkerMessages::readTimeStampAnswer(whole.substr(0, size), read)) << size;
    // The string carries its length, so a zero byte at the end counts as one byte too many and is
    // not lost as a terminator.
    EXPECT_FALSE(XmlWorkerMessages::readTimeStampAnswer(whole + '\0', read));
    ASSERT_TRUE(XmlWorkerMessages::readTimeStampAnswer(framed(1, 0), read));

    struct Case {
        const char* what;
        std::string message;
    };
    const auto with = [](void (*change)(XmlWorkerTimeStamp&)) {
        XmlWorkerTimeStamp stamp = granted();
        change(stamp);
        return XmlWorkerMessages::timeStampAnswer(stamp);
    };
    // The number past 32 bits is 2^40, or 1099511627776, whose low 32 bits are all zero. Cut down
    // to 32 bits before the check it would read as 0, which framed(1, 0) has just shown to be
    // accepted.
    const Case cases[] = {
        {"granted neither 0 nor 1", framed(2, 0)},
        {"an authority's check above valid", framed(1, 2)},
        {"an authority's check past 32 bits", framed(1, std::int64_t(1) << 40)},
        {"a TimeStampInfo without a grant", with([](XmlWorkerTimeStamp& s) {
             // The check and the signed record are taken away as well, so that the plain record is
             // all that contradicts the missing grant.
             s.granted = false;
             s.authority = 0;
             s.signedInfo = TimestampRecord();
         })},
        {"an authority's check without a grant", with([](XmlWorkerTimeStamp& s) {
             // Here both records go and the valid check stays, so the check alone contradicts the
             // missing grant.
             s.granted = false;
             s.info = TimestampRecord();
             s.signedInfo = TimestampRecord();
         })},
        {"a signed TimeStampInfo without a valid signature",
         with([](XmlWorkerTimeStamp& s) { s.authority = XmlWorkerTimeStamp::authorityInvalid; })},
        {"an incomplete response with a status",
         with([](XmlWorkerTimeStamp& s) { s.incomplete = "no TimeStampInfo"; })},
        {"a complete response without a status", with([](XmlWorkerTimeStamp& s) { s.status.clear(); })},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(XmlWorkerMessages::readTimeStampAnswer(c.message, read)) << c.what;
}
