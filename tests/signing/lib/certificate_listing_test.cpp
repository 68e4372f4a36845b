// Listing and searching certificates across the registered platforms, with certificates
// made by openssl and put into a folder store and two NSS databases.
#include <gtest/gtest.h>

#include <QDateTime>
#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "LibFixture.h"
#include "TestEnv.h"
#include "base/TextConversions.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "crypto/Platform.h"
#include "crypto/PublicKey.h"
#include "signing/ApiRequest.h"
#include "signing/Base64.h"
#include "signing/BigIntegerText.h"
#include "signing/BrevantaLib.h"
#include "signing/CertificateInfo.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"

namespace {

using Listing = std::multiset<std::pair<std::string, int>>;  // (certificate name, store number)

// Gives each test the full set of certificates and a way to speak of them by short name. SetUp
// builds the files and a map from thumbprint to name; list runs a query, and summary or entry
// turns the result into something that can be compared without long hashes.
class CertificateListingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The stores and environment variables are prepared before instance() is called, so that
        // the library finds them in place when it is first used.
        LibFixture::populate(pki);
        for (const char* name : {"root", "other", "alice", "bob", "old", "dave", "carol"})
            names[pki.sha1(name)] = name;
        lib = &BrevantaLib::instance();
    }

    // Order is dropped but repeats are kept, since Listing is a multiset: a certificate returned
    // twice from one store does not equal a single entry. An unknown certificate appears as "?"
    // and its hash, so it makes the comparison fail visibly instead of being skipped.
    Listing summary(const std::vector<CertificateInfo>& list)
    {
        Listing out;
        for (const CertificateInfo& info : list) {
            const auto it = names.find(info.certHash);
            out.insert({it == names.end() ? "?" + info.certHash : it->second, info.certStore});
        }
        return out;
    }

    // The request is taken by value, so a test can go on changing and reusing its own copy
    // whatever the call does with this one.
    std::vector<CertificateInfo> list(ApiRequest request, int listType = DLG_TYPE_SIGNATURE)
    {
        std::vector<CertificateInfo> out;
        EXPECT_TRUE(lib->GetCertificates(request, listType, out));
        return out;
    }

    // Name and store are both needed, as one certificate can be listed from platform 1 and from
    // platform 3. If nothing fits, the test is marked as failed and an empty record is returned,
    // so the checks that follow will usually fail too.
    CertificateInfo entry(const std::vector<CertificateInfo>& list, const std::string& name, int store)
    {
        for (const CertificateInfo& info : list) {
            const auto it = names.find(info.certHash);
            if (it != names.end() && it->second == name && info.certStore == store)
                return info;
        }
        ADD_FAILURE() << name << " not listed from store " << store;
        return {};
    }

    LibFixture::Pki pki;
    std::map<std::string, std::string> names;  // certHash -> name
    BrevantaLib* lib = nullptr;
};

// The listing keeps the store's order (its files by name), whatever order the certificate
// objects happen to lie in memory: a choice by number takes the same certificate every time.
TEST_F(CertificateListingTest, ListsEachStoreInItsOwnOrder)
{
    // Unlike summary, this keeps the order of the result. A hash missing from the map yields an
    // empty name, which then breaks the comparison.
    const auto storeOrder = [this](const std::vector<CertificateInfo>& list, int store) {
        std::vector<std::string> out;
        for (const CertificateInfo& info : list) {
            if (info.certStore == store)
                out.push_back(names[info.certHash]);
        }
        return out;
    };
    ApiRequest request;
    // Leaving out the time check brings the expired certificate into the list, so there are four
    // names to order.
    request.options = {VAXEL_OPTION_DONT_CERT_TIME};
    // The fixture copies "old" before "dave", so this order cannot come from the order in which
    // the files were created.
    const std::vector<std::string> expected = {"alice", "bob", "dave", "old"};
    EXPECT_EQ(storeOrder(list(request), 1), expected);
    // Objects of other sizes made and freed in between put the next listing's elsewhere.
    std::vector<std::unique_ptr<char[]>> churn;
    // Sizes grow by half each time, 16, 24, 36, 54, 81 and so on up to 64 KiB, to touch many size
    // classes of the allocator.
    for (std::size_t size = 16; size < 64 * 1024; size = size * 3 / 2)
        churn.emplace_back(new char[size]);
    // The first half, the smaller blocks, is freed while the larger ones stay allocated. This
    // leaves gaps that the second listing may fill, so an order based on addresses would be likely
    // to change.
    churn.erase(churn.begin(), churn.begin() + static_cast<std::ptrdiff_t>(churn.size() / 2));
    EXPECT_EQ(storeOrder(list(request), 1), expected);
}

