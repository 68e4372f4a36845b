// zentrel-sign works on XML documents in zentrel-xml-worker: a worker killed while it holds a
// request is answered with its signal, as a document that could not be read.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "HelperProcesses.h"
#include "TestEnv.h"

namespace {

// A document of some megabytes, so that its request is still under way when the worker is
// stopped: the parent hands it over as a file in memory.
QByteArray largeDocument()
{
    QByteArray document = "XML:<doc>";
    for (int i = 0; i < 60000; ++i)
        document += "<item n=\"" + QByteArray::number(i) + "\">text of the item, long enough to count</item>";
    return document + "</doc>";
}

TEST(XmlWorkerProgram, ZentrelSignAnswersAKilledWorkerWithItsSignal)
{
    const QByteArray document = largeDocument();
    for (const char* mode : {"VerifyXML", "Decrypt"}) {
        SCOPED_TRACE(mode);
        QProcess tool;
        tool.start(QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-sign"), {mode});
        ASSERT_TRUE(tool.waitForStarted(10000));
        const QJsonObject body{{"contentType", "bytes"}, {"bytes", QJsonArray{QString::fromLatin1(document)}}};
        tool.write(QJsonDocument(body).toJson(QJsonDocument::Compact));
        tool.closeWriteChannel();
        // zentrel-sign starts the worker as it hands over to its program (the same process).
        const pid_t worker = HelperProcesses::waitForChild(pid_t(tool.processId()), "zentrel-xml-worker");
        ASSERT_NE(worker, 0);
        ASSERT_EQ(::kill(worker, SIGSTOP), 0);
        ASSERT_TRUE(HelperProcesses::killMidRequest(pid_t(tool.processId()), worker));
        ASSERT_TRUE(tool.waitForFinished(60000));
        const QByteArray out = tool.readAllStandardOutput();
        const QJsonObject reply = QJsonDocument::fromJson(out).object();
        EXPECT_EQ(reply.value("error").toInt(), -7) << out.toStdString();
        const QString message = reply.value("errorMessage").toString();
        EXPECT_TRUE(message.startsWith("The document was refused: its processing ended by signal 9 (SIGKILL)"))
            << message.toStdString();
    }
}

}  // namespace
