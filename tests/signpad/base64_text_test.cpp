// Base64 text of request pictures: decoded exactly as Qt's lenient decoder reads it, which is how
// the service read it before, whatever the text holds besides whole groups of the alphabet.
#include <gtest/gtest.h>

#include <QByteArray>
#include <random>
#include <vector>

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

// Texts of megabytes are decoded in pieces side by side; a character outside the alphabet in any
// piece, or at a piece's edge, moves every byte after it.
TEST(Base64Text, LongTextsReadAsShortOnesWhereverAStrayCharacterLies)
{
    std::mt19937 random(1150);
    QByteArray bytes(int(6 << 20) + 2, Qt::Uninitialized);  // not a whole number of groups
    for (char& c : bytes)
        c = char(random());
    const QByteArray text = bytes.toBase64();
    EXPECT_EQ(decoded(text), bytes);
    const int quarter = text.size() / 4 / 4 * 4;
    const struct {
        const char* what;
        int at;
    } strays[] = {
        {"first piece", 1001},           {"second piece", quarter + 7},
        {"piece edge", 2 * quarter},     {"just before an edge", 3 * quarter - 1},
        {"last piece", 3 * quarter + 5}, {"first character", 0},
    };
    for (const auto& stray : strays) {
        QByteArray changed = text;
        changed.insert(stray.at, '\n');
        EXPECT_EQ(decoded(changed), bytes) << stray.what;
        changed.insert(stray.at, "QQ");  // two more characters of the alphabet: every byte after moves
        EXPECT_EQ(decoded(changed), QByteArray::fromBase64(changed)) << stray.what;
    }
    // Line breaks all through, as MIME writes it.
    QByteArray broken;
    for (int i = 0; i < text.size(); i += 76)
        broken += text.mid(i, 76) + "\r\n";
    EXPECT_EQ(decoded(broken), bytes);
}

// Whole groups are read up to the first character outside the alphabet, whichever character it
// is and wherever it lies (several groups are read at a time where the processor allows), and
// never write beyond the room of the groups read.
TEST(Base64Text, GroupsStopAtTheFirstCharacterOutsideTheAlphabet)
{
    const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto groups = [](const QByteArray& text, std::size_t& consumed) {
        std::vector<char> out(TORVEX::SignPad::base64_decoded_bound(std::size_t(text.size())));
        const std::size_t written =
            TORVEX::SignPad::base64_decode_groups(text.constData(), std::size_t(text.size()), out.data(), consumed);
        return QByteArray(out.data(), int(written));
    };
    // Every character of the alphabet in every place of a block.
    for (int shift = 0; shift < alphabet.size(); ++shift) {
        QByteArray text;
        for (int i = 0; i < 128; ++i)
            text += alphabet[(i + shift) % alphabet.size()];
        std::size_t consumed = 0;
        EXPECT_EQ(groups(text, consumed), QByteArray::fromBase64(text)) << shift;
        EXPECT_EQ(consumed, std::size_t(text.size()));
    }
    std::mt19937 random(1151);
    QByteArray bytes(225, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random());
    const QByteArray text = bytes.toBase64();
    for (int at = 0; at < text.size(); ++at) {
        for (int c = 0; c < 256; ++c) {
            if (alphabet.contains(char(c)))
                continue;
            QByteArray changed = text;
            changed[at] = char(c);
            std::size_t consumed = 0;
            const QByteArray got = groups(changed, consumed);
            ASSERT_EQ(consumed, std::size_t(at / 4 * 4)) << "character " << c << " at " << at;
            ASSERT_EQ(got, bytes.left(at / 4 * 3)) << "character " << c << " at " << at;
        }
    }
}