// Builds a search record with a single field set, chosen by a pointer to member. Store 0 means no
// restriction to one platform: with it the tests below find certificates on platform 1 as well as
// on platform 3.
CertificateInfo filter(std::string CertificateInfo::*field, const std::string& value, int store = 0)
{
    CertificateInfo info;
    info.*field = value;
    info.certStore = store;
    return info;
}

TEST_F(CertificateListingTest, OptionsAndListTypesSelectTheExpectedCertificates)
{
    struct Case {
        const char* what;
        std::set<int> options;
        int listType;
        std::vector<std::string> CAs;
        Listing expected;
    };
    // Each row follows from how the fixture issued the certificates. By default alice is reported
    // from platform 1 and her NSS copy is dropped, old is left out as expired, and carol comes
    // from platform 3. carol lies in two NSS databases, yet counts once even with option 58,
    // because both belong to the same platform. In the key usage rows bob is listed without having
    // a private key: usage and key possession are separate conditions. In the CA rows just the
    // first text is read, split at semicolons.
    const Case cases[] = {
        {"default: valid certificates, duplicates across platforms once (platform 1 first)",
         {},
         DLG_TYPE_SIGNATURE,
         {},
         {{"alice", 1}, {"bob", 1}, {"dave", 1}, {"carol", 3}}},
        {"option 11 keeps expired certificates",
         {VAXEL_OPTION_DONT_CERT_TIME},
         DLG_TYPE_SIGNATURE,
         {},
         {{"alice", 1}, {"bob", 1}, {"old", 1}, {"dave", 1}, {"carol", 3}}},
        {"option 58 shows the copy of each platform",
         {VAXEL_OPTION_SHOW_DUPLICATE_CERTS},
         DLG_TYPE_SIGNATURE,
         {},
         {{"alice", 1}, {"bob", 1}, {"dave", 1}, {"alice", 3}, {"carol", 3}}},
        {"option 27: only certificates with a private key",
         {VAXEL_OPTION_ONLY_PRIVATE_KEYS},
         DLG_TYPE_SIGNATURE,
         {},
         {{"alice", 1}, {"dave", 1}, {"carol", 3}}},
        {"option 25, signing list: digital signature by default",
         {VAXEL_OPTION_CHECK_KEY_USAGE},
         DLG_TYPE_SIGNATURE,
         {},
         {{"alice", 1}, {"dave", 1}, {"carol", 3}}},
        {"option 25 with 65: non-repudiation only",
         {VAXEL_OPTION_CHECK_KEY_USAGE, VAXEL_KEY_USAGE_NON_REPUDIATION},
         DLG_TYPE_SIGNATURE,
         {},
         {{"alice", 1}}},
        {"option 25 with 60: data encipherment",
         {VAXEL_OPTION_CHECK_KEY_USAGE, VAXEL_KEY_USAGE_DATA_ENCIPHERMENT},
         DLG_TYPE_SIGNATURE,
         {},
         {{"bob", 1}}},
        {"option 25, encryption list: key encipherment",
         {VAXEL_OPTION_CHECK_KEY_USAGE},
         DLG_TYPE_ENCRYPTION,
         {},
         {{"bob", 1}}},
        {"option 25, SSL list: key agreement (nobody has it)", {VAXEL_OPTION_CHECK_KEY_USAGE}, DLG_TYPE_SSL, {}, {}},
        {"CA names: one issuer (short name O before CN)", {}, DLG_TYPE_SIGNATURE, {"Other Org"}, {{"dave", 1}}},
        {"CA names with option 46: CN first",
         {VAXEL_OPTION_SEARCH_CNOUOE},
         DLG_TYPE_SIGNATURE,
         {"Other CA"},
         {{"dave", 1}}},
        {"CA names: two issuers, further list texts ignored",
         {},
         DLG_TYPE_SIGNATURE,
         {"Other Org;Zentrel Test", "Nobody"},
         {{"alice", 1}, {"bob", 1}, {"dave", 1}, {"carol", 3}}},
        {"CA names are exact text", {}, DLG_TYPE_SIGNATURE, {"other org"}, {}},
    };
    // Every case starts from a new request, so options and CA names do not carry over to the next
    // one.
    for (const Case& c : cases) {
        ApiRequest request;
        request.options = c.options;
        request.CAs = c.CAs;
        EXPECT_EQ(summary(list(request, c.listType)), c.expected) << c.what;
    }
}

