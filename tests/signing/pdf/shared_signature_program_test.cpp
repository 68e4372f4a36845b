// zentrel-sign VerifyPDF on a document whose one large signature is named by thousands of
// widgets: the signature is read and checked once, so the program's memory does not grow with
// the number of widgets times the signature's size.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "PdfSigners.h"
#include "TestEnv.h"
#include "TestPdf.h"

namespace {

// What a run of zentrel-sign VerifyPDF gave: its reply and its peak resident memory in KiB
// (with the processes it waited for).
struct MeasuredRun {
    int exitCode = -1;
    QJsonObject reply;
    long peakKiB = 0;
};

MeasuredRun measuredVerifyPdf(const QString& path)
{
    // Under the address sanitizer, the memory it holds back from reuse to catch late accesses
    // (256 MiB) would be measured as the program's: a small hold keeps the measure the program's.
    static const char* const script = R"(
import os, resource, subprocess, sys
env = dict(os.environ)
env['ASAN_OPTIONS'] = (env.get('ASAN_OPTIONS', '') + ':quarantine_size_mb=8').lstrip(':')
with open(sys.argv[1], 'rb') as body:
    run = subprocess.run(sys.argv[2:], stdin=body, stdout=subprocess.PIPE, env=env)
sys.stdout.write('%d %d\n' % (run.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
sys.stdout.flush()
sys.stdout.buffer.write(run.stdout)
)";
    const QByteArray body = QJsonDocument(QJsonObject{{"contentType", "files"}, {"files", QJsonArray{path}}}).toJson();
    const QString input = TestEnv::writeFile(TestEnv::root() + "/verify-body.json", body);
    MeasuredRun run;
    QByteArray out, err;
    if (TestEnv::run("/usr/bin/python3",
                     {"-c", script, input, QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-sign"), "VerifyPDF"}, &out,
                     120000, &err) != 0)
        return run;
    const int lineEnd = out.indexOf('\n');
    const QList<QByteArray> head = out.left(lineEnd).split(' ');
    if (head.size() != 2)
        return run;
    run.exitCode = head[0].toInt();
    run.peakKiB = head[1].toLong();
    run.reply = QJsonDocument::fromJson(out.mid(lineEnd + 1)).object();
    return run;
}

TEST(SharedSignatureProgram, FourThousandWidgetsNamingOneLargeSignatureCostItOnce)
{
    constexpr int widgets = 4000;
    constexpr int signatureSize = 1 << 20;  // the /Contents reserved for the signature
    PdfSigners signers;
    const QString in = TestEnv::writeFile(signers.folder + "/in.pdf", TestPdf::make({}));
    const QString signedPath = signers.folder + "/large-signature.pdf";
    signers.podofosign(in, signedPath, "alice", "Approval", {"-sigsize", QString::number(signatureSize)});
    const QByteArray signedBytes = TestEnv::readFile(signedPath);
    ASSERT_GT(signedBytes.size(), 2 * signatureSize);

    const QByteArray value = " /V " + QByteArray::number(TestPdf::signatureObject(signedBytes)) + " 0 R >>";
    QList<QByteArray> copies;
    for (int i = 0; i < widgets; ++i)
        copies << "<< /Type /Annot /Subtype /Widget /FT /Sig /T (W" + QByteArray::number(i) + ") /Rect [0 0 0 0]" +
                      value;
    const QString sharedPath =
        TestEnv::writeFile(signers.folder + "/shared.pdf", TestPdf::withAddedObjects(signedBytes, copies));

    const MeasuredRun once = measuredVerifyPdf(signedPath);
    ASSERT_EQ(once.exitCode, 0) << QJsonDocument(once.reply).toJson().toStdString();
    ASSERT_EQ(once.reply.value("signatures").toArray().size(), 1);
    const MeasuredRun shared = measuredVerifyPdf(sharedPath);
    ASSERT_EQ(shared.exitCode, 0);
    EXPECT_EQ(shared.reply.value("error").toInt(), 1);
    const QJsonArray signatures = shared.reply.value("signatures").toArray();
    ASSERT_EQ(signatures.size(), widgets + 1);
    EXPECT_EQ(shared.reply.value("certificates").toArray().size(), widgets + 1);
    for (int i = 0; i < signatures.size(); ++i) {
        const QJsonObject signature = signatures[i].toObject();
        EXPECT_EQ(signature.value("sigId").toString(), i == 0 ? QString("Approval") : "W" + QString::number(i - 1));
        EXPECT_EQ(signature.value("status").toString(), "111X") << i;
        EXPECT_EQ(signature.value("error").toInt(), 1) << i;
    }
    std::printf("zentrel-sign VerifyPDF: %ld KiB with one widget, %ld KiB with %d more\n", once.peakKiB, shared.peakKiB,
                widgets);
    // The replies' records for the widgets only: a copy of the signature each would be 4 GiB.
    EXPECT_LT(shared.peakKiB - once.peakKiB, 128 * 1024);
}

}  // namespace
