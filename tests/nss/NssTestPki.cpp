/*
 * Runs command-line tools through one helper, tool(), which records a nonzero exit as a test
 * failure but still returns, so a later step can run on missing input. What one Pki makes lies in
 * its folder and is linked only by file names built from a certificate's name, so a root has to
 * exist before something is issued from it, and a certificate before it is revoked or exported.
 * Each issuing CA also has a state folder, in which openssl keeps its serials and revocations
 * between calls. The free functions carry the finished files on into folder stores, NSS databases
 * and a token.
 */
#include "NssTestPki.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <memory>

#include "TestEnv.h"
#include "platform/certstore/SystemStore.h"

namespace NssTestPki {

namespace {

// The NSS tools read the password from the first line of this file instead of prompting. An empty
// password gives a file that holds a bare newline.
QString passwordFile(const QString& folder, const QString& password)
{
    return TestEnv::writeFile(folder + "/.pw", password.toUtf8() + "\n");
}

}  // namespace

QByteArray tool(const QString& program, const QStringList& args)
{
    QByteArray out;
    QByteArray err;
    const int rc = TestEnv::run(program, args, &out, 60000, &err);
    // EXPECT and not ASSERT, because googletest's fatal assertions work only in functions that
    // return void. Standard error is captured apart and only shown here, so callers can parse or
    // compare the returned bytes.
    EXPECT_EQ(rc, 0) << qPrintable(program) << " " << qPrintable(args.join(' ')) << "\n"
                     << out.constData() << err.constData();
    return out;
}

Pki::Pki(const QString& folder) : folder(folder)
{
    QDir().mkpath(folder);
}

QString Pki::caFolder(const QString& issuer)
{
    const QString dir = folder + "/ca-" + issuer;
    // index.txt marks a CA that is already set up. Writing these files again would make openssl
    // forget which certificates it issued and revoked, and start the serials over. The serial file
    // is hex, so the first certificate without a chosen serial gets 1000 hex, which is 4096.
    if (!QFile::exists(dir + "/index.txt")) {
        QDir().mkpath(dir + "/new");
        TestEnv::writeFile(dir + "/index.txt", "");
        TestEnv::writeFile(dir + "/serial", "1000\n");
        TestEnv::writeFile(dir + "/crlnumber", "01\n");
    }
    return dir;
}

// Written anew on each call with the same content for an issuer, while the state it points to is
// left alone. Calling it also makes sure the CA folder exists.
QString Pki::config(const QString& issuer)
{
    const QString dir = caFolder(issuer);
    // The three-argument arg() fills %1 to %3 in one pass, so a percent sign in a path is not
    // taken for a placeholder; $dir is left for openssl to expand. Every policy field is optional,
    // so a subject with only O or only CN is accepted. Leaf certificates get no authority key
    // identifier and so name their issuer by its DN alone, which lets a CA with a copied name pass
    // for the real one until the signature is checked.
    const QString text = QString(R"([ca]
default_ca = ca_section
[ca_section]
dir = %1
database = $dir/index.txt
new_certs_dir = $dir/new
serial = $dir/serial
crlnumber = $dir/crlnumber
certificate = %2
private_key = %3
default_md = sha256
default_days = 3650
default_crl_hours = 24
policy = policy_any
unique_subject = no
email_in_dn = no
[policy_any]
countryName = optional
organizationName = optional
organizationalUnitName = optional
commonName = optional
emailAddress = optional
[ext_leaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = none
[ext_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ext_plain]
basicConstraints = CA:FALSE
subjectKeyIdentifier = none
authorityKeyIdentifier = none
[ext_tsa]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
[ext_server]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
[ext_client]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = clientAuth
)")
                             .arg(dir, cert(issuer), key(issuer));
    return TestEnv::writeFile(dir + "/ca.cnf", text.toUtf8());
}

// Anything but "ec" and "ec384" gives a 2048-bit RSA key; makeKey takes out the DSA types before
// it calls this.
static QStringList keyArgs(const QString& keyType, const QString& out)
{
    if (keyType == "ec")
        return {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", out};
    if (keyType == "ec384")
        return {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384", "-out", out};
    return {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", out};
}

// A DSA key of the parameters in paramsFile whose public value's lowest byte is zero (one key in
// 256), made in-process: a process per attempt would take seconds.
static void makeDsaKeyWithLowZeroByte(const QString& paramsFile, const QString& out)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(paramsFile.toLocal8Bit().constData(), "r"), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> params(
        in ? PEM_read_bio_Parameters(in.get(), nullptr) : nullptr, EVP_PKEY_free);
    // A failed ASSERT leaves only this function; the caller goes on without a key file.
    ASSERT_TRUE(params) << paramsFile.toStdString();
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(params.get(), nullptr),
                                                                        EVP_PKEY_CTX_free);
    ASSERT_TRUE(context && EVP_PKEY_keygen_init(context.get()) == 1);
    // One key in 256 fits, so about 256 rounds are expected, and the limit only keeps a broken
    // generator from looping without end.
    for (int attempt = 0; attempt < 100000; ++attempt) {
        EVP_PKEY* made = nullptr;
        ASSERT_EQ(EVP_PKEY_keygen(context.get(), &made), 1);
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(made, EVP_PKEY_free);
        // Starting from null makes OpenSSL allocate the number, so it has to be freed here, before
        // the loop moves on to the next key.
        BIGNUM* publicValue = nullptr;
        ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, &publicValue), 1);
        // The remainder by 256 is the lowest byte: 0x12ab00 gives 0 and is kept, 0x12ab01 gives 1
        // and is dropped.
        const bool lowZero = BN_mod_word(publicValue, 256) == 0;
        BN_free(publicValue);
        if (!lowZero)
            continue;
        std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(out.toLocal8Bit().constData(), "w"), BIO_free);
        // Without a cipher the key is written unencrypted, so the openssl commands that read it
        // later ask for no passphrase.
        ASSERT_TRUE(file && PEM_write_bio_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr));
        return;
    }
    ADD_FAILURE() << "no DSA key with a low zero byte";
}

