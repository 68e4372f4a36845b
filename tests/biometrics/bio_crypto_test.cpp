// Stored biometric text: our encryption opened by xmlsec1 and read by the Python ISO reader,
// xmlsec1's encryption converted by us, decryption only with the configured key, the
// failures, and the conversion into an FSS container (strokes, versions).
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <string>
#include <vector>

#include "BioFixture.h"
#include "TestEnv.h"
#include "base/GuiBridge.h"
#include "biometrics/BiometricalDataCrypto.h"
#include "biometrics/iso19794/Iso19794Encoder.h"

using namespace TORVEX::SignPad;
using namespace BioFixture;

namespace {

const std::string programVersion = "2.6.14.469";
const std::string genericError = "Error trying to decrypt biometrical data.";

std::string isoBase64(const BiometricalSignatureData& data)
{
    const auto encoded = encode_iso19794_7(data);
    return std::string(encoded->data.begin(), encoded->data.end());
}

// A sample on its own, for the stroke tests.
BiometricalSignatureData samples(const std::vector<std::pair<std::int32_t, std::uint32_t>>& pressureAndTime)
{
    // x runs 10, 11, 12 and so on while y stays 20.5, on a grid of 1000 × 800; the axis checks
    // below rest on these numbers.
    BiometricalSignatureData data;
    auto meta = std::make_shared<BiometricalMetaData>();
    meta->tablet_input_resolution = {1000, 800};
    data.meta_data = meta;
    float x = 10.0f;
    for (const auto& [pressure, time] : pressureAndTime) {
        data.points.push_back(std::make_unique<BiometricalPoint>(time, std::make_pair(x, 20.5f), pressure, 1));
        x += 1.0f;
    }
    return data;
}

// Each test starts with bio configured, so encryption works at first and a test spoils just the
// part it is about. SetUp must run before crypto is used, since populate writes the settings and
// starts the signing library.
class BiometricCrypto : public ::testing::Test {
protected:
    void SetUp() override { populate(pki); }

    // Encrypts for the certificate configured at the moment of the call. As it returns a value, it
    // cannot use ASSERT; after a failure the caller gets an empty text.
    std::string stored()
    {
        std::string error, out;
        EXPECT_TRUE(crypto.encrypt(sampleSignature(), error, programVersion, out)) << error;
        return out;
    }

