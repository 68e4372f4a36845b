// Base64 text of request pictures: decoded exactly as Qt's lenient decoder reads it, which is how
// the service read it before, whatever the text holds besides whole groups of the alphabet.
#include <gtest/gtest.h>

#include <QByteArray>
#include <random>

#include "signpad/Base64Text.h"

namespace {

QByteArray decoded(const QByteArray& text)
{
    QByteArray bytes(int(TORVEX::SignPad::base64_decoded_bound(std::size_t(text.size()))), Qt::Uninitialized);
    bytes.truncate(int(TORVEX::SignPad::base64_decode_into(text.constData(), std::size_t(text.size()), bytes.data())));
    return bytes;
}

}  // namespace

TEST(Base64Text, ReadsAsQtsLenientDecoder)
{
    const QByteArray cases[] = {
        "",
        "QQ==",
        "QUI=",
        "QUJD",
        "QUJDRA",          // no padding
        "Q",               // six bits: no byte
        "QU\nJD\r\nRA==",  // line breaks
        "Q=UJD",           // "=" within a group is skipped too
        "QUJD!!RA==",      // characters outside the alphabet
        "-_QUJD",          // the URL alphabet's characters are not this one's
        "QUJD RA== QUJD",  // text after the padding is read on
        QByteArray("QU\0JD", 5),
        "////++++",
    };
    for (const QByteArray& text : cases)
        EXPECT_EQ(decoded(text), QByteArray::fromBase64(text)) << text.toStdString();

    // Pictures' worth: whole groups, and the same text with lines and stray characters in it.
    std::mt19937 random(115);
    for (int round = 0; round < 20; ++round) {
        QByteArray bytes(int(random() % 5000), Qt::Uninitialized);
        for (char& c : bytes)
            c = char(random());
        const QByteArray text = bytes.toBase64();
        EXPECT_EQ(decoded(text), bytes);
        QByteArray stray = text;
        for (int i = 0; i < 10 && !stray.isEmpty(); ++i)
            stray.insert(int(random() % std::uint32_t(stray.size())), "\n =*"[random() % 4]);
        EXPECT_EQ(decoded(stray), QByteArray::fromBase64(stray));
    }
}