// A new key of keyType in out. DSA keys are 1024 bits with a 160-bit Q, the only form
// xml-security-c signs with, but "dsa2048": 2048 bits with a 256-bit Q.
static void makeKey(const QString& keyType, const QString& out)
{
    if (!keyType.startsWith("dsa")) {
        tool("openssl", keyArgs(keyType, out));
        return;
    }
    // DSA needs two steps, domain parameters first and then a key made from them. The parameters
    // stay beside the key as "<out>.params".
    const bool large = keyType == "dsa2048";
    const QString params = out + ".params";
    tool("openssl", {"genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt",
                     large ? "dsa_paramgen_bits:2048" : "dsa_paramgen_bits:1024", "-pkeyopt",
                     large ? "dsa_paramgen_q_bits:256" : "dsa_paramgen_q_bits:160", "-out", params});
    if (keyType == "dsa-low-zero")
        makeDsaKeyWithLowZeroByte(params, out);
    else
        tool("openssl", {"genpkey", "-paramfile", params, "-out", out});
}

// Signs itself through "req -x509" and leaves the CA folder alone, with a fixed serial of 1. Two
// roots given the same commonName therefore share subject, issuer and serial and differ in their
// keys.
void Pki::makeRoot(const QString& name, const QString& commonName, const QString& keyType)
{
    makeKey(keyType, key(name));
    tool("openssl", {"req", "-x509", "-new", "-key", key(name), "-subj", "/CN=" + commonName, "-days", "3650",
                     "-sha256", "-set_serial", "1", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                     "keyUsage=critical,keyCertSign,cRLSign", "-out", cert(name)});
}