    Pki pki;
    BiometricalDataCrypto crypto;
};

TEST(BiometricText, WrapUnwrapSplitAndLineBreaks)
{
    std::string text = "QUJD";
    BiometricalDataCrypto::wrapXml(text);
    EXPECT_EQ(text, "XML:<B>QUJD</B>");

    // The output can be set even on failure: without a closing tag the rest comes back along with
    // false. With no B element the output keeps its old value, and of several elements the first
    // one counts, even when it is empty.
    const struct {
        std::string xml;
        bool ok;
        std::string text;
    } unwraps[] = {
        {"<?xml version=\"1.0\"?><B>QUJD</B>", true, "QUJD"},
        {"<B>QUJD", false, "QUJD"},
        {"<A>x</A>", false, "unchanged"},
        {"<B></B><B>x</B>", true, ""},
    };
    for (const auto& c : unwraps) {
        std::string out = "unchanged";
        EXPECT_EQ(BiometricalDataCrypto::unwrapXml(c.xml, out), c.ok) << c.xml;
        EXPECT_EQ(out, c.text) << c.xml;
    }

    // The version is what stands before the first '<'. A text that begins with '<' sets the
    // version to empty but returns false; a text without '<' returns false and leaves both
    // arguments alone.
    const struct {
        std::string text;
        bool ok;
        std::string version;
        std::string rest;
    } splits[] = {
        {"2.6.14.469<a/>", true, "2.6.14.469", "<a/>"},
        {"<a/>", false, "", "<a/>"},
        {"no bracket", false, "unchanged", "no bracket"},
    };
    for (const auto& c : splits) {
        std::string text = c.text, version = "unchanged";
        EXPECT_EQ(BiometricalDataCrypto::splitVersion(text, version), c.ok) << c.text;
        EXPECT_EQ(version, c.version) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }

    std::string lines = "a\r\nb\nc\rd";
    BiometricalDataCrypto::removeLineBreaks(lines);
    EXPECT_EQ(lines, "abcd");
}

TEST(BiometricText, StrokesStartWhereThePenGoesDownOrAfterAGap)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::int32_t, std::uint32_t>> samples;
        std::vector<std::vector<std::int32_t>> strokeIndexes;  // per stroke, per point
    };
    // In the first case the pen goes down at 10 and again at 40, after the lift at 20, and the
    // lifting sample stays in the stroke it ends. In the second, 30 - 10 = 20 exceeds 10 and
    // splits a stroke with the pen still down. Index 0 is for samples before the first pen-down,
    // so data that starts with pressure begins at 1. No samples give one empty stroke, not an
    // empty list.
    const std::vector<Case> cases = {
        {"pen down after up", {{0, 0}, {5, 10}, {5, 15}, {0, 20}, {7, 40}}, {{0}, {1, 1, 1}, {2}}},
        {"gap above 10 ms", {{0, 0}, {5, 10}, {5, 30}, {0, 35}, {7, 40}}, {{0}, {1}, {2, 2}, {3}}},
        {"gap of exactly 10 ms", {{5, 0}, {5, 10}, {5, 20}}, {{1, 1, 1}}},
        {"time running backwards", {{5, 100}, {5, 80}}, {{1}, {2}}},
        {"no samples", {}, {{}}},
    };
    BiometricalDataCrypto crypto;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FssStrokes strokes = crypto.splitStrokes(samples(c.samples), programVersion);
        std::vector<std::vector<std::int32_t>> indexes;
        for (const FssStroke& stroke : strokes) {
            indexes.emplace_back();
            for (const FssPoint& p : stroke)
                indexes.back().push_back(p.stroke_index);
        }
        EXPECT_EQ(indexes, c.strokeIndexes);
    }

    // Axes: both mirrored, except x in data of 2.3.0; floats truncated.
    const BiometricalSignatureData one = samples({{5, 7}});
    // 1000 - 10 = 990 and 800 - 20.5 = 779.5, cut to 779. The subtraction comes first: cutting
    // 20.5 to 20 beforehand would give 780.
    const FssPoint current = crypto.splitStrokes(one, programVersion).front().front();
    EXPECT_EQ(current.x, 990u);
    EXPECT_EQ(current.y, 779u);
    EXPECT_EQ(current.pressure, 5);
    EXPECT_EQ(current.time, 7u);
    EXPECT_TRUE(current.pen_down);
    const FssPoint old = crypto.splitStrokes(one, "v2.3.0.192").front().front();
    EXPECT_EQ(old.x, 10u);
    EXPECT_EQ(old.y, 779u);
}

