// zentrel-sign as a process: the body on its standard input, the reply on its output.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "LibFixture.h"
#include "TestEnv.h"

namespace {

struct SignRun {
    int exitCode = -1;
    QJsonObject reply;
    QByteArray out;
    QByteArray err;
};

SignRun zentrelSign(const QStringList& args, const QByteArray& body)
{
    QProcess p;
    p.start(QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-sign"), args);
    SignRun run;
    if (!p.waitForStarted(10000))
        return run;
    p.write(body);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.exitCode = p.exitCode();
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    run.reply = QJsonDocument::fromJson(run.out).object();
    return run;
}

QString chosenSubject(const SignRun& run)
{
    return run.reply.value("certificates").toArray().at(0).toObject().value("subject").toString();
}

const QByteArray selectBody = R"({"contentType":"bytes","bytes":[""],"displayMessage":"Pick one"})";

class ZentrelSign : public ::testing::Test {
protected:
    void SetUp() override { LibFixture::populate(pki, false); }
    LibFixture::Pki pki;
};

TEST_F(ZentrelSign, ChooseAnswersTheCertificateChoiceByPosition)
{
    const SignRun first = zentrelSign({"--choose", "0", "SelectCert"}, selectBody);
    const SignRun second = zentrelSign({"--choose", "1", "SelectCert"}, selectBody);
    ASSERT_EQ(first.exitCode, 0) << first.out.toStdString() << first.err.toStdString();
    ASSERT_EQ(second.exitCode, 0) << second.out.toStdString();
    EXPECT_EQ(first.reply.value("error").toInt(), 1);
    ASSERT_EQ(first.reply.value("certificates").toArray().size(), 1);
    const QStringList signers{"Alice Signer", "Bob Crypt", "Old Signer", "Dave Other"};
    EXPECT_TRUE(signers.contains(chosenSubject(first))) << chosenSubject(first).toStdString();
    EXPECT_TRUE(signers.contains(chosenSubject(second))) << chosenSubject(second).toStdString();
    EXPECT_NE(chosenSubject(first), chosenSubject(second));

    // A position beyond the offered list cancels the choice: the controller's refusal.
    const SignRun beyond = zentrelSign({"--choose", "99", "SelectCert"}, selectBody);
    EXPECT_EQ(beyond.exitCode, 1);
    EXPECT_EQ(beyond.reply.value("error").toInt(), -3);
    EXPECT_EQ(beyond.reply.value("errorMessage").toString(), "Operation refused by user.");
}

TEST_F(ZentrelSign, WithoutAnswerAHeadlessChoiceIsCancelledAtOnce)
{
    // Offscreen (the test's platform) nobody can see the dialog: cancelled, with a log line.
    const SignRun run = zentrelSign({"SelectCert"}, selectBody);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.reply.value("error").toInt(), -3);
    EXPECT_TRUE(run.err.contains("cancelled")) << run.err.toStdString();
}

TEST_F(ZentrelSign, UsageErrorsAndInvalidBodies)
{
    EXPECT_EQ(zentrelSign({"NoSuchMode"}, "{}").exitCode, 2);
    EXPECT_EQ(zentrelSign({"--choose", "x", "SelectCert"}, "{}").exitCode, 2);
    EXPECT_EQ(zentrelSign({}, "{}").exitCode, 2);

    // A body the controller rejects: its own reply, exit status 1.
    const SignRun rejected = zentrelSign({"SignPDF"}, R"({"contentType":"bytes"})");
    EXPECT_EQ(rejected.exitCode, 1);
    EXPECT_EQ(rejected.reply.value("error").toInt(), -300);
    EXPECT_EQ(rejected.reply.value("errorMessage").toString(), "Bytes array is empty or undefined.");
}

}  // namespace