TEST_F(CertificateListingTest, RootStoreIsListedWithOption8)
{
    ApiRequest request;
    // The list type constants are placed among the options here, while the listType argument stays
    // at its default. It is this pair of options that switches the listing from the personal store
    // to the root store.
    request.options = {DLG_TYPE_ENCRYPTION, DLG_TYPE_SSL};
    // Single entries are counted instead of comparing the whole listing, so further certificates
    // would not matter. The two zero counts show that the personal store is replaced and not added
    // to.
    const Listing listed = summary(list(request));
    EXPECT_EQ(listed.count({"root", 1}), 1u);
    EXPECT_EQ(listed.count({"other", 1}), 1u);
    EXPECT_EQ(listed.count({"alice", 1}), 0u);
    EXPECT_EQ(listed.count({"bob", 1}), 0u);
}

TEST_F(CertificateListingTest, DescriptionsMatchWhatOpensslSays)
{
    ApiRequest request;
    // This option fills the certificate field. The second listing below is made without it and
    // expects that field to be empty.
    request.options = {VAXEL_OPTION_RETURN_CERT};
    const std::vector<CertificateInfo> listed = list(request);

    const CertificateInfo alice = entry(listed, "alice", 1);
    EXPECT_EQ(alice.certHash, pki.sha1("alice"));
    EXPECT_EQ(alice.certHash.size(), 59u);            // 20 pairs, 19 blanks
    EXPECT_EQ(alice.serialNumber, "9a 0b 1c 2d 3e");  // DER holds a leading 00 byte
    EXPECT_EQ(alice.subject, "Alice Signer");
    EXPECT_EQ(alice.issuer, "Zentrel Test");  // O before CN without option 46
    EXPECT_NE(alice.subjectDN.find("CN=Alice Signer"), std::string::npos);
    EXPECT_NE(alice.issuerDN.find("CN=Zentrel Test Root"), std::string::npos);
    // The expected bytes come from openssl and not from the library, so the check covers the whole
    // encoded certificate, independently of the library's own parser.
    const QByteArray der = pki.der("alice");
    EXPECT_EQ(alice.certificate, base64Encode(std::vector<unsigned char>(der.begin(), der.end())));
    // No chain check was asked for, so all four places of the status stay X, and the error field
    // still holds 1. The test with option 59 shows the places being filled.
    EXPECT_EQ(alice.status, "XXXX");
    EXPECT_EQ(alice.error, 1);

    // The NSS copy of a certificate is described the same way.
    ApiRequest all;
    all.options = {VAXEL_OPTION_SHOW_DUPLICATE_CERTS};
    const std::vector<CertificateInfo> both = list(all);
    const CertificateInfo nssAlice = entry(both, "alice", 3);
    EXPECT_EQ(nssAlice.certHash, pki.sha1("alice"));
    EXPECT_EQ(nssAlice.serialNumber, "9a 0b 1c 2d 3e");
    EXPECT_EQ(nssAlice.subject, "Alice Signer");
    EXPECT_TRUE(nssAlice.certificate.empty());
    EXPECT_EQ(entry(both, "carol", 3).certHash, pki.sha1("carol"));

    // End of validity in local time.
    const CertificateInfo dave = entry(listed, "dave", 1);
    // The certificate stores UTC but the listing shows local time. Converting the expected value
    // the same way keeps the test independent of the time zone: at UTC+1 both sides read
    // "02.01.2035 04:04".
    const QDateTime end = QDateTime::fromString("2035-01-02T03:04:00Z", Qt::ISODate).toLocalTime();
    EXPECT_EQ(dave.expirationDate, end.toString("dd.MM.yyyy hh:mm").toStdString());
    EXPECT_EQ(dave.issuer, "Other Org");
}

