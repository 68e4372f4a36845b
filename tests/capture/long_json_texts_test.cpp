// A body's long plain texts kept out of the JSON parser: whatever the body, the object read with
// its texts resolved is the one Qt reads from the body itself, and a body that is no JSON fails
// with Qt's own error.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include "ReaderFixture.h"
#include "capture/LongJsonTexts.h"
#include "records/Configuration.h"
#include "records/RecordText.h"

namespace {

// Printable ASCII text of size bytes, Base64 as a picture's.
QByteArray base64Text(int size, char salt = 'A')
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QByteArray text(size, '=');
    for (int i = 0; i < size; ++i)
        text[i] = alphabet[(i * 7 + salt) % 64];
    return text;
}

QJsonValue resolved(const QJsonValue& value)
{
    if (value.isString())
        return LongJsonTexts::text(value);
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue& element : value.toArray())
            array.append(resolved(element));
        return array;
    }
    if (value.isObject()) {
        QJsonObject object;
        const QJsonObject from = value.toObject();
        for (auto it = from.begin(); it != from.end(); ++it)
            object.insert(it.key(), resolved(it.value()));
        return object;
    }
    return value;
}

QJsonValue rootOf(const QJsonDocument& document)
{
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

}  // namespace

TEST(LongJsonTexts, ReadsEveryBodyAsQtReadsIt)
{
    const int at = LongJsonTexts::minimumLength;
    const QByteArray picture = base64Text(8 * at);
    const QByteArray other = base64Text(at, 'Q');
    const struct {
        const char* name;
        QByteArray body;
        int taken;
    } cases[] = {
        {"nested",
         R"({"outer":{"image":")" + picture + R"(","list":[")" + other + R"(",{"deep":[")" + picture +
             R"("]}]},"n":-1.5e3,"t":true,"z":null,"short":"x"})",
         3},
        {"top-level array", "[\"" + picture + "\", 1, {}]", 1},
        {"several and duplicate keys",
         R"({"a":")" + picture + R"(","a":")" + other + R"(","b":[")" + other + R"(",")" + picture + R"("]})", 4},
        {"an escaped quote before", R"({"q":"say \"hi","b":")" + picture + R"(","c":"\\\""})", 1},
        {"long key", "{\"" + picture + "\":1,\"" + other + "\" \n\t: \"v\"}", 0},
        {"escaped slash", R"({"a":")" + picture + R"(\/)" + other + R"("})", 0},
        {"escaped newline", R"({"a":")" + picture + R"(\n"})", 0},
        {"non-ASCII", "{\"a\":\"" + picture + "\xc3\xa9\"}", 0},
        {"raw tab", "{\"a\":\"" + picture + "\t\"}", 0},
        {"at the threshold", R"({"a":")" + base64Text(at) + R"("})", 1},
        {"below the threshold", R"({"a":")" + base64Text(at - 1) + R"("})", 0},
        // The forged marker carries another random value than the body's (one in 2^64 to meet).
        {"forged marker", R"({"a":"\u0001long text 0123456789abcdef 0","b":")" + picture + R"("})", 1},
        {"cut off inside a long text", R"({"a":")" + picture, 0},
        {"cut off after a long text", R"({"a":")" + picture + R"(")", 1},
        {"no JSON after a long text", R"({"a":")" + picture + R"(" "b":1})", 1},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        QJsonParseError want;
        const QJsonDocument plain = QJsonDocument::fromJson(c.body, &want);
        const LongJsonTexts texts(c.body);
        EXPECT_EQ(texts.count(), c.taken) << c.name;
        QJsonParseError have;
        const QJsonDocument document = texts.parse(have);
        EXPECT_EQ(have.errorString().toStdString(), want.errorString().toStdString()) << c.name;
        EXPECT_EQ(have.offset, want.offset) << c.name;
        const LongJsonTexts::Scope scope(texts);
        EXPECT_TRUE(resolved(rootOf(document)) == rootOf(plain)) << c.name;
    }
}

// A marker stands for its text only while its body's texts are in scope, and only there.
TEST(LongJsonTexts, MarkersResolveInTheirOwnScopeOnly)
{
    const QByteArray picture = base64Text(LongJsonTexts::minimumLength);
    const QByteArray body = R"({"a":")" + picture + R"("})";
    const LongJsonTexts texts(body);
    const LongJsonTexts another(body);
    QJsonParseError error;
    const QJsonValue marker = texts.parse(error).object().value("a");
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    ASSERT_TRUE(marker.isString());
    EXPECT_LT(marker.toString().size(), 64);
    EXPECT_EQ(LongJsonTexts::utf8(marker), marker.toString().toStdString());
    {
        const LongJsonTexts::Scope scope(another);
        EXPECT_EQ(LongJsonTexts::utf8(marker), marker.toString().toStdString());
    }
    EXPECT_EQ(LongJsonTexts::picture(marker).str(), marker.toString().toStdString());
    const LongJsonTexts::Scope scope(texts);
    EXPECT_EQ(LongJsonTexts::utf8(marker), picture.toStdString());
    // A picture's text is the body's own bytes, not a copy of them.
    const PictureText shared = LongJsonTexts::picture(marker);
    EXPECT_EQ(shared.str(), picture.toStdString());
    EXPECT_EQ(shared.data(), body.constData() + body.indexOf(picture));
    EXPECT_EQ(LongJsonTexts::utf16(marker), QString::fromLatin1(picture).toStdU16String());
    EXPECT_EQ(LongJsonTexts::utf8(QJsonValue(marker.toString() + "0")), (marker.toString() + "0").toStdString());
    EXPECT_EQ(LongJsonTexts::utf8(QJsonValue(3)), "");
}

class LongCaptureRequest : public ReaderFixture {};

// A capture request with a long picture reads into the same configuration as through Qt alone.
TEST_F(LongCaptureRequest, ReadsTheSameConfiguration)
{
    QByteArray picture;
    ASSERT_EQ(TestEnv::run("python3", {ZENTREL_SOURCE_DIR "/tests/records/pictures.py", "bmp", "200", "120"}, &picture),
              0);
    picture = picture.trimmed();
    ASSERT_GE(picture.size(), LongJsonTexts::minimumLength);
    const QByteArray body = R"({"backgroundImage":{"filepath":"bg.bmp","format":"BMP","image":")" + picture +
                            R"("},"buttons":[{"label":"OK"}],"options":[],"signingArea":{"w":10,"h":5},)"
                            R"("windowTitle":"Sign \u00e9"})";

    Configuration before;
    CaptureResult beforeResult;
    ASSERT_EQ(resultLine(reader->parseConfiguration(json(body), before, beforeResult), beforeResult), "1 1 ");

    const LongJsonTexts texts(body);
    ASSERT_EQ(texts.count(), 1);
    const LongJsonTexts::Scope scope(texts);
    QJsonObject object;
    CaptureResult result;
    ASSERT_EQ(CaptureRequestReader::readBody(texts, object, result), 1);
    Configuration after;
    ASSERT_EQ(resultLine(reader->parseConfiguration(object, after, result), result), "1 1 ");
    EXPECT_EQ(after.backgroundImage.image, picture.toStdString());
    EXPECT_EQ(after.backgroundImage.width, 200);
    // The pictures the request does not give get new names of their own each time.
    const auto described = [](const Configuration& configuration) {
        return RecordText::describe(configuration).remove(QRegularExpression("img-\\w+")).toStdString();
    };
    EXPECT_EQ(described(after), described(before));
}
