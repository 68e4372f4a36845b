// zentrel-sign VerifyPDF on a document whose one large signature is named by thousands of
// widgets: the signature is read and checked once, so the program's memory does not grow with
// the number of widgets times the signature's size.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "MeasuredRun.h"
#include "PdfSigners.h"
#include "TestEnv.h"
#include "TestPdf.h"

namespace {

using TestEnv::MeasuredRun;

MeasuredRun measuredVerifyPdf(const QString& path)
{
    return TestEnv::measuredSign(
        "VerifyPDF", QJsonDocument(QJsonObject{{"contentType", "files"}, {"files", QJsonArray{path}}}).toJson());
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

    const QString sharedPath = TestEnv::writeFile(signers.folder + "/shared.pdf",
                                                  TestPdf::withWidgetsNamingTheSignature(signedBytes, widgets, "W"));

    const MeasuredRun once = measuredVerifyPdf(signedPath);
    ASSERT_EQ(once.exitCode, 0) << QJsonDocument(once.reply).toJson().toStdString();
    ASSERT_EQ(once.reply.value("signatures").toArray().size(), 1);
    const MeasuredRun shared = measuredVerifyPdf(sharedPath);
    ASSERT_EQ(shared.exitCode, 0);
    EXPECT_EQ(shared.reply.value("error").toInt(), 1);
    // The reply lists the first thousand widgets (pdfWorkerListedWidgets) and counts the others.
    constexpr int listed = 1000;
    const QJsonArray signatures = shared.reply.value("signatures").toArray();
    ASSERT_EQ(signatures.size(), listed);
    EXPECT_EQ(shared.reply.value("signaturesNotListed").toInt(), widgets + 1 - listed);
    EXPECT_EQ(shared.reply.value("certificates").toArray().size(), listed);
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