TEST_F(CertificateListingTest, IssuerOrderOption46ChoosesTheShortName)
{
    // "Other CA" has CN and O: option 46 puts the CN first, without it the O wins.
    ApiRequest request;
    // The subject filter narrows the listing to one certificate and stays in the request for the
    // second call, so the option is the one thing that differs between the two.
    request.certificates = {filter(&CertificateInfo::subject, "Dave Other")};
    EXPECT_EQ(entry(list(request), "dave", 1).issuer, "Other Org");
    request.options = {VAXEL_OPTION_SEARCH_CNOUOE};
    EXPECT_EQ(entry(list(request), "dave", 1).issuer, "Other CA");
}

TEST_F(CertificateListingTest, ChainCheckWithOption59FillsTheStatus)
{
    ApiRequest request;
    request.options = {VAXEL_OPTION_GUI_CHECK_ALL_CHAINS};
    const std::vector<CertificateInfo> listed = list(request);
    const CertificateInfo alice = entry(listed, "alice", 1);
    // The first place stands for the validity period and the second for the chain. Both were
    // checked and passed; the last two remain unchecked.
    EXPECT_EQ(alice.status, "11XX");
    EXPECT_EQ(alice.error, 1);
    EXPECT_TRUE(alice.timeValid);

    // Without the time check an expired certificate is listed and only its chain checked.
    request.options = {VAXEL_OPTION_GUI_CHECK_ALL_CHAINS, VAXEL_OPTION_DONT_CERT_TIME};
    const CertificateInfo old = entry(list(request), "old", 1);
    EXPECT_EQ(old.status.substr(0, 2), "X1");
    EXPECT_FALSE(old.timeValid);
}