TEST(BiometricText, FssContainerByVersion)
{
    const QString fss = "fss.py";
    struct Case {
        std::string version;
        QString product;
        QString tabletType;
        std::vector<double> xAxis, yAxis;  // min, max, resolution, unit, origin
    };
    // For programVersion and 2.4.1 the maximum and origin follow from the signing area of
    // sampleSignature: x ends at 100 + 5001 = 5101, and y is mirrored to 6000 - 200 = 5800 with
    // its origin at 5800 - 1501 = 4299. Version 2.3.0 takes the whole grid of 10000 × 6000 and the
    // area's position unmirrored.
    const std::vector<Case> cases = {
        {programVersion,
         QString::fromUtf8("TORVEX Quorvane\u00AEZENTREL"),
         "Signature Display",
         {0, 5101, 100000, 2, 100},
         {0, 5800, 100000, 2, 4299}},
        {"v2.3.0.192",
         QString::fromUtf8("TORVEX\u00AESignPad"),
         "",
         {0, 10000, 100000, 2, 100},
         {0, 6000, 100000, 2, 200}},
        {"2.4.1", "", "Signature Display", {0, 5101, 100000, 2, 100}, {0, 5800, 100000, 2, 4299}},
    };
    BiometricalDataCrypto crypto;
    const BiometricalSignatureData data = sampleSignature();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const std::string text = crypto.toFssBase64(data, c.version);
        ASSERT_FALSE(text.empty());
        const QJsonObject container = readWithPython(fss, {"read"}, QByteArray::fromStdString(text));
        EXPECT_TRUE(container.value("integrity").toObject().value("ok").toBool());
        EXPECT_EQ(fssStream(container, 23).toString(), c.product);
        EXPECT_EQ(fssStream(container, 22).toString(), c.product);
        // A stream that is missing and one that holds an empty text both read as "", so the empty
        // expectations accept either.
        EXPECT_EQ(fssStream(container, 26).toString(), c.tabletType);
        const auto values = [&](int id) {
            std::vector<double> out;
            for (const QJsonValue& v : fssStream(container, id).toObject().value("values").toArray())
                out.push_back(v.toDouble());
            return out;
        };
        EXPECT_EQ(values(5), c.xAxis);
        EXPECT_EQ(values(7), c.yAxis);
        EXPECT_EQ(values(12), (std::vector<double>{0, 1023, 0, 0, 0}));
        // Two strokes of 12 samples each.
        EXPECT_EQ(values(6).size(), 24u);
        // 2026-03-05 14:07:09 UTC, the record's capture time.
        EXPECT_EQ(fssStream(container, 24).toObject().value("localtime").toDouble(), 1772719629.0);
        EXPECT_EQ(fssStream(container, 29).toArray().at(0).toString(), "001122334455");
    }

    // Versions without a geometry, and data without meta data, give no container.
    EXPECT_EQ(crypto.toFssBase64(data, "2.3.1"), "");
    BiometricalSignatureData empty;
    EXPECT_EQ(crypto.toFssBase64(empty, programVersion), "");
}

TEST_F(BiometricCrypto, StoredTextOpensWithXmlsec1AndHoldsTheIsoRecord)
{
    const std::string text = stored();
    ASSERT_EQ(text.rfind(programVersion + "<", 0), 0u) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);

    // xmlsec1 opens it with our key; what it holds is <B> and the record's Base64 text.
    const QByteArray plain = xmlsecDecrypt(pki, "bio", QByteArray::fromStdString(text.substr(programVersion.size())));
    const QRegularExpressionMatch b = QRegularExpression("<B>([^<]*)</B>").match(QString::fromUtf8(plain));
    ASSERT_TRUE(b.hasMatch()) << plain.toStdString();
    // The decrypted text must equal a fresh encoding of the same sample, which works because that
    // sample is fixed.
    EXPECT_EQ(b.captured(1).toStdString(), isoBase64(sampleSignature()));
    const QJsonObject record = readWithPython("iso19794.py", {"read"}, b.captured(1).toUtf8());
    EXPECT_EQ(record.value("number_of_sample_points").toInt(), 24);
    EXPECT_EQ(record.value("extended").toObject().value("tablet_type_name").toString(), "Signature Display");
    EXPECT_EQ(record.value("trailing").toInt(), 0);

    // And we read it back.
    std::string error, version;
    BiometricalSignatureData data;
    ASSERT_TRUE(crypto.decryptAndDecode(text, error, version, data)) << error;
    EXPECT_EQ(version, programVersion);
    // Guards the access to points[3], whose pressure is 200 + 35 * 3 = 305.
    ASSERT_EQ(data.points.size(), 24u);
    EXPECT_EQ(data.points[3]->pressure, sampleSignature().points[3]->pressure);
    EXPECT_EQ(data.meta_data->tablet_type_name, "Signature Display");
}

