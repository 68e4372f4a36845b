// The check of downloaded data against the deployment's data-signature certificate, with
// signatures made by openssl dgst.
#include <gtest/gtest.h>

#include <QDir>
#include <string>

#include "TestEnv.h"
#include "signing/BrevantaLib.h"

namespace {

// A self-signed maker certificate (PEM, or DER with der) and its key in folder "maker".
QString makeMaker(const QString& name, bool der = false)
{
    // signData looks for the key in this same folder under the same name, so a maker has to be
    // made here before anything can be signed for it.
    const QString folder = TestEnv::root() + "/maker";
    QDir().mkpath(folder);
    const QString pem = folder + "/" + name + ".pem";
    EXPECT_EQ(TestEnv::run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-days",
                                       "30", "-keyout", folder + "/" + name + ".key", "-out", pem}),
              0);
    // The key and the PEM file exist in either case; der adds a converted copy and returns that
    // path instead.
    if (!der)
        return pem;
    EXPECT_EQ(TestEnv::run("openssl", {"x509", "-in", pem, "-outform", "DER", "-out", folder + "/" + name + ".der"}),
              0);
    return folder + "/" + name + ".der";
}

// Base64 of openssl's signature of data with name's key under digest.
std::string signData(const QString& name, const QByteArray& data, const QString& digest = "sha1")
{
    const QString folder = TestEnv::root() + "/maker";
    // The data file and its .sig are overwritten by the next call, so the signature is read and
    // returned before another one is made.
    const QString file = TestEnv::writeFile(folder + "/data.bin", data);
    EXPECT_EQ(TestEnv::run("openssl",
                           {"dgst", "-" + digest, "-sign", folder + "/" + name + ".key", "-out", file + ".sig", file}),
              0);
    return TestEnv::readFile(file + ".sig").toBase64().toStdString();
}

void configure(const QString& certificate)
{
    // The certificate path goes into zentrel.ini, and the folder holding it becomes the current
    // directory. That setting belongs to the whole process and is not restored here. Both tests
    // call this before they use BrevantaLib::instance().
    const QString ini = TestEnv::makeDir("inidir");
    TestEnv::writeFile(ini + "/zentrel.ini",
                       QString("[signing]\ndataSignatureCertificate=%1\n").arg(certificate).toUtf8());
    QDir::setCurrent(ini);
}

}  // namespace

TEST(DataSignatureTest, OnlyTheMakersSignatureOverTheSameDataVerifies)
{
    const QString certificate = makeMaker("maker", true);
    // The stranger supplies just a key for a well-formed signature; its certificate is not
    // configured.
    makeMaker("stranger");
    configure(certificate);
    const BrevantaLib& lib = BrevantaLib::instance();

    const QByteArray data = "function toolbox() { return 42; }\n";
    const std::string good = signData("maker", data);
    std::string wrapped = good;
    wrapped.insert(40, "\r\n");  // line breaks in the Base64 text are skipped
    struct Case {
        const char* name;
        std::string data;
        std::string signature;
        bool valid;
    };
    // SHA-1 and SHA-256 signatures are accepted, SHA-512 is refused even with the right key. Empty
    // data is refused although its signature is genuine, and a text that decodes to no signature
    // gives false, not an exception. The changed data differs by a single trailing blank.
    const Case cases[] = {
        {"maker's signature", data.toStdString(), good, true},
        {"wrapped Base64", data.toStdString(), wrapped, true},
        {"empty data", std::string(), signData("maker", QByteArray()), false},
        {"changed data", data.toStdString() + " ", good, false},
        {"stranger's signature", data.toStdString(), signData("stranger", data), false},
        {"SHA-256 signature", data.toStdString(), signData("maker", data, "sha256"), true},
        {"SHA-256 signature, changed data", data.toStdString() + " ", signData("maker", data, "sha256"), false},
        {"SHA-512 signature", data.toStdString(), signData("maker", data, "sha512"), false},
        {"empty signature", data.toStdString(), std::string(), false},
        {"not Base64", data.toStdString(), "@@@@", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lib.VerifyDataSignature(c.data, c.signature), c.valid) << c.name;
}

TEST(DataSignatureTest, NothingVerifiesWithoutAReadableCertificate)
{
    // The key is still needed because signData signs with it. The signature is therefore genuine,
    // and the missing certificate file is the sole reason for the refusal.
    makeMaker("maker");
    configure(TestEnv::root() + "/maker/missing.pem");
    const QByteArray data = "data";
    EXPECT_FALSE(BrevantaLib::instance().VerifyDataSignature(data.toStdString(), signData("maker", data)));
}
