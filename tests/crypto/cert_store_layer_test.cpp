// The folder certificate stores: add, replace, remove, properties, CRLs, trust bundle.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "TestEnv.h"
#include "TestPki.h"
#include "platform/certstore/SystemStore.h"

using Platform::Certstore::AddDisposition;
using Platform::Certstore::Location;
using Platform::Certstore::SystemStore;

namespace {

// The environment belongs to the whole process, so SetUp writes both variables before each test; a
// bundle path set by one test would otherwise reach the next.
class CertStoreLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("ZENTREL_MACHINE_CERTSTORE", (TestEnv::root() + "/machine").toLocal8Bit());
        qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", "");
    }
    // The stores look up, change and remove certificates by the SHA-1 of their DER bytes.
    static QByteArray sha1(const QByteArray& der) { return QCryptographicHash::hash(der, QCryptographicHash::Sha1); }
};

}  // namespace

TEST_F(CertStoreLayer, AddReplaceRemoveAndProperties)
{
    TestPki pki(TestEnv::makeDir("pki"));
    pki.makeRoot("root", "/CN=Store Root/O=Zentrel Test", "ec");
    pki.issue("root", "alice", "/CN=Alice/O=Zentrel Test");
    const QByteArray root = pki.der("root");
    const QByteArray alice = pki.der("alice");

    auto my = SystemStore::open(Location::CurrentUser, "my", false);
    ASSERT_TRUE(my);
    // The store was opened as "my": its name is brought to one spelling, so later calls may use
    // either.
    EXPECT_EQ(my->name(), "MY");
    EXPECT_TRUE(my->certificates().isEmpty());

    QString error;
    EXPECT_TRUE(my->addCertificate(alice, AddDisposition::New, &error)) << error.toStdString();
    // New refuses a certificate that is already there, while UseExisting and ReplaceExisting below
    // accept it. The count of 2 further down shows that neither of them added a second copy.
    EXPECT_FALSE(my->addCertificate(alice, AddDisposition::New, &error));
    EXPECT_TRUE(my->addCertificate(alice, AddDisposition::UseExisting));
    EXPECT_TRUE(my->addCertificate(alice, AddDisposition::ReplaceExisting));
    EXPECT_TRUE(my->addCertificate(root, AddDisposition::New));
    EXPECT_FALSE(my->addCertificate("not a certificate", AddDisposition::New, &error));
    ASSERT_EQ(my->certificates().size(), 2);

    // A key file beside the certificate belongs to it; a named key reference wins.
    Platform::Certstore::StoreEntry entry;
    ASSERT_TRUE(my->find(sha1(alice), &entry));
    // The certificate was added without a key, so there is nothing to refer to until the key file
    // is copied in.
    EXPECT_TRUE(entry.keyReference.isEmpty());
    // The two are matched by file name: completeBaseName drops only the last suffix, so the key
    // lands beside the certificate under the same name with the ending .key.
    QFile::copy(pki.keyPath("alice"),
                QFileInfo(entry.path).path() + "/" + QFileInfo(entry.path).completeBaseName() + ".key");
    ASSERT_TRUE(my->find(sha1(alice), &entry));
    EXPECT_TRUE(entry.keyReference.startsWith("file:/")) << entry.keyReference.toStdString();
    // The key file is still in place at this point, so the check below shows that the stored
    // reference takes precedence over it.
    EXPECT_TRUE(my->setKeyReference(sha1(alice), "pkcs11:token=t;object=k"));
    EXPECT_TRUE(my->setFriendlyName(sha1(alice), "Alice's key"));
    ASSERT_TRUE(my->find(sha1(alice), &entry));
    EXPECT_EQ(entry.keyReference, "pkcs11:token=t;object=k");
    EXPECT_EQ(entry.friendlyName, "Alice's key");
    // Replacing a certificate keeps its properties.
    EXPECT_TRUE(my->addCertificate(alice, AddDisposition::ReplaceExisting));
    ASSERT_TRUE(my->find(sha1(alice), &entry));
    EXPECT_EQ(entry.friendlyName, "Alice's key");

    EXPECT_TRUE(my->removeCertificate(sha1(alice)));
    // With a null entry, find only reports whether the certificate is there.
    EXPECT_FALSE(my->find(sha1(alice), nullptr));
    EXPECT_FALSE(my->removeCertificate(sha1(alice)));
    EXPECT_EQ(my->certificates().size(), 1);

    // Read-only stores refuse changes; a missing read-only store is empty.
    auto readOnly = SystemStore::open(Location::CurrentUser, "MY", true);
    ASSERT_TRUE(readOnly);
    EXPECT_FALSE(readOnly->addCertificate(alice, AddDisposition::New));
    EXPECT_FALSE(readOnly->removeCertificate(sha1(root)));
    auto missing = SystemStore::open(Location::CurrentUser, "Nothing", true);
    // Opening succeeds even though no such store has been made; only its list is empty.
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->certificates().isEmpty());
    // A name that would lead out of the folder of stores is refused, and open returns null.
    EXPECT_FALSE(SystemStore::open(Location::CurrentUser, "../MY", false));
}