TEST_F(CertificateListingTest, FiltersSelectCertificates)
{
    const std::string aliceHash = pki.sha1("alice");
    // Three spellings of one thumbprint are prepared: "0a 1b" as listed, "0A:1B" in capitals with
    // colons, and "0a1b" without separators. The first two have 59 characters, the last has 40 and
    // is not recognised as a hash.
    std::string upperColon = aliceHash;
    std::transform(upperColon.begin(), upperColon.end(), upperColon.begin(),
                   [](char c) { return c == ' ' ? ':' : static_cast<char>(std::toupper(c)); });
    std::string compact = aliceHash;
    compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());

    // Fields within one record must all agree, while several records widen the result. The issuer
    // DN here matches dave; the record after it names a CA that did not issue him and so must find
    // nothing.
    CertificateInfo subjectAndIssuer = filter(&CertificateInfo::subject, "Dave Other");
    subjectAndIssuer.issuerDN = "CN=Other CA, O=Other Org, C=DE";
    CertificateInfo wrongIssuer = filter(&CertificateInfo::subject, "Dave Other");
    wrongIssuer.issuer = "Zentrel Test Root";
    // bob was issued with the serial 1001, written here as byte pairs. The issuer is the short
    // name, which is the organisation of the root and not its common name.
    CertificateInfo serialAndIssuer = filter(&CertificateInfo::serialNumber, "10 01");
    serialAndIssuer.issuer = "Zentrel Test";

    struct Case {
        const char* what;
        std::vector<CertificateInfo> filters;
        Listing expected;
    };
    // Some rows differ from what one might expect. A hash without separators is treated as absent,
    // and the record, then empty, selects everything. A subject starting with "CN=" is compared as
    // a full distinguished name, so "CN=Alice Signer" fails for lack of O and C, while the same
    // attributes in another order succeed. Without a store number alice comes from platform 1;
    // asking for store 3 reaches her NSS copy.
    const Case cases[] = {
        {"hash as listed", {filter(&CertificateInfo::certHash, aliceHash)}, {{"alice", 1}}},
        {"hash in capitals with colons", {filter(&CertificateInfo::certHash, upperColon)}, {{"alice", 1}}},
        {"hash without separators counts as not given: everything",
         {filter(&CertificateInfo::certHash, compact)},
         {{"alice", 1}, {"bob", 1}, {"dave", 1}, {"carol", 3}}},
        {"serial number", {filter(&CertificateInfo::serialNumber, "9a 0b 1c 2d 3e")}, {{"alice", 1}}},
        {"serial number with leading zero byte",
         {filter(&CertificateInfo::serialNumber, "00 9a 0b 1c 2d 3e")},
         {{"alice", 1}}},
        {"serial number and issuer", {serialAndIssuer}, {{"bob", 1}}},
        {"display name", {filter(&CertificateInfo::subject, "Bob Crypt")}, {{"bob", 1}}},
        {"display name is case-sensitive", {filter(&CertificateInfo::subject, "bob crypt")}, {}},
        {"display name matches whole", {filter(&CertificateInfo::subject, "Bob")}, {}},
        {"subject DN in another order and spacing",
         {filter(&CertificateInfo::subjectDN, "C=SI,O=Zentrel Test,CN=Alice Signer")},
         {{"alice", 1}}},
        {"a name written as CN= is compared as a DN: all attributes must agree",
         {filter(&CertificateInfo::subject, "CN=Alice Signer")},
         {}},
        {"issuer short name", {filter(&CertificateInfo::issuer, "Other Org")}, {{"dave", 1}}},
        {"issuer DN", {filter(&CertificateInfo::issuerDN, "CN=Other CA,O=Other Org,C=DE")}, {{"dave", 1}}},
        {"subject and issuer DN together", {subjectAndIssuer}, {{"dave", 1}}},
        {"subject with a non-matching issuer", {wrongIssuer}, {}},
        {"store number 3 only", {filter(&CertificateInfo::subject, "Alice Signer", 3)}, {{"alice", 3}}},
        {"store number 1 does not reach NSS", {filter(&CertificateInfo::subject, "Carol Nss", 1)}, {}},
        {"store number 2 has no platform", {filter(&CertificateInfo::subject, "Alice Signer", 2)}, {}},
        {"an expired certificate is not listed", {filter(&CertificateInfo::subject, "Old Signer")}, {}},
        {"two filters matching one certificate list it once",
         {filter(&CertificateInfo::subject, "Alice Signer", 1), filter(&CertificateInfo::certHash, aliceHash, 1)},
         {{"alice", 1}}},
        {"filters add up",
         {filter(&CertificateInfo::subject, "Bob Crypt"), filter(&CertificateInfo::subject, "Carol Nss")},
         {{"bob", 1}, {"carol", 3}}},
    };
    for (const Case& c : cases) {
        ApiRequest request;
        request.certificates = c.filters;
        EXPECT_EQ(summary(list(request)), c.expected) << c.what;
    }

    // With option 58 each filter's find is its own entry.
    ApiRequest twice;
    // The same kind of filter pair gave one entry in the table above. With duplicates allowed,
    // each filter adds its own find, so alice appears twice from the same store.
    twice.options = {VAXEL_OPTION_SHOW_DUPLICATE_CERTS};
    twice.certificates = {filter(&CertificateInfo::subject, "Alice Signer", 1),
                          filter(&CertificateInfo::certHash, aliceHash, 1)};
    EXPECT_EQ(summary(list(twice)), (Listing{{"alice", 1}, {"alice", 1}}));
}

