/*
 * Builds what the biometric tests run on: keys and stores, a zentrel.ini, a fixed signature, and
 * calls to xmlsec1 and python3 as independent judges of the program's output. populate comes
 * first, because it sets the folder that configure writes to, and it starts the signing library
 * last, when environment, stores and settings are in place. The tool helpers pass data through
 * files and record a test failure when the tool exits with an error.
 */
#include "BioFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include "TestEnv.h"
#include "XmlsecEncryptionTemplate.h"
#include "base/Translator.h"
#include "signing/BrevantaLib.h"

namespace BioFixture {

namespace {

// Set by populate and read by configure; called earlier, configure would aim at "/zentrel.ini".
QString iniFolder;

}  // namespace

Pki::Pki() : NssTestPki::Pki(TestEnv::makeDir("pki")) {}

void populate(Pki& pki)
{
    qputenv("ZENTREL_MACHINE_CERTSTORE", TestEnv::makeDir("machine-certstore").toLocal8Bit());
    qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", "");
    pki.makeRoot("root", "Bio Test Root", "rsa");
    pki.issue("root", "bio", "/CN=Bio Data/O=Zentrel Test/C=SI");
    pki.issue("root", "foreign", "/CN=Bio Foreign/O=Zentrel Test/C=SI");
    pki.issue("root", "ec", "/CN=Bio EC/O=Zentrel Test/C=SI", "ec");
    NssTestPki::addToUserStore(pki, "ROOT", "root", false);
    // foreign goes into the store like bio, which lets a test show that holding a key is not
    // enough to decrypt with it.
    for (const QString name : {"bio", "foreign", "ec"})
        NssTestPki::addToUserStore(pki, "MY", name, true);

    iniFolder = TestEnv::makeDir("inidir");
    QDir::setCurrent(iniFolder);
    configure(pki.cert("bio"));
    catalogPath = QStringLiteral(":/varnook.msg");
    BrevantaLib::instance();
}

void configure(const QString& value)
{
    // Null and empty differ: QString() leaves the group out, whereas QString("") writes
    // "biometricCertificate=" with nothing after it.
    const QByteArray text =
        value.isNull() ? QByteArray("[common]\n") : "[nubro]\nbiometricCertificate=" + value.toUtf8() + "\n";
    TestEnv::writeFile(iniFolder + "/zentrel.ini", text);
}

TORVEX::SignPad::BiometricalSignatureData sampleSignature()
{
    using namespace TORVEX::SignPad;
    BiometricalSignatureData data;
    auto meta = std::make_shared<BiometricalMetaData>();
    meta->dpmmx = meta->dpmmy = 100;
    meta->force_max = 1023;
    meta->samples_per_second = 200.0f;
    // On the 10000 × 6000 grid these give the edges that the FSS test expects: 100 + 5001 = 5101
    // in x and 6000 - 200 = 5800 in y.
    meta->signing_area_pos = {100, 200};
    meta->signing_area_size = {5001, 1501};
    meta->tablet_input_resolution = {10000, 6000};
    meta->start_time = 1000;
    // The year is big-endian, 0x07EA = 2026, followed by month 3, day 5 and 14:07:09. The casts
    // are needed because a value above 127 does not fit a signed char and braces forbid the
    // narrowing.
    meta->time_UTC_19794 = {0x07, static_cast<char>(0xEA), 0x03, 0x05, 0x0E, 0x07, 0x09, 0x00, static_cast<char>(0xFA)};
    meta->tablet_type_name = "Signature Display";
    meta->nic_address = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    data.meta_data = meta;
    for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < 12; ++i) {
            // Samples are 5 apart and the second stroke starts at 1180, 125 after the first ends
            // at 1055, so both the gap and the lifted pen part the strokes.
            const auto time = static_cast<std::uint32_t>(1000 + 180 * s + 5 * i);
            const float x = 400.0f + 250.0f * static_cast<float>(s) + 18.5f * static_cast<float>(i);
            const float y = 300.0f + 7.0f * static_cast<float>(i % 5);
            // The first and last sample of a stroke have no pressure; those between run from 235
            // to 550.
            const std::int32_t pressure = i == 0 || i == 11 ? 0 : 200 + 35 * i;
            data.points.push_back(std::make_unique<BiometricalPoint>(time, std::make_pair(x, y), pressure, 1));
        }
    }
    return data;
}

std::string xmlsecEncrypt(Pki& pki, const QString& name, const QByteArray& document)
{
    const QString dir = TestEnv::makeDir("xmlsec-encrypt");
    const QString tmpl = TestEnv::writeFile(dir + "/template.xml", xmlsecEncryptionTemplate(true));
    const QString input = TestEnv::writeFile(dir + "/doc.xml", document);
    QByteArray out, err;
    EXPECT_EQ(TestEnv::run("xmlsec1",
                           {"--encrypt", "--pubkey-cert-pem", pki.cert(name), "--session-key", "des-192", "--xml-data",
                            input, "--node-name", "B", "--output", dir + "/out.xml", tmpl},
                           &out, 60000, &err),
              0)
        << err.toStdString();
    QByteArray encrypted = TestEnv::readFile(dir + "/out.xml");
    // The program stores its text on one line, so the tool's line breaks are taken out.
    encrypted.replace("\r", "").replace("\n", "");
    return encrypted.toStdString();
}

QByteArray xmlsecDecrypt(Pki& pki, const QString& name, const QByteArray& document)
{
    const QString dir = TestEnv::makeDir("xmlsec-decrypt");
    const QString input = TestEnv::writeFile(dir + "/in.xml", document);
    QByteArray out, err;
    if (TestEnv::run("xmlsec1", {"--decrypt", "--privkey-pem", pki.key(name), "--output", dir + "/out.xml", input},
                     &out, 60000, &err) != 0) {
        ADD_FAILURE() << err.toStdString();
        return QByteArray();
    }
    return TestEnv::readFile(dir + "/out.xml");
}

QJsonObject readWithPython(const QString& script, const QStringList& args, const QByteArray& text)
{
    const QString path = TestEnv::writeFile(TestEnv::makeDir("python-input") + "/input.txt", text);
    QByteArray out, err;
    EXPECT_EQ(TestEnv::run(
                  "python3",
                  QStringList{QStringLiteral(ZENTREL_SOURCE_DIR "/tests/tools/") + script} + args + QStringList{path},
                  &out, 60000, &err),
              0)
        << err.toStdString();
    return QJsonDocument::fromJson(out).object();
}

QJsonValue fssStream(const QJsonObject& container, int id)
{
    for (const QJsonValue& s : container.value("streams").toArray())
        if (s.toObject().value("id").toInt() == id)
            return s.toObject().value("value");
    // Undefined turns into "" or an empty array in the callers' conversions, so a missing stream
    // fails a comparison with real content without a crash.
    return QJsonValue::Undefined;
}

}  // namespace BioFixture