TEST_F(BiometricCrypto, Xmlsec1EncryptionConvertsWithAndWithoutVersion)
{
    const std::string base64 = isoBase64(sampleSignature());
    std::string version, error;
    BiometricalSignatureData data;
    const std::string current =
        programVersion + xmlsecEncrypt(pki, "bio", QByteArray::fromStdString("<B>" + base64 + "</B>"));
    ASSERT_TRUE(crypto.decryptAndDecode(current, error, version, data)) << error;
    EXPECT_EQ(version, programVersion);
    EXPECT_EQ(data.points.size(), 24u);
    EXPECT_FALSE(crypto.toFssBase64(data, version).empty());

    // Without a version the record is one of version 2.3.0.
    const QString spec = TestEnv::writeFile(
        TestEnv::makeDir("spec") + "/old.json",
        R"({"layout":"2.3.0","time":"07EA03050E070900FA","dpmm":[100,100],"x":[0,9000],"y":[0,5000],"f":[0,1023],
            "points":[[500,600,0,0],[510,610,5,300],[520,640,10,400],[530,650,15,0]]})");
    QByteArray oldRecord, err;
    ASSERT_EQ(TestEnv::run("python3", {ZENTREL_SOURCE_DIR "/tests/tools/iso19794.py", "write", spec}, &oldRecord, 60000,
                           &err),
              0)
        << err.toStdString();
    const std::string unversioned = xmlsecEncrypt(pki, "bio", "<B>" + oldRecord + "</B>");
    ASSERT_TRUE(crypto.decryptAndDecode(unversioned, error, version, data)) << error;
    EXPECT_EQ(version, "v2.3.0.192");
    // data still held 24 points from the first half, so a count of 4 also shows that decoding
    // replaces old points instead of adding to them.
    ASSERT_EQ(data.points.size(), 4u);
    const QJsonObject container =
        readWithPython("fss.py", {"read"}, QByteArray::fromStdString(crypto.toFssBase64(data, version)));
    EXPECT_EQ(fssStream(container, 23).toString(), QString::fromUtf8("TORVEX\u00AESignPad"));
    // The old geometry takes the maximum from the record, here the 9000 given in the JSON.
    EXPECT_EQ(fssStream(container, 5).toObject().value("values").toArray().at(1).toInt(), 9000);
}

TEST_F(BiometricCrypto, EveryFailureGivesTheSameMessage)
{
    const std::string ours = stored();
    std::string tampered = ours;
    // The last CipherValue holds the content, an earlier one the encrypted key. The tag is 18
    // characters long, so 30 lands on the thirteenth character of the Base64 text.
    const std::size_t cipher = tampered.rfind("<xenc:CipherValue>") + 30;
    // Swapping A and B keeps the text valid Base64 and makes sure that it changes.
    tampered[cipher] = tampered[cipher] == 'A' ? 'B' : 'A';
    const std::string base64 = isoBase64(sampleSignature());

    // The cases fail for different causes, yet the caller cannot tell them apart. Version 2.3.1
    // comes with a cipher text that is intact, so it is the version that is refused. An opening
    // tag with an attribute is not taken for the B element.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"encrypted for another key the stores hold",
         programVersion + xmlsecEncrypt(pki, "foreign", QByteArray::fromStdString("<B>" + base64 + "</B>"))},
        {"tampered cipher text", tampered},
        {"not XML", programVersion + "<not xml"},
        {"no '<' at all", "plain text"},
        {"empty", ""},
        {"version 2.3.1", "2.3.1" + ours.substr(programVersion.size())},
        {"no <B> inside",
         programVersion + xmlsecEncrypt(pki, "bio", "<B id=\"1\">" + QByteArray::fromStdString(base64) + "</B>")},
        {"not a record inside", programVersion + xmlsecEncrypt(pki, "bio", "<B>bm90IGEgcmVjb3Jk</B>")},
    };
    int pinQuestions = 0;
    // Counts requests for a PIN: none of these failures may bring up a question to the user.
    setGuiEnterPinHandler([&](std::string&, const std::string&) {
        ++pinQuestions;
        return 0;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error, version;
        BiometricalSignatureData data;
        EXPECT_FALSE(crypto.decryptAndDecode(c.text, error, version, data));
        EXPECT_EQ(error, genericError);
    }
    // The handler refers to the local pinQuestions, so it is removed before that variable goes out
    // of scope.
    setGuiEnterPinHandler(nullptr);
    EXPECT_EQ(pinQuestions, 0);

    // Nothing is decrypted without the configured certificate, even with the right key at hand.
    for (const QString& setting : {QString(), QString(""), pki.folder + "/missing.pem"}) {
        // In turn the group is left out, the key is empty, and the path leads to no file. bio's
        // key stays in the store throughout.
        configure(setting);
        std::string error, version;
        BiometricalSignatureData data;
        EXPECT_FALSE(crypto.decryptAndDecode(ours, error, version, data)) << setting.toStdString();
        EXPECT_EQ(error, genericError);
    }
}