void Pki::issue(const QString& issuer, const QString& name, const QString& subject, const QString& keyType,
                const QString& extensions, const QString& startDate, const QString& endDate, const QString& serialHex)
{
    // config() comes first because it creates the CA folder that the serial is written into. A
    // chosen serial replaces the CA's counter, and openssl counts on from it: after 8001 the next
    // certificate of this issuer gets 8002.
    const QString cnf = config(issuer);
    if (!serialHex.isEmpty())
        TestEnv::writeFile(caFolder(issuer) + "/serial", serialHex.toLatin1() + "\n");
    makeKey(keyType, key(name));
    const QString csr = folder + "/" + name + ".csr";
    tool("openssl", {"req", "-new", "-key", key(name), "-subj", subject, "-out", csr});
    // "-batch" answers the signing questions, which would otherwise wait for input. "-preserveDN"
    // keeps the subject's order and the fields that the policy does not name. The extensions word
    // picks a section of the configuration, "tsa" becoming "ext_tsa".
    QStringList args = {"ca",   "-batch",   "-config", cnf,           "-in",         csr,
                        "-out", cert(name), "-notext", "-preserveDN", "-extensions", "ext_" + extensions};
    // Starting a day back makes the certificate valid at once, even if clocks differ a little. The
    // default end is counted from that same moment, so it lies ten years less one day ahead. UTC
    // is needed because the text ends in "Z".
    const QDateTime yesterday = QDateTime::currentDateTimeUtc().addDays(-1);
    args << "-startdate" << (startDate.isEmpty() ? yesterday.toString("yyyyMMddHHmmss") + "Z" : startDate);
    args << "-enddate" << (endDate.isEmpty() ? yesterday.addYears(10).toString("yyyyMMddHHmmss") + "Z" : endDate);
    tool("openssl", args);
}

// Only marks the certificate in the issuer's index, with the current time as revocation date.
// Nobody sees it until makeCrl() is called afterwards.
void Pki::revoke(const QString& issuer, const QString& name)
{
    tool("openssl", {"ca", "-config", config(issuer), "-revoke", cert(name)});
}

QString Pki::makeCrl(const QString& issuer, const QString& nextUpdateHours)
{
    const QString pem = folder + "/" + issuer + ".crl.pem";
    // "ca -gencrl" writes PEM, while crlutil reads DER, hence the second command. Each call uses
    // up one CRL number, starting from 01.
    tool("openssl", {"ca", "-config", config(issuer), "-gencrl", "-crlhours", nextUpdateHours, "-out", pem});
    const QString der = folder + "/" + issuer + ".crl";
    tool("openssl", {"crl", "-in", pem, "-outform", "DER", "-out", der});
    return der;
}

QString Pki::pkcs12(const QString& name)
{
    const QString p12 = folder + "/" + name + ".p12";
    // The bundle holds the certificate and its key but not the issuer, which has to reach a
    // database by another way. The password has to stay the one importPkcs12() gives.
    tool("openssl", {"pkcs12", "-export", "-inkey", key(name), "-in", cert(name), "-name", name, "-out", p12,
                     "-passout", "pass:p12pass"});
    return p12;
}

QString Pki::certDer(const QString& name)
{
    const QString der = folder + "/" + name + ".der";
    tool("openssl", {"x509", "-in", cert(name), "-outform", "DER", "-out", der});
    return der;
}

QByteArray Pki::der(const QString& name)
{
    return TestEnv::readFile(certDer(name));
}

void addToUserStore(const Pki& pki, const QString& store, const QString& name, bool withKey)
{
    using namespace Platform::Certstore;
    const QString folder = locationRoot(Location::CurrentUser) + "/CurrentUser/" + store;
    QDir().mkpath(folder);
    // QFile::copy() refuses to overwrite, so an older file has to go first. Without withKey, a key
    // file copied earlier stays in place.
    QFile::remove(folder + "/" + name + ".cer");
    QFile::copy(pki.cert(name), folder + "/" + name + ".cer");
    if (withKey) {
        QFile::remove(folder + "/" + name + ".key");
        QFile::copy(pki.key(name), folder + "/" + name + ".key");
    }
}

