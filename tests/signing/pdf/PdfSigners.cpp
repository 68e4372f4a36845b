/*
 * Prepares certificates, keys and a revocation list in file-based stores, then has outside
 * programs sign documents with them. The constructor must run first, since it sets the environment
 * and installs the root that the signers are issued from. Signers are made on demand and
 * recognised by their certificate file, so repeated calls reuse them. The free functions at the
 * end work without this state: they format a thumbprint and pass a document to the library under
 * test.
 */
#include "PdfSigners.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include "TestEnv.h"
#include "platform/certstore/SystemStore.h"
#include "signing/BrevantaLib.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"

namespace {

// ASSERT_EQ leaves only this function on failure. The test is marked as failed, but the caller
// goes on with its next step.
void run(const QString& program, const QStringList& args)
{
    QByteArray out, err;
    const int code = TestEnv::run(program, args, &out, 120000, &err);
    ASSERT_EQ(code, 0) << program.toStdString() << " " << args.join(' ').toStdString() << "\n"
                       << out.toStdString() << err.toStdString();
}

QString userStore(const QString& store)
{
    using namespace Platform::Certstore;
    const QString path = locationRoot(Location::CurrentUser) + "/CurrentUser/" + store;
    // mkpath makes the missing parent folders and accepts a folder that is already there, so
    // callers can ask for a store as often as they like.
    QDir().mkpath(path);
    return path;
}

}  // namespace

PdfSigners::PdfSigners() : pki(TestEnv::makeDir("pki")), folder(TestEnv::makeDir("pdf"))
{
    // Only the stores made here count.
    qputenv("ZENTREL_MACHINE_CERTSTORE", TestEnv::makeDir("machine-certstore").toLocal8Bit());
    qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", "");

    pki.makeRoot("root", "/CN=Zentrel PDF Root/O=Zentrel Test", "rsa");
    // QFile::copy does not overwrite. A root left from an earlier run would stay in the store, and
    // certificates from the new root would not chain to it.
    QFile::remove(userStore("ROOT") + "/root.cer");
    QFile::copy(pki.certPath("root"), userStore("ROOT") + "/root.cer");
    TestEnv::writeFile(userStore("CA") + "/root.crl", pki.crl("root"));
}

void PdfSigners::ensure(const QString& signer)
{
    // The certificate file alone decides, whoever issued it.
    if (QFile::exists(pki.certPath(signer)))
        return;
    // The two times end the validity at the start of 2021, so the certificate is expired by the
    // present date.
    if (signer == "old") {
        pki.issue("root", "old", "/CN=Old Signer/O=Zentrel Test", "rsa", "v3_leaf", "20200101000000Z",
                  "20210101000000Z");
    } else if (signer == "revoked") {
        pki.issue("root", "revoked", "/CN=Revoked Signer/O=Zentrel Test", "rsa");
        // Revoking comes before the list is exported. The list that the constructor stored does
        // not name this certificate, so it is written again under the same name.
        pki.revoke("root", "revoked");
        TestEnv::writeFile(userStore("CA") + "/root.crl", pki.crl("root"));
    } else {
        // Only the first letter is raised: "bob" becomes "/CN=Bob Signer/O=Zentrel Test".
        pki.issue("root", signer, "/CN=" + signer.left(1).toUpper() + signer.mid(1) + " Signer/O=Zentrel Test", "rsa");
    }
}

void PdfSigners::installInMy(const QString& signer)
{
    ensure(signer);
    const QString my = userStore("MY");
    // Certificate and key get the same base name in the store, which is what ties them together
    // there.
    QFile::copy(pki.certPath(signer), my + "/" + signer + ".cer");
    QFile::copy(pki.keyPath(signer), my + "/" + signer + ".key");
}

void PdfSigners::installUntrusted(const QString& signer)
{
    // This root is made once for all such signers and, unlike the first root, is not copied into
    // the ROOT store.
    if (!QFile::exists(pki.certPath("stray")))
        pki.makeRoot("stray", "/CN=Stray CA/O=Elsewhere", "rsa");
    // Issued on each call, without the check that ensure makes. Use a name that no other signer
    // has: the files go by name, and ensure would later take this certificate for its own.
    pki.issue("stray", signer, "/CN=" + signer + "/O=Elsewhere", "rsa");
    const QString my = userStore("MY");
    QFile::copy(pki.certPath(signer), my + "/" + signer + ".cer");
    QFile::copy(pki.keyPath(signer), my + "/" + signer + ".key");
}

void PdfSigners::pdfsig(const QString& in, const QString& out, const QString& field, const QString& reason)
{
    if (nssDatabase.isEmpty()) {
        ensure("alice");
        nssDatabase = TestEnv::makeDir("pdfsig-nss");
        const QString p12 = pki.folder() + "/alice.p12";
        // The name given here goes with the key into the NSS database, where -nick looks it up
        // below.
        run("openssl", {"pkcs12", "-export", "-in", pki.certPath("alice"), "-inkey", pki.keyPath("alice"), "-name",
                        "alice", "-passout", "pass:", "-out", p12});
        // The database must be created before pk12util can import into it.
        run("certutil", {"-N", "-d", "sql:" + nssDatabase, "--empty-password"});
        run("pk12util", {"-i", p12, "-d", "sql:" + nssDatabase, "-W", ""});
    }
    QStringList args = {"-nssdir", "sql:" + nssDatabase, "-nick", "alice"};
    if (field.isEmpty())
        args << "-add-signature";
    else
        args << "-sign" << field;
    if (!reason.isEmpty())
        args << "-reason" << reason;
    // The two paths come last, after all options.
    run("pdfsig", args << in << out);
}

void PdfSigners::podofosign(const QString& in, const QString& out, const QString& signer, const QString& field,
                            const QStringList& extra)
{
    ensure(signer);
    // The values in extra follow the fixed arguments, so a caller can add options but not take
    // these away.
    run("podofosign", QStringList{"-in", in, "-out", out, "-cert", pki.certPath(signer), "-pkey", pki.keyPath(signer),
                                  "-digest", "SHA256", "-field-name", field} +
                          extra);
}

QString PdfSigners::pdfsigReport(const QString& path)
{
    QByteArray out, err;
    // The exit code is not checked, so a document that pdfsig rejects still gives a report. Error
    // text follows the normal output.
    TestEnv::run("pdfsig", {"-nocert", path}, &out, 60000, &err);
    return QString::fromUtf8(out + err);
}

std::string thumbprint(const QByteArray& der)
{
    const QByteArray hex = QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex();
    std::string text;
    // Two hexadecimal digits make one byte, with a blank before each but the first: bytes DE AD
    // give "de ad". A SHA-1 hash gives 59 characters.
    for (int i = 0; i < hex.size(); i += 2)
        text += (i ? " " : "") + hex.mid(i, 2).toStdString();
    return text;
}

SigningResult verifyPdf(const QString& path, const QList<int>& options, bool bytes, const QString& sigId)
{
    PdfRequest request;
    // The document goes in either as Base64 text with the content type set to match, or as a path
    // with the content type left at its default.
    if (bytes) {
        request.contentType = ApiRequest::Bytes;
        request.bytes.push_back(TestEnv::readFile(path).toBase64().toStdString());
    } else {
        request.files.push_back(path.toStdString());
    }
    for (int option : options)
        request.options.insert(option);
    // An empty sigId adds nothing to the request, rather than an entry with an empty name.
    if (!sigId.isEmpty())
        request.sigId.push_back(sigId.toStdString());
    return BrevantaLib::instance().VerifyPDF(request);
}