TEST_F(BiometricCrypto, EncryptFailuresSayWhy)
{
    // out keeps this mark through all the failing calls and is checked once after them: a failed
    // encryption must not touch it.
    std::string error, out = "untouched";
    BiometricalSignatureData noMeta;
    EXPECT_FALSE(crypto.encrypt(noMeta, error, programVersion, out));
    EXPECT_EQ(error, "Exception thrown while trying to encode to ISO: Biometrical data has no meta data!");

    // An EC key cannot take the content key: the library's code and text come back.
    configure(pki.cert("ec"));
    error.clear();
    EXPECT_FALSE(crypto.encrypt(sampleSignature(), error, programVersion, out));
    EXPECT_EQ(error.rfind("Could not encrypt biometric data. kwj error code -50, error message : ", 0), 0u) << error;

    // The last setting names a file that exists but holds a private key instead of a certificate;
    // it gives the same message as a missing file.
    for (const QString& setting : {QString(), pki.folder + "/missing.pem", pki.key("bio")}) {
        configure(setting);
        error.clear();
        EXPECT_FALSE(crypto.encrypt(sampleSignature(), error, programVersion, out)) << setting.toStdString();
        EXPECT_EQ(error,
                  "Could not encrypt biometric data: the biometric certificate is not configured or cannot be "
                  "read.");
    }
    EXPECT_EQ(out, "untouched");

    // DER works as PEM does.
    configure(pki.certDer("bio"));
    EXPECT_TRUE(crypto.encrypt(sampleSignature(), error, programVersion, out)) << error;
}

// The certificate file replaced in place: the next encryption is for the new certificate.
TEST_F(BiometricCrypto, ReplacedCertificateFileCountsAtOnce)
{
    const QString file = TestEnv::makeDir("config") + "/biometric.pem";
    const auto install = [&](const QString& name, int secondsAhead) {
        // QFile::copy refuses to overwrite, so the old file must go first.
        QFile::remove(file);
        ASSERT_TRUE(QFile::copy(pki.cert(name), file));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The second file is dated 5 seconds ahead, so its time differs from the first one's even
        // when both are written within one tick of the file system's clock.
        f.setFileTime(QDateTime::currentDateTime().addSecs(secondsAhead), QFileDevice::FileModificationTime);
    };
    // Configured once: the path in the settings stays the same while the file behind it changes.
    configure(file);
    for (const auto& [name, ahead] : {std::make_pair("bio", 0), std::make_pair("foreign", 5)}) {
        SCOPED_TRACE(name);
        install(name, ahead);
        const std::string text = stored();
        // Decrypting with this certificate's own key succeeds only if the encryption was made for
        // it, so text made for the earlier certificate would fail here.
        const QByteArray plain =
            xmlsecDecrypt(pki, name, QByteArray::fromStdString(text.substr(programVersion.size())));
        EXPECT_TRUE(plain.contains("<B>")) << plain.toStdString();
    }
}

}  // namespace