void makeDatabase(const QString& folder, const QString& password)
{
    QDir().mkpath(folder);
    // Both forms keep certutil from prompting for a new password. The "sql:" prefix selects the
    // SQLite database format.
    if (password.isEmpty())
        tool("certutil", {"-N", "-d", "sql:" + folder, "--empty-password"});
    else
        tool("certutil", {"-N", "-d", "sql:" + folder, "-f", passwordFile(folder, password)});
}

void importPkcs12(const QString& folder, const QString& p12, const QString& password)
{
    tool("pk12util", {"-i", p12, "-d", "sql:" + folder, "-W", "p12pass", "-K", password});
}

void addCertificate(const QString& folder, const QString& nickname, const QString& pem, const QString& trust,
                    const QString& password)
{
    // The three trust fields stand for TLS, e-mail and code signing; "C" marks a trusted CA, and
    // ",," stores the certificate without any trust.
    tool("certutil", {"-A", "-d", "sql:" + folder, "-n", nickname, "-t", trust, "-a", "-i", pem, "-f",
                      passwordFile(folder, password)});
}

void importCrl(const QString& folder, const QString& crlDer, const QString& password)
{
    // crlutil checks the CRL's signature, so the issuer's certificate has to be in the database
    // already. Type 1 is an ordinary CRL.
    tool("crlutil", {"-I", "-d", "sql:" + folder, "-t", "1", "-i", crlDer, "-f", passwordFile(folder, password)});
}

QString softHsmModule()
{
    return "/usr/lib/softhsm/libsofthsm2.so";
}

QString makeSoftHsmToken(const Pki& pki, const QString& name, const QString& pin)
{
    const QString tokens = TestEnv::makeDir("softhsm-tokens");
    // SoftHSM finds its token folder through this file, so SOFTHSM2_CONF has to be set and the
    // file written before the first tool starts.
    TestEnv::writeFile(
        qEnvironmentVariable("SOFTHSM2_CONF"),
        QString("directories.tokendir = %1\nobjectstore.backend = file\nlog.level = ERROR\n").arg(tokens).toUtf8());
    tool("softhsm2-util", {"--init-token", "--free", "--label", "Zentrel Test", "--pin", pin, "--so-pin", "87654321"});
    const QString keyDer = pki.folder + "/" + name + ".key.der";
    tool("openssl", {"pkey", "-in", pki.key(name), "-outform", "DER", "-out", keyDer});
    const QString certDer = pki.folder + "/" + name + ".hsm.der";
    tool("openssl", {"x509", "-in", pki.cert(name), "-outform", "DER", "-out", certDer});
    const QStringList login = {"--module", softHsmModule(), "--login", "--pin", pin};
    // The key and the certificate share id 01, by which PKCS#11 users pair them.
    tool("pkcs11-tool",
         login + QStringList{"--write-object", keyDer, "--type", "privkey", "--id", "01", "--label", name});
    tool("pkcs11-tool",
         login + QStringList{"--write-object", certDer, "--type", "cert", "--id", "01", "--label", name});
    return softHsmModule();
}

// Runs the tool directly and not through tool(), so a signature that does not verify is a false
// result and not a test failure. pkeyutl takes the digest as it is, without hashing it again; the
// signature has to be in openssl's form, for EC a DER SEQUENCE of r and s.
bool opensslVerifies(const Pki& pki, const QString& name, const QByteArray& digest, const QByteArray& signature,
                     const QString& digestName)
{
    const QString digestFile = TestEnv::writeFile(pki.folder + "/verify.digest", digest);
    const QString signatureFile = TestEnv::writeFile(pki.folder + "/verify.sig", signature);
    return TestEnv::run("openssl", {"pkeyutl", "-verify", "-certin", "-inkey", pki.cert(name), "-in", digestFile,
                                    "-sigfile", signatureFile, "-pkeyopt", "digest:" + digestName}) == 0;
}

}  // namespace NssTestPki