TEST_F(CertificateListingTest, FindCertificateWalksThePlatforms)
{
    const std::string aliceHash = pki.sha1("alice");
    // Here a compact hash has a different effect from the listing: on its own it finds nothing at
    // all, and next to a subject it is ignored and the subject decides.
    std::string compact = aliceHash;
    compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
    CertificateInfo compactAndSubject = filter(&CertificateInfo::certHash, compact);
    compactAndSubject.subject = "Bob Crypt";
    // The hash is well formed, twenty pairs with blanks, but belongs to no certificate. It
    // therefore tests the fallback after a failed hash search and not the handling of a malformed
    // hash.
    CertificateInfo missingHashAndSubject =
        filter(&CertificateInfo::certHash, "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff 00 11 22 33");
    missingHashAndSubject.subject = "Alice Signer";
    CertificateInfo carolHash = filter(&CertificateInfo::certHash, pki.sha1("carol"));

    struct Case {
        const char* what;
        CertificateInfo filter;
        const char* expected;  // name, or null for none
        int store;             // platform of the store handed back
    };
    const Case cases[] = {
        {"by hash", filter(&CertificateInfo::certHash, aliceHash), "alice", 1},
        {"expired certificates are found", filter(&CertificateInfo::subject, "Old Signer"), "old", 1},
        {"compact hash is ignored, the subject decides", compactAndSubject, "bob", 1},
        {"compact hash alone finds nothing", filter(&CertificateInfo::certHash, compact), nullptr, 0},
        {"a hash that matches nothing falls back to the subject", missingHashAndSubject, "alice", 1},
        {"NSS only", carolHash, "carol", 3},
        {"store number 3", filter(&CertificateInfo::subject, "Alice Signer", 3), "alice", 3},
        {"store number 2", filter(&CertificateInfo::subject, "Alice Signer", 2), nullptr, 0},
        {"issuer alone", filter(&CertificateInfo::issuer, "Other Org"), "dave", 1},
        {"empty filter", CertificateInfo(), nullptr, 0},
    };
    for (const Case& c : cases) {
        // The pointer starts as a non-null value, so finding null afterwards proves that the call
        // itself cleared it when nothing matched.
        Crypto::CertStore* store = reinterpret_cast<Crypto::CertStore*>(1);
        Crypto::Certificate* found = BrevantaLib::FindCertificate(c.filter, 0, false, store);
        // The caller owns the store handed back and releases it at the end of each round. The
        // certificate is not released here and is used just while its store is still alive.
        std::unique_ptr<Crypto::CertStore> owned(store);
        if (!c.expected) {
            EXPECT_EQ(found, nullptr) << c.what;
            EXPECT_EQ(store, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.what;
        ASSERT_NE(store, nullptr) << c.what;
        // toHex with false gives lowercase pairs with blanks, the form used as key in the map; a
        // compact form would find no name.
        EXPECT_EQ(names[toHex(found->GetSHA1Hash(), false)], c.expected) << c.what;
        // The certificate must come from the platform object registered under the expected number,
        // which separates alice in the user store from alice in NSS.
        EXPECT_EQ(found->getPlatform(), BrevantaLib::platform(c.store)) << c.what;
    }
}

TEST_F(CertificateListingTest, AppendSignerInfoAddsCertificateAndTimestamp)
{
    CertificateInfo who = filter(&CertificateInfo::subject, "Alice Signer", 1);
    Crypto::CertStore* store = nullptr;
    Crypto::Certificate* alice = BrevantaLib::FindCertificate(who, 0, false, store);
    std::unique_ptr<Crypto::CertStore> owned(store);
    ASSERT_NE(alice, nullptr);

    ApiRequest request;
    request.options = {VAXEL_OPTION_RETURN_CERT};
    SigningResult result;
    // The empty fourth argument is the timestamp digest. Without it no timestamp is recorded, even
    // though policy, time, serial and nonce are given.
    lib->AppendSignerInfo(result, alice, "1.2.3.4", "", "SHA-256", "now", "12", "34", request);
    ASSERT_EQ(result.certificates.size(), 1u);
    EXPECT_TRUE(result.timestamps.empty());
    EXPECT_EQ(result.certificates[0].certHash, pki.sha1("alice"));
    // The record carries store number 0 although the certificate was found on platform 1, so this
    // route does not report the origin.
    EXPECT_EQ(result.certificates[0].certStore, 0);
    EXPECT_FALSE(result.certificates[0].certificate.empty());

    // This time a digest is given as Base64, "Chv/" for the bytes 0a 1b ff, and comes back as hex
    // pairs.
    lib->AppendSignerInfo(result, alice, "1.2.3.4", base64Encode(std::vector<unsigned char>{0x0a, 0x1b, 0xff}),
                          "SHA-256", "2024-05-06T07:08:09Z", "12", "34", request);
    // Both calls append to the same result: two certificates but one timestamp. The position in
    // one list therefore does not tell which entry of the other belongs to it.
    ASSERT_EQ(result.certificates.size(), 2u);
    ASSERT_EQ(result.timestamps.size(), 1u);
    const TimestampRecord& ts = result.timestamps[0];
    EXPECT_EQ(ts.policy, "1.2.3.4");
    EXPECT_EQ(ts.digest, "0a 1b ff");
    EXPECT_EQ(ts.digestAlg, "SHA-256");
    EXPECT_EQ(ts.creationTime, "2024-05-06T07:08:09Z");
    EXPECT_EQ(ts.serialNumber, "12");
    EXPECT_EQ(ts.nonce, "34");
}

TEST_F(CertificateListingTest, StoreSearchesApplyTheAcceptanceTests)
{
    std::unique_ptr<Crypto::CertStore> store(BrevantaLib::platform(1)->CreateCertStore());
    // Everything below searches this one store, so the test stops here if it cannot be opened.
    ASSERT_TRUE(store->Open(0));

    // Key identifier as openssl prints it ("AB:CD:...").
    const QStringList lines =
        QString::fromLatin1(
            LibFixture::tool("openssl", {"x509", "-in", pki.cert("alice"), "-noout", "-ext", "subjectKeyIdentifier"}))
            .split('\n');
    // The first line of the output is the heading and the second holds the value, so the check
    // must come before lines[1] is read.
    ASSERT_GE(lines.size(), 2);
    std::vector<unsigned char> keyId;
    hexToBytes(lines[1].trimmed().toStdString(), keyId);
    // Twenty bytes are expected because the fixture asks openssl for the hash form. It also shows
    // that the colons were skipped when the text was converted.
    ASSERT_EQ(keyId.size(), 20u);

    Crypto::Certificate* alice = store->FindByKeyIdentifier(keyId, false);
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(toHex(alice->GetSHA1Hash(), false), pki.sha1("alice"));

    // The public key is taken from alice's certificate and then used as a matcher, which must lead
    // back to her. The results are compared by thumbprint, so it does not matter whether both
    // searches return the same object.
    std::unique_ptr<Crypto::PublicKey> aliceKey(BrevantaLib::platform(1)->CreatePublicKey(alice));
    ASSERT_NE(aliceKey, nullptr);
    Crypto::Certificate* byKey = store->FindByMatcher(aliceKey.get(), false);
    ASSERT_NE(byKey, nullptr);
    EXPECT_EQ(toHex(byKey->GetSHA1Hash(), false), pki.sha1("alice"));

    EXPECT_EQ(store->FindAllBySubject("CN=Alice Signer,O=Zentrel Test,C=SI", false).size(), 1u);
    EXPECT_NE(store->FindByIssuerSerial("CN=Zentrel Test Root,O=Zentrel Test,C=SI", hexToBigInteger("10 01"), false),
              nullptr);
    // The same serial under the other CA finds nothing: a serial number identifies a certificate
    // only together with its issuer.
    EXPECT_EQ(store->FindByIssuerSerial("CN=Other CA,O=Other Org,C=DE", hexToBigInteger("10 01"), false), nullptr);

    // Validity: on by default.
    EXPECT_EQ(store->FindBySubject("Old Signer", false), nullptr);
    // The conditions are members of the store and apply to the searches that follow. They are not
    // reset between the steps, so the order of this part matters: each new condition is added to
    // the earlier settings.
    store->checkValidity = false;
    EXPECT_NE(store->FindBySubject("Old Signer", false), nullptr);

    // Private key: bob has none.
    EXPECT_NE(store->FindBySubject("Bob Crypt", false), nullptr);
    // bob was found just before with the same call, so his disappearance is due to this flag
    // alone.
    store->privateKeyOnly = true;
    EXPECT_EQ(store->FindBySubject("Bob Crypt", false), nullptr);
    EXPECT_NE(store->FindBySubject("Dave Other", false), nullptr);

    // CA names: empty pieces between delimiters are kept, a trailing delimiter adds none.
    store->setCANames("Other Org;;Somebody;");
    // Splitting gives "Other Org", an empty name and "Somebody". The text after the last delimiter
    // is empty too, but is not taken as a fourth piece; since caNames is a set, the order of the
    // input is not kept.
    EXPECT_EQ(store->caNames, (std::set<std::string>{"Other Org", "", "Somebody"}));
    // alice has a key and is valid, but her issuer's short name, "Zentrel Test", is not among the
    // names. dave meets both conditions: he has a key and "Other Org" issued him.
    EXPECT_EQ(store->FindBySubject("Alice Signer", false), nullptr);
    EXPECT_NE(store->FindBySubject("Dave Other", false), nullptr);
}

}  // namespace
