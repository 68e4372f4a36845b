/*
 * Builds the certificates and stores that the library tests search, by running openssl, certutil
 * and pk12util. Pki keeps every file in one folder under the certificate's short name, so later
 * steps find a certificate, key or PKCS#12 file by that name alone. The order is fixed: a root
 * must be made before it can issue, and a certificate must be issued before it is copied to a
 * store or imported into an NSS database. populate runs the whole sequence after pointing the
 * machine-wide sources elsewhere through the environment.
 */
#include "LibFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "TestEnv.h"
#include "crypto/NSSManager.h"
#include "platform/certstore/SystemStore.h"
#include "platform/nssdb/NssDatabases.h"

namespace LibFixture {

// The check is an EXPECT because GoogleTest's ASSERT macros cannot be used in a function that
// returns a value. After a failure the caller therefore goes on with whatever the tool printed,
// possibly nothing.
QByteArray tool(const QString& program, const QStringList& args)
{
    QByteArray out, err;
    const int code = TestEnv::run(program, args, &out, 60000, &err);
    EXPECT_EQ(code, 0) << program.toStdString() << " " << args.join(' ').toStdString() << "\n"
                       << out.toStdString() << err.toStdString();
    return out;
}

Pki::Pki() : folder(TestEnv::makeDir("pki")) {}

QByteArray Pki::der(const QString& name) const
{
    return tool("openssl", {"x509", "-in", cert(name), "-outform", "DER"});
}

std::string Pki::sha1(const QString& name) const
{
    // "SHA1 Fingerprint=0A:1B:..."
    const QString line =
        QString::fromLatin1(tool("openssl", {"x509", "-in", cert(name), "-noout", "-fingerprint", "-sha1"})).trimmed();
    // Everything up to the equals sign is cut off, then "0A:1B" becomes "0a 1b". The line was
    // trimmed before, so no newline ends up in the text.
    return line.mid(line.indexOf('=') + 1).replace(':', ' ').toLower().toStdString();
}

QString Pki::pkcs12(const QString& name) const
{
    const QString path = folder + "/" + name + ".p12";
    // The file is exported once and reused, since the same certificate may go into several
    // databases. The certificate and its key must already exist.
    if (!QFile::exists(path))
        tool("openssl", {"pkcs12", "-export", "-in", cert(name), "-inkey", key(name), "-name", name, "-passout",
                         "pass:", "-out", path});
    return path;
}

void Pki::makeRoot(const QString& name, const QString& subject)
{
    tool("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                     key(name), "-out", cert(name), "-subj", subject, "-days", "3650", "-addext",
                     "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    // The folder named after the root is the working area of "openssl ca"; issue finds it by the
    // same name. The index file must exist, even empty, before the first certificate is issued.
    const QString ca = folder + "/ca-" + name;
    QDir().mkpath(ca + "/newcerts");
    TestEnv::writeFile(ca + "/index.txt", "");
    TestEnv::writeFile(ca + "/ca.cnf", QString("[ca]\ndefault_ca = d\n[d]\ndir = %1\ndatabase = $dir/index.txt\n"
                                               "new_certs_dir = $dir/newcerts\nserial = $dir/serial\n"
                                               "default_md = sha256\npolicy = p\nunique_subject = no\n"
                                               "email_in_dn = no\n[p]\ncommonName = supplied\n"
                                               "organizationName = optional\norganizationalUnitName = optional\n"
                                               "countryName = optional\n")
                                           .arg(ca)
                                           .toUtf8());
}

void Pki::issue(const QString& issuer, const QString& name, const QString& subject, const QString& keyUsage,
                const QString& serialHex, const QString& startDate, const QString& endDate)
{
    const QString ca = folder + "/ca-" + issuer;
    const QString csr = folder + "/" + name + ".csr";
    tool("openssl", {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                     key(name), "-out", csr, "-subj", subject});
    // The serial file is rewritten before every call, so the caller's number is used and not the
    // one openssl would continue with.
    TestEnv::writeFile(ca + "/serial", serialHex.toLatin1() + "\n");
    // The hash form of the key identifier is a 20-byte SHA-1 value, which the store search test
    // reads back and looks for.
    const QString ext =
        TestEnv::writeFile(folder + "/" + name + ".ext", QString("[e]\nbasicConstraints = CA:FALSE\nkeyUsage = %1\n"
                                                                 "subjectKeyIdentifier = hash\n")
                                                             .arg(keyUsage)
                                                             .toUtf8());
    // With preserveDN the subject keeps the attribute order of the request instead of that of the
    // policy section. Dates are written as YYYYMMDDHHMMSSZ in UTC: "20350102030400Z" is 2 January
    // 2035, 03:04:00.
    tool("openssl", {"ca",           "-batch",   "-notext",    "-preserveDN", "-config",
                     ca + "/ca.cnf", "-cert",    cert(issuer), "-keyfile",    key(issuer),
                     "-in",          csr,        "-out",       cert(name),    "-startdate",
                     startDate,      "-enddate", endDate,      "-extfile",    ext,
                     "-extensions",  "e"});
}

void addToUserStore(const Pki& pki, const QString& store, const QString& name, bool withKey)
{
    using namespace Platform::Certstore;
    const QString folder = locationRoot(Location::CurrentUser) + "/CurrentUser/" + store;
    QDir().mkpath(folder);
    // QFile::copy does not overwrite, so a file already in the store under this name stays.
    // Certificate and key share their base name.
    QFile::copy(pki.cert(name), folder + "/" + name + ".cer");
    if (withKey)
        QFile::copy(pki.key(name), folder + "/" + name + ".key");
}

void makeNssDatabase(const QString& folder, const Pki& pki, const QStringList& names)
{
    QDir().mkpath(folder);
    tool("certutil", {"-N", "-d", "sql:" + folder, "--empty-password"});
    // The empty -W argument is the password of the PKCS#12 file and must match the empty one used
    // in the export.
    for (const QString& name : names)
        tool("pk12util", {"-i", pki.pkcs12(name), "-d", "sql:" + folder, "-W", ""});
}

QString makeFirefoxProfile()
{
    const QString root = QString::fromStdString(Platform::NssDatabases::firefoxProfileRoot());
    QDir().mkpath(root + "/test.default");
    // IsRelative=1 makes Path count from the folder of profiles.ini, so it has to name the folder
    // created above.
    TestEnv::writeFile(root + "/profiles.ini",
                       "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default\nIsRelative=1\n"
                       "Path=test.default\nDefault=1\n");
    return root + "/test.default";
}

void useIni(const QByteArray& text)
{
    const QString dir = TestEnv::makeDir("inidir");
    TestEnv::writeFile(dir + "/zentrel.ini", text);
    // The current folder belongs to the whole process, so relative paths used afterwards start
    // from here as well.
    QDir::setCurrent(dir);
}

void populate(Pki& pki, bool withNss)
{
    // Keep the machine's stores and trust bundle out of the picture.
    qputenv("ZENTREL_MACHINE_CERTSTORE", TestEnv::makeDir("machine-certstore").toLocal8Bit());
    qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", "");

    pki.makeRoot("root", "/CN=Zentrel Test Root/O=Zentrel Test/C=SI");
    pki.makeRoot("other", "/CN=Other CA/O=Other Org/C=DE");
    // The first serial byte, 9A, has its top bit set, so DER puts a zero byte in front. The
    // listing tests use this to check that the zero is not shown.
    pki.issue("root", "alice", "/CN=Alice Signer/O=Zentrel Test/C=SI", "digitalSignature, nonRepudiation", "9A0B1C2D3E",
              "20240101000000Z", "20450101000000Z");
    pki.issue("root", "bob", "/CN=Bob Crypt/OU=Crypto Unit/O=Zentrel Test/C=SI", "keyEncipherment, dataEncipherment",
              "1001", "20240101000000Z", "20450101000000Z");
    pki.issue("root", "old", "/CN=Old Signer/O=Zentrel Test/C=SI", "digitalSignature", "1002", "20200101000000Z",
              "20210101000000Z");
    pki.issue("other", "dave", "/CN=Dave Other/O=Other Org/C=DE", "digitalSignature", "2001", "20240101000000Z",
              "20350102030400Z");
    pki.issue("root", "carol", "/CN=Carol Nss/O=Zentrel Test/C=SI", "digitalSignature", "1003", "20240101000000Z",
              "20450101000000Z");

    addToUserStore(pki, "ROOT", "root", false);
    addToUserStore(pki, "ROOT", "other", false);
    addToUserStore(pki, "MY", "alice", true);
    addToUserStore(pki, "MY", "bob", false);
    addToUserStore(pki, "MY", "old", true);
    addToUserStore(pki, "MY", "dave", true);

    if (withNss) {
        // alice is put here as well as in the user store to give a duplicate across platforms,
        // while carol exists only in NSS.
        makeNssDatabase(QString::fromStdString(NSSManager::DatabaseFolder()), pki, {"alice", "carol"});
        makeNssDatabase(makeFirefoxProfile(), pki, {"carol"});
    }
}

}  // namespace LibFixture
