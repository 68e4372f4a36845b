/*
 * Builds certificate chains by running openssl as a child process, with the files under one folder
 * as the only state the steps share. A CA has to be made first, by makeRoot or by issue with a
 * v3_ca section, because issue, revoke and crl read its key, certificate and ca.cnf. Signing and
 * revoking update that CA's index.txt, and crl builds its list from it. A failing step is recorded
 * as a test failure but does not stop the sequence, so a returned path does not prove that the
 * file exists.
 */
#include "TestPki.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "TestEnv.h"

namespace {
// Template for each CA's ca.cnf, in which %1 becomes the CA's own folder. With copy_extensions set
// to none, extensions asked for in a request are dropped, so the section named on the command line
// alone decides them. With unique_subject set to no, one CA can issue several certificates for the
// same subject.
const char* const caConfig = R"([ ca ]
default_ca = CA_default
[ CA_default ]
dir = %1
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
crlnumber = $dir/crlnumber
default_md = sha256
default_days = 365
default_crl_days = 30
policy = policy_any
unique_subject = no
copy_extensions = none
[ policy_any ]
commonName = supplied
organizationName = optional
organizationalUnitName = optional
countryName = optional
emailAddress = optional
serialNumber = optional
[ req ]
distinguished_name = dn
[ dn ]
[ v3_ca ]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ v3_ca_nocertsign ]
basicConstraints = critical,CA:true
keyUsage = critical,digitalSignature,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ v3_leaf ]
basicConstraints = CA:false
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ v3_tsa ]
basicConstraints = CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ v3_leaf_noski ]
basicConstraints = CA:false
keyUsage = critical,keyEncipherment
subjectKeyIdentifier = none
authorityKeyIdentifier = keyid
)";
}  // namespace

TestPki::TestPki(const QString& folder) : dir(folder)
{
    QDir().mkpath(dir);
}

QByteArray TestPki::openssl(const QStringList& args, int* exitCode, QByteArray* err) const
{
    QByteArray out, errors;
    const int rc = TestEnv::run("openssl", args, &out, 60000, &errors);
    // A caller that passes exitCode judges the result itself, so a non-zero code is then no test
    // failure. This is the way to run a command that is expected to fail.
    if (exitCode)
        *exitCode = rc;
    else
        EXPECT_EQ(rc, 0) << "openssl " << args.join(' ').toStdString() << "\n" << errors.toStdString();
    if (err)
        *err = errors;
    return out;
}

void TestPki::makeKey(const QString& name, const QString& keyType)
{
    if (keyType == "rsa")
        openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", keyPath(name)});
    else if (keyType == "ed25519")
        openssl({"genpkey", "-algorithm", "ED25519", "-out", keyPath(name)});
    else
        openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", keyPath(name)});
}

void TestPki::makeCaFolder(const QString& name)
{
    const QString caDir = dir + "/ca-" + name;
    QDir().mkpath(caDir + "/newcerts");
    TestEnv::writeFile(caDir + "/index.txt", "");
    // openssl ca reads this file as hexadecimal and raises it after each certificate, so the first
    // one issued gets C0FFEE01 and the next C0FFEE02.
    TestEnv::writeFile(caDir + "/serial", "C0FFEE01\n");
    TestEnv::writeFile(caDir + "/crlnumber", "01\n");
    TestEnv::writeFile(caDir + "/ca.cnf", QString::fromLatin1(caConfig).arg(caDir).toUtf8());
}

QString TestPki::makeRoot(const QString& name, const QString& subject, const QString& keyType,
                          const QString& extensions)
{
    makeKey(name, keyType);
    // Has to come before the req call, which reads ca.cnf from this folder.
    makeCaFolder(name);
    openssl({"req", "-x509", "-new", "-key", keyPath(name), "-subj", subject, "-days", "3650", "-config",
             dir + "/ca-" + name + "/ca.cnf", "-extensions", extensions, "-set_serial", "4096", "-out",
             certPath(name)});
    return certPath(name);
}

QString TestPki::issue(const QString& ca, const QString& name, const QString& subject, const QString& keyType,
                       const QString& extensions, const QString& start, const QString& end)
{
    makeKey(name, keyType);
    const QString csr = dir + "/" + name + ".csr";
    openssl({"req", "-new", "-key", keyPath(name), "-subj", subject, "-config", dir + "/ca-" + ca + "/ca.cnf", "-out",
             csr});
    // The extensions are applied here, at signing. The -batch option suppresses the confirmation
    // prompts, which would otherwise wait for input, and -notext keeps the output file to the PEM
    // block.
    QStringList args = {"ca",          "-batch",     "-config",     dir + "/ca-" + ca + "/ca.cnf",
                        "-cert",       certPath(ca), "-keyfile",    keyPath(ca),
                        "-extensions", extensions,   "-notext",     "-in",
                        csr,           "-out",       certPath(name)};
    // Without these options openssl ca starts the validity now and takes its length from
    // default_days.
    if (!start.isEmpty())
        args << "-startdate" << start;
    if (!end.isEmpty())
        args << "-enddate" << end;
    openssl(args);
    // The prefix also matches v3_ca_nocertsign. A section added through addExtensions needs a name
    // starting with v3_ca if its certificate is to act as an issuer later.
    if (extensions.startsWith("v3_ca"))
        makeCaFolder(name);
    return certPath(name);
}

void TestPki::addExtensions(const QString& ca, const QString& section, const QString& lines)
{
    QFile config(dir + "/ca-" + ca + "/ca.cnf");
    // ASSERT_TRUE returns from this function only; the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(config.open(QIODevice::Append));
    config.write(("\n[ " + section + " ]\n" + lines + "\n").toUtf8());
}

void TestPki::revoke(const QString& ca, const QString& name)
{
    openssl({"ca", "-config", dir + "/ca-" + ca + "/ca.cnf", "-cert", certPath(ca), "-keyfile", keyPath(ca), "-revoke",
             certPath(name)});
}

QByteArray TestPki::crl(const QString& ca)
{
    const QString pem = dir + "/" + ca + ".crl.pem";
    // openssl ca writes the CRL as PEM, hence the second command that converts it. Each call also
    // uses up a number from crlnumber, so two calls give different CRLs even with no revocation
    // between them.
    openssl({"ca", "-gencrl", "-config", dir + "/ca-" + ca + "/ca.cnf", "-cert", certPath(ca), "-keyfile", keyPath(ca),
             "-out", pem});
    return openssl({"crl", "-in", pem, "-outform", "DER"});
}

QByteArray TestPki::der(const QString& name) const
{
    return openssl({"x509", "-in", certPath(name), "-outform", "DER"});
}
