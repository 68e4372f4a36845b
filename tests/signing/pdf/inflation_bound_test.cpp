#include <gtest/gtest.h>

#include <QByteArray>
#include <string>

#include "TestEnv.h"
#include "TestPdf.h"
#include "signing/pdf/InflationBound.h"

namespace {

std::string check(const QByteArray& pdf)
{
    return PDF::checkInflation(pdf.constData(), std::size_t(pdf.size()));
}

}  // namespace

// The object streams that a cross-reference stream names, and the cross-reference streams
// themselves, may inflate to the bound together: a document made by qpdf with object streams
// passes, a padded object stream past the bound is refused whether or not it says what it is.
TEST(InflationBound, ObjectStreamsPastTheBoundAreRefused)
{
    EXPECT_EQ(PDF::inflationLimit(1000), PDF::inflationFloor);
    EXPECT_EQ(PDF::inflationLimit(std::int64_t(100) << 20), std::int64_t(1600) << 20);

    TestPdf::Spec spec;
    spec.pages = 3;
    spec.signatureFields = QStringList{"Sig1"};
    const QString folder = TestEnv::makeDir("inflation");
    const QString plain = TestEnv::writeFile(folder + "/plain.pdf", TestPdf::make(spec));
    ASSERT_EQ(TestEnv::run("qpdf", {"--object-streams=generate", plain, folder + "/packed.pdf"}), 0);
    const QByteArray packed = TestEnv::readFile(folder + "/packed.pdf");
    ASSERT_TRUE(packed.contains("/ObjStm"));
    EXPECT_EQ(check(packed), "");

    const std::string refusal =
        "The document's object and cross-reference streams inflate to more than 67108864 "
        "bytes, the most a document of ";
    for (const bool plainStream : {true, false}) {
        SCOPED_TRACE(plainStream);
        EXPECT_EQ(check(TestPdf::objectStreamPdf(qint64(16) << 20, plainStream)), "");
        EXPECT_EQ(check(TestPdf::objectStreamPdf(qint64(80) << 20, plainStream)).substr(0, refusal.size()), refusal);
    }
}
