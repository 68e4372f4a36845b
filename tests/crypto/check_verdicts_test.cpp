// A certificate that many signatures or EncryptedData of one document name is checked once for
// the document: checked again with the same questions it gets the first verdict, whatever changed
// since; other questions, another document, or no document at all check against the stores as
// they are.
#include <gtest/gtest.h>

#include <QFile>
#include <ctime>
#include <memory>

#include "TestEnv.h"
#include "TestPki.h"
#include "crypto/CertificateCAPI.h"
#include "crypto/CheckVerdicts.h"
#include "crypto/PlatformCAPI.h"
#include "platform/certstore/SystemStore.h"

using Crypto::CheckVerdicts;
using Platform::Certstore::Location;

namespace {

// root (user ROOT) -> signer.
class CheckVerdictsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("ZENTREL_MACHINE_CERTSTORE", TestEnv::makeDir("machine").toLocal8Bit());
        qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", "");
        pki = std::make_unique<TestPki>(TestEnv::makeDir("pki"));
        pki->makeRoot("root", "/CN=Verdict Test Root", "ec");
        pki->issue("root", "signer", "/CN=Verdict Test Signer");
        rootFile = TestEnv::writeFile(
            Platform::Certstore::locationRoot(Location::CurrentUser) + "/CurrentUser/ROOT/root.cer", pki->der("root"));
    }

    struct Seen {
        std::string text;
        int status;
    };

    // A new certificate object of the signer, checked.
    Seen check(bool crl, std::int64_t at)
    {
        const QByteArray der = pki->der("signer");
        Crypto::CertificateCAPI signer(reinterpret_cast<const unsigned char*>(der.constData()), der.size(), &platform);
        signer.Check(crl, true, true, at);
        return {signer.GetStatusText(), signer.GetStatus()};
    }

    Crypto::PlatformCAPI platform;
    std::unique_ptr<TestPki> pki;
    QString rootFile;
};

}  // namespace

TEST_F(CheckVerdictsTest, ACertificateIsCheckedOncePerDocument)
{
    // Within the signer's validity, which begins now.
    const std::int64_t inAnHour = std::int64_t(std::time(nullptr)) + 3600;
    const Seen trusted{"11XX", 1};
    {
        const CheckVerdicts::Scope document;
        EXPECT_EQ(check(false, 0).text, trusted.text);
        EXPECT_EQ(check(false, inAnHour).text, trusted.text);
        // The root gone, the questions asked before keep their verdicts; any other is asked anew.
        ASSERT_TRUE(QFile::remove(rootFile));
        const struct {
            const char* what;
            bool crl;
            std::int64_t at;
            bool trusts;
        } cases[] = {
            {"now, again", false, 0, true},
            {"in an hour, again", false, inAnHour, true},
            {"at another time", false, inAnHour + 1, false},
            {"with revocation", true, 0, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const Seen seen = check(c.crl, c.at);
            EXPECT_EQ(seen.text == trusted.text && seen.status == trusted.status, c.trusts)
                << seen.text << " " << seen.status;
        }
        // A document within the document (a time stamp's signature) has verdicts of its own.
        const CheckVerdicts::Scope inner;
        EXPECT_EQ(check(false, 0).text, "10XX");
    }
    // The next document, and work outside any document, check afresh.
    EXPECT_EQ(check(false, 0).text, "10XX");
    const CheckVerdicts::Scope next;
    EXPECT_EQ(check(false, 0).text, "10XX");
}