TEST_F(CertStoreLayer, CrlsKeepTheNewestPerIssuer)
{
    TestPki pki(TestEnv::makeDir("pki"));
    pki.makeRoot("root", "/CN=CRL Root", "ec");
    const QByteArray first = pki.crl("root");
    // CRL times count whole seconds, so without the pause both lists could carry the same issue
    // time and neither would be the newer.
    QThread::sleep(1);
    const QByteArray second = pki.crl("root");

    auto ca = SystemStore::open(Location::CurrentUser, "CA", false);
    ASSERT_TRUE(ca);
    // Tells apart the two reasons for a refusal: true when the store already holds this CRL or a
    // newer one of the issuer, false when the data is no CRL at all.
    bool present = false;
    EXPECT_TRUE(ca->addCrl(second, &present));
    EXPECT_FALSE(ca->addCrl(second, &present));
    EXPECT_TRUE(present);
    EXPECT_FALSE(ca->addCrl(first, &present));  // older than the stored one
    EXPECT_TRUE(present);
    ASSERT_EQ(ca->crls().size(), 1);
    // The older CRL arrived last, so this shows that the issue time decides and not the order of
    // adding.
    EXPECT_EQ(ca->crls().first(), second);
    EXPECT_FALSE(ca->addCrl("junk", &present));
    EXPECT_FALSE(present);
}

TEST_F(CertStoreLayer, MachineRootListsTheTrustBundleReadOnly)
{
    TestPki pki(TestEnv::makeDir("pki"));
    pki.makeRoot("bundled", "/CN=Bundled Root", "ec");
    pki.makeRoot("own", "/CN=Own Root", "ec");
    // PEM blocks can simply be joined, so the bundle is one file that holds both roots.
    const QString bundle =
        TestEnv::writeFile(TestEnv::root() + "/bundle.crt",
                           TestEnv::readFile(pki.certPath("bundled")) + TestEnv::readFile(pki.certPath("own")));
    qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", bundle.toLocal8Bit());

    auto machineRoot = SystemStore::open(Location::LocalMachine, "Root", false);
    ASSERT_TRUE(machineRoot);
    EXPECT_FALSE(machineRoot->addCertificate(pki.der("own"), AddDisposition::New));  // the bundle has it
    // Replacing writes a copy into the store's own folder; the bundle file itself stays as it is.
    // From then on "own" exists in both places.
    ASSERT_TRUE(machineRoot->addCertificate(pki.der("own"), AddDisposition::ReplaceExisting));
    const auto entries = machineRoot->certificates();
    ASSERT_EQ(entries.size(), 2);  // "own" once, from the store folder
    // Entries from the folder come first and hide the same certificate in the bundle, so the
    // second entry can only be "bundled".
    EXPECT_FALSE(entries[0].fromTrustBundle);
    EXPECT_TRUE(entries[1].fromTrustBundle);
    // The store was opened for writing, yet an entry that comes from the bundle cannot be removed
    // through it.
    EXPECT_FALSE(machineRoot->removeCertificate(sha1(pki.der("bundled"))));

    // Only the machine's Root store reads the bundle.
    auto userRoot = SystemStore::open(Location::CurrentUser, "Root", true);
    EXPECT_TRUE(userRoot->certificates().isEmpty());
    auto machineCa = SystemStore::open(Location::LocalMachine, "CA", true);
    EXPECT_TRUE(machineCa->certificates().isEmpty());
}

