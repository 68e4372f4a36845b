// Capture-service requests that cannot be served, in the real zentrel with a simulated pad and
// the document viewer: each is answered at once, and the service goes on answering the next
// request instead of staying busy or ending.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "TestEnv.h"
#include "ZentrelUnderTest.h"

namespace {

class RefusedRequests : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const QString built = QFileInfo(TestEnv::builtProgram("zentrel")).absolutePath();
        app = new ZentrelUnderTest(
            "refused-requests",
            "[signpad]\nstuSimulatorControl=true\nstuSimulatorPads=0xA5\n[lectorn]\npdftool=" +
                QStringLiteral(ZENTREL_SOURCE_DIR "/tools/pdftool") + "\npdfinfo=/usr/bin/pdfinfo\n",
            QProcessEnvironment(), [&](const QString& folder) {
                // The viewer beside the program, and a print plug-in that throws.
                EXPECT_TRUE(QFile::copy(built + "/libLectorn.so", folder + "/libLectorn.so"));
                QDir(folder).mkdir("plugins");
                EXPECT_TRUE(
                    QFile::copy(TEST_PLUGIN_THROWS, folder + "/plugins/" + QFileInfo(TEST_PLUGIN_THROWS).fileName()));
            });
        scheme = "https";
        if (TestEnv::run("curl", {"-sfk", "--max-time", "10", url("/version")}) != 0)
            scheme = "http";
    }
    static void TearDownTestSuite()
    {
        delete app;
        app = nullptr;
    }

    static QString url(const QString& path)
    {
        return QString("%1://127.0.0.1:%2%3").arg(scheme).arg(app->port).arg(path);
    }

    // Posts body to path; the JSON reply (empty when none came within 20 s).
    static QJsonObject post(const QString& path, const QByteArray& body)
    {
        const QString file = TestEnv::writeFile(TestEnv::makeDir("refused-body") + "/body.json", body);
        QByteArray out;
        TestEnv::run("curl",
                     {"-sSk", "--max-time", "20", "-H", "Content-Type: application/json", "--data-binary", "@" + file,
                      url(path)},
                     &out, 30000);
        return QJsonDocument::fromJson(out).object();
    }

    // A request that takes the service lock is served, not answered "busy".
    static void expectServiceFree()
    {
        const QJsonObject reply = post("/verifyPDF", "{}");
        EXPECT_FALSE(reply.isEmpty());
        EXPECT_NE(reply.value("error").toInt(), -301) << QJsonDocument(reply).toJson().toStdString();
        EXPECT_EQ(app->process.state(), QProcess::Running);
    }

    static ZentrelUnderTest* app;
    static QString scheme;
};

ZentrelUnderTest* RefusedRequests::app = nullptr;
QString RefusedRequests::scheme;

TEST_F(RefusedRequests, ViewAndSignWithoutDocumentIsRefused)
{
    for (const QByteArray& body :
         {QByteArray("{}"), QByteArray(R"([1,"a",null])"), QByteArray(R"({"signatures":[{"id":"s1","page":1}]})")}) {
        SCOPED_TRACE(body.toStdString());
        const QJsonObject reply = post("/viewAndSign", body);
        EXPECT_EQ(reply.value("error").toInt(), -1) << QJsonDocument(reply).toJson().toStdString();
        EXPECT_EQ(reply.value("errorMessage").toString(), "missing required field pdfDocument, documents or pdfPages");
        expectServiceFree();
    }
}

// A million empty fields: refused before one of them is built, so the service's memory stays
// where it was (the body itself is 3 MB).
TEST_F(RefusedRequests, MillionEntriesAreRefusedWithFlatMemory)
{
    QByteArray body = R"({"pdfDocument":"JVBERi0=","signatures":[{})";
    body.reserve(3 * 1000 * 1000 + 64);
    for (int i = 1; i < 1000 * 1000; ++i)
        body += ",{}";
    body += "]}";
    const qint64 before = TestEnv::peakResidentBytes(app->process.processId()) / 1024;
    ASSERT_GT(before, 0);
    const QJsonObject reply = post("/viewAndSign", body);
    EXPECT_EQ(reply.value("error").toInt(), -1) << QJsonDocument(reply).toJson().toStdString();
    EXPECT_EQ(reply.value("errorMessage").toString(), "The request holds more than 100000 array entries");
    const qint64 grown = TestEnv::peakResidentBytes(app->process.processId()) / 1024 - before;
    EXPECT_LT(grown, 128 * 1024) << grown << " KiB";
    expectServiceFree();
}

// An exception out of a request's work (here a print plug-in's) answers -5 with its text.
TEST_F(RefusedRequests, ExceptionInRequestAnswersUnknownError)
{
    const QByteArray body =
        R"({"pdfDocument":")" + QByteArray("%PDF-1.4\n%%EOF\n").toBase64() + R"(","pdfDocumentName":"a.pdf"})";
    for (const char* path : {"/printPDF", "/printPDFTo"}) {
        SCOPED_TRACE(path);
        const QJsonObject reply = post(path, body);
        EXPECT_EQ(reply.value("error").toInt(), -5) << QJsonDocument(reply).toJson().toStdString();
        EXPECT_EQ(reply.value("errorMessage").toString(), "the print spooler went away");
        expectServiceFree();
    }
}

}  // namespace
