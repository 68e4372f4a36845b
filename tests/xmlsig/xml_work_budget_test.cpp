// The per-request budget of work on an outside XML document: its sums, its limits from the
// settings, the budget a thread works with, and the library's hashes charging it.
#include <gtest/gtest.h>

#include <QDir>
#include <memory>
#include <xsec/enc/XSECCryptoHash.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlWorkBudget.h"

using Work = XmlWorkBudget::Work;

// Runs each row's charges in order against a fresh budget. A sum equal to the limit still passes:
// 40 + 60 = 100 is accepted, 40 + 61 = 101 is not, and after that even a charge of 0 is refused.
TEST(XmlWorkBudget, EachKindIsSummedAgainstItsLimitAndStaysPastIt)
{
    const struct {
        const char* what;
        Work work;
        // Paired by index with the answers, so both lists in a row need the same length.
        std::vector<std::uint64_t> charges;
        std::vector<bool> answers;
        // Empty for a row that stays within its limit; the loop derives the expected exhausted()
        // from that.
        std::string reason;
    } cases[] = {
        {"bytes up to the limit", Work::BytesDigested, {40, 60}, {true, true}, ""},
        {"bytes past the limit",
         Work::BytesDigested,
         {40, 61, 0},
         {true, false, false},
         "the work budget of 100 bytes of canonicalised and digested bytes"},
        {"one charge past the limit", Work::XPathNodes, {11}, {false}, "the work budget of 10 XPath nodes visited"},
        {"nodes a few at a time",
         Work::XPathNodes,
         {5, 5, 1},
         {true, true, false},
         "the work budget of 10 XPath nodes visited"},
        {"a sum that would wrap",
         Work::BytesDigested,
         {~std::uint64_t(0), 2},
         {false, false},
         "the work budget of 100 bytes of canonicalised and digested bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The byte limit comes first, then the XPath node limit. Refusal sticks, so rows cannot
        // share a budget.
        XmlWorkBudget budget({100, 10});
        for (std::size_t i = 0; i < c.charges.size(); ++i)
            EXPECT_EQ(budget.charge(c.work, c.charges[i]), c.answers[i]) << "charge " << i;
        EXPECT_EQ(budget.exhausted(), !c.reason.empty());
        EXPECT_EQ(budget.reason(), c.reason);
        if (!c.reason.empty()) {
            EXPECT_EQ(budget.refusal(), "The document was refused: it needs more than " + c.reason);
            // The request is over: no other kind is charged either.
            EXPECT_FALSE(budget.charge(c.work == Work::BytesDigested ? Work::XPathNodes : Work::BytesDigested, 0));
        }
    }
}

// Each limit is the larger of its floor and factor times document size. For 100 bytes, 400 and 300
// lie below the floors, giving 1000 and 500; for 1000 bytes the products 4000 and 3000 win. Half
// the 64-bit range times 3 or 4 would overflow, so the limit must stop at the maximum instead of
// wrapping to a small one.
TEST(XmlWorkBudget, LimitsGrowWithTheDocumentAboveTheirFloors)
{
    const QString saved = QDir::currentPath();
    const QString dir = TestEnv::makeDir("budget-ini");
    TestEnv::writeFile(dir + "/zentrel.ini",
                       "[signing]\nxmlWorkBytesFactor=4\nxmlWorkBytesFloor=1000\n"
                       "xmlWorkXPathNodesFactor=3\nxmlWorkXPathNodesFloor=500\n");
    // The settings are found through the current folder, so this has to precede the limitsFor
    // calls.
    QDir::setCurrent(dir);
    const struct {
        std::uint64_t documentBytes;
        XmlWorkBudget::Limits limits;
    } cases[] = {
        {0, {1000, 500}},
        {100, {1000, 500}},
        {1000, {4000, 3000}},
        {~std::uint64_t(0) / 2, {~std::uint64_t(0), ~std::uint64_t(0)}},
    };
    for (const auto& c : cases) {
        const XmlWorkBudget::Limits limits = XmlWorkBudget::limitsFor(c.documentBytes);
        EXPECT_EQ(limits.bytesDigested, c.limits.bytesDigested) << c.documentBytes;
        EXPECT_EQ(limits.xpathNodes, c.limits.xpathNodes) << c.documentBytes;
    }
    // Puts the folder back before the last check, which also shows that limits follow the settings
    // in force at each call.
    QDir::setCurrent(saved);
    // Without settings: 64 MiB of bytes for a small document.
    EXPECT_EQ(XmlWorkBudget::limitsFor(1000).bytesDigested, 64u << 20);
}

TEST(XmlWorkBudget, AScopeInstallsItsBudgetForTheThreadAndTheLibraryHashesChargeIt)
{
    XmlSigFixture::startLibrary();
    EXPECT_EQ(XmlWorkBudget::current(), nullptr);
    // With no budget installed, even the largest charge is accepted.
    EXPECT_TRUE(XmlWorkBudget::chargeCurrent(Work::BytesDigested, ~std::uint64_t(0)));

    // Created before any budget is installed and reused throughout: the budget charged is the one
    // current when data is hashed.
    std::unique_ptr<XSECCryptoHash> hash(XSECPlatformUtils::g_cryptoProvider->hash(XSECCryptoHash::HASH_SHA256));
    unsigned char data[64] = {};
    XmlWorkBudget outer({1000, 10});
    {
        const XmlWorkBudget::Scope outerScope(outer);
        XmlWorkBudget inner({100, 10});
        {
            // Declared after its budget, so it ends first and the thread never points at a
            // destroyed budget.
            const XmlWorkBudget::Scope innerScope(inner);
            EXPECT_EQ(XmlWorkBudget::current(), &inner);
            hash->hash(data, sizeof data);
            EXPECT_EQ(inner.spent(Work::BytesDigested), 64u);
            // Past the budget the hash ends the library's work with the refusal.
            try {
                // 64 + 64 = 128 exceeds the inner limit of 100.
                hash->hash(data, sizeof data);
                ADD_FAILURE() << "no exception past the budget";
            } catch (const XSECException& e) {
                EXPECT_EQ(utf8Text(e.getMsg()), inner.refusal());
            }
            EXPECT_TRUE(inner.exhausted());
        }
        EXPECT_EQ(XmlWorkBudget::current(), &outer);
        // Work under the inner scope is not passed on to the outer budget.
        EXPECT_EQ(outer.spent(Work::BytesDigested), 0u);
        hash->hash(data, sizeof data);
        EXPECT_EQ(outer.spent(Work::BytesDigested), 64u);
    }
    EXPECT_EQ(XmlWorkBudget::current(), nullptr);
    // A hash still digests as it did: without a budget nothing is counted.
    hash->reset();
    hash->hash(data, sizeof data);
    unsigned char digest[32];
    EXPECT_EQ(hash->finish(digest, sizeof digest), 32u);
    EXPECT_EQ(outer.spent(Work::BytesDigested), 64u);
}