// The stores keep what they decoded of a file only while the file stays as it was read: a
// file rewritten in place at once with bytes of the same length, replaced by another file or
// spoilt is read anew, and the decoded certificate is the one of the bytes listed.
TEST_F(CertStoreLayer, ARewrittenCertificateFileIsReadAnew)
{
    TestPki pki(TestEnv::makeDir("pki"));
    pki.makeRoot("root", "/CN=Store Root/O=Zentrel Test", "ec");
    pki.issue("root", "alice", "/CN=Alice/O=Zentrel Test");
    pki.issue("root", "bob", "/CN=Bob/O=Zentrel Test");
    auto my = SystemStore::open(Location::CurrentUser, "MY", false);
    ASSERT_TRUE(my);
    // The test writes this file directly instead of calling addCertificate, so the store has to
    // notice the changes by itself on its next listing.
    const QString path = my->folder() + "/person.cer";
    // Lists the store again on each call, so every check goes through the stored results for the
    // file. An empty array means that nothing was listed.
    auto listed = [&] {
        const auto entries = my->certificates();
        return entries.isEmpty() ? QByteArray() : entries.first().der;
    };
    // The common name of the decoded certificate.
    auto decodedName = [&] {
        // Reads the name from the decoded object and not from the DER bytes, so together with
        // listed it shows that the two belong to the same file contents. It returns an empty
        // string if there is no entry, no decoded certificate or no common name.
        const auto entries = my->certificates();
        char name[64] = {};
        if (entries.isEmpty() || !entries.first().certificate ||
            X509_NAME_get_text_by_NID(X509_get_subject_name(entries.first().certificate.get()), NID_commonName, name,
                                      sizeof name) < 0)
            return std::string();
        return std::string(name);
    };

    const QByteArray alice = pki.der("alice");
    TestEnv::writeFile(path, alice);
    EXPECT_EQ(listed(), alice);
    EXPECT_EQ(decodedName(), "Alice");
    // The same length, another signature value: only the change time tells the two apart.
    QByteArray changed = alice;
    // Flips the lowest bit of the last byte, which belongs to the signature value. No length field
    // changes, so the file still decodes as a certificate and only its bytes differ.
    changed[changed.size() - 1] = char(changed[changed.size() - 1] ^ 0x01);
    {
        // ReadWrite keeps the file and overwrites it from the start instead of truncating it. The
        // enclosing block closes the file, so the bytes are written out before the next listing.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write(changed), changed.size());
    }
    EXPECT_EQ(listed(), changed);

    // Written under another name first and then moved into place, so that path refers to a
    // different file and not to the old one with new contents.
    const QString other = my->folder() + "/other.tmp";
    TestEnv::writeFile(other, pki.der("bob"));
    // QFile::rename does not overwrite an existing file, so the old one has to go first.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(other, path));
    EXPECT_EQ(listed(), pki.der("bob"));
    EXPECT_EQ(decodedName(), "Bob");

    TestEnv::writeFile(path, "spoilt");
    // The contents can no longer be decoded, so the entry must vanish; returning Bob's certificate
    // from the earlier reading would be wrong.
    EXPECT_TRUE(my->certificates().isEmpty());
}
