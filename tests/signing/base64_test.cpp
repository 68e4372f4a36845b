#include "signing/Base64.h"

#include <gtest/gtest.h>

#include <random>

#include "TestEnv.h"

namespace {

std::string text(const std::vector<unsigned char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::vector<unsigned char> bytesOf(const std::string& s)
{
    return {s.begin(), s.end()};
}

// Writes one input file per entry and runs the three tools over all of them in one shell:
// w<i> 72-column base64, z<i> one-line base64, o<i> OpenSSL's base64.
QString runTools(const std::vector<QByteArray>& inputs)
{
    const QString dir = TestEnv::makeDir("b64");
    for (std::size_t i = 0; i < inputs.size(); ++i)
        TestEnv::writeFile(QString("%1/in%2").arg(dir).arg(i), inputs[i]);
    const QString script = QString(
                               "cd '%1' && i=0; while [ $i -lt %2 ]; do "
                               "base64 -w 72 < in$i > w$i && base64 -w 0 < in$i > z$i && "
                               "openssl base64 -e < in$i > o$i || exit 1; i=$((i+1)); done")
                               .arg(dir)
                               .arg(inputs.size());
    // Some 900 short processes: allow for a machine busy with other tests.
    EXPECT_EQ(TestEnv::run("/bin/sh", {"-c", script}, nullptr, 300000), 0);
    return dir;
}

}  // namespace

TEST(Base64, Examples)
{
    const struct {
        std::string in;
        bool lineBreaks;
        std::string out;
    } cases[] = {
        {"abc", false, "YWJj"}, {"ab", false, "YWI="}, {"a", false, "YQ=="}, {"", false, ""}, {"", true, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        base64Encode(c.in, out, c.lineBreaks);
        EXPECT_EQ(out, c.out) << c.in;
    }
    // 54 bytes complete a line inside the encoder: 72 characters and that line's feed.
    std::string out;
    base64Encode(std::string(54, 'x'), out, true);
    ASSERT_EQ(out.size(), 73u);
    EXPECT_EQ(out.find('\n'), 72u);
    base64Encode(std::string(55, 'x'), out, true);
    ASSERT_EQ(out.size(), 72u + 1 + 4);
    EXPECT_EQ(out[72], '\n');
    EXPECT_EQ(out.substr(75), "==");
    base64Encode(std::string(55, 'x'), out, false);
    EXPECT_EQ(out.size(), 76u);
    EXPECT_EQ(out.find('\n'), std::string::npos);
}

TEST(Base64, DecodeTolerance)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"YW Jj\r\n", "abc"},
        {"YQ", "a"},
        {"Y", ""},
        {"", ""},
        {"YQ==YQ==", std::string("\x61\x06\x10", 3)},  // padding ends nothing
        {"Y{W~J\xc3\xa9j", "abc"},                     // characters outside the alphabet are skipped
        {"====", ""},
        {"YWJj\nYWJj", "abcabc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(base64Decode(c.in)), c.out) << c.in;
        std::string inPlace = c.in;
        base64DecodeInPlace(inPlace);
        EXPECT_EQ(inPlace, c.out) << c.in;
    }
    std::vector<unsigned char> out{1, 2, 3};
    base64Decode(static_cast<const char*>(nullptr), out);
    EXPECT_TRUE(out.empty());
}

TEST(Base64, BlockCallsCarryState)
{
    Base64DecodeState d;
    base64DecodeInit(d);
    unsigned char buf[8];
    EXPECT_EQ(base64DecodeBlock("YW", 2, buf, d), 1u);
    EXPECT_EQ(buf[0], 'a');
    ASSERT_EQ(base64DecodeBlock("Jj", 2, buf, d), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "bc");

    // Encoding in pieces gives the text of one call; the line count spans the calls.
    std::mt19937 rng(7);
    std::vector<unsigned char> data(500);
    for (auto& b : data)
        b = static_cast<unsigned char>(rng());
    for (bool lineBreaks : {false, true}) {
        std::string whole;
        base64Encode(data, whole, lineBreaks);
        Base64EncodeState e;
        base64EncodeInit(e);
        std::string pieces(1000, '\0');
        std::size_t n = 0;
        for (std::size_t pos = 0; pos < data.size();) {
            const std::size_t len = std::min<std::size_t>(1 + rng() % 17, data.size() - pos);
            n += base64EncodeBlock(data.data() + pos, len, &pieces[n], e, lineBreaks);
            pos += len;
        }
        n += base64EncodeEnd(&pieces[n], e);
        pieces.resize(n);
        EXPECT_EQ(pieces, whole + "\n");
    }

    char end[4];
    Base64EncodeState e;
    base64EncodeInit(e);
    EXPECT_EQ(base64EncodeEnd(end, e), 1u);  // nothing pending: the line feed alone
    EXPECT_EQ(end[0], '\n');
}

// Characters outside the alphabet anywhere in a text, and any split of it into calls, give the
// bytes of the clean text: long runs are decoded a group at a time, the rest character-wise.
TEST(Base64, SkippedCharactersAndSplitsAnywhere)
{
    std::mt19937 rng(11);
    const char skipped[] = " \n\r=\x80{";
    for (int round = 0; round < 300; ++round) {
        std::vector<unsigned char> data(rng() % 200);
        for (auto& b : data)
            b = static_cast<unsigned char>(rng());
        std::string clean;
        base64Encode(data, clean, false);
        std::string noisy;
        for (char c : clean) {
            while (rng() % 8 == 0)
                noisy += skipped[rng() % (sizeof skipped - 1)];
            noisy += c;
        }
        Base64DecodeState state;
        base64DecodeInit(state);
        std::vector<unsigned char> out(noisy.size());
        std::size_t n = 0;
        for (std::size_t pos = 0; pos < noisy.size();) {
            const std::size_t length = std::min<std::size_t>(1 + rng() % 23, noisy.size() - pos);
            n += base64DecodeBlock(noisy.data() + pos, length, out.data() + n, state);
            pos += length;
        }
        out.resize(n);
        EXPECT_EQ(out, data) << noisy;
    }
}

// Our encoder against coreutils (72-column lines and one line) and our decoder against
// OpenSSL's output, for random inputs of every length 0..300.
TEST(Base64, MatchesSystemTools)
{
    std::mt19937 rng(20240601);
    std::vector<QByteArray> inputs;
    for (int length = 0; length <= 300; ++length) {
        QByteArray data(length, '\0');
        for (char& b : data)
            b = static_cast<char>(rng());
        inputs.push_back(data);
    }
    const QString dir = runTools(inputs);
    for (int length = 0; length <= 300; ++length) {
        const QByteArray raw = inputs[std::size_t(length)];
        const std::vector<unsigned char> data(raw.begin(), raw.end());
        const auto tool = [&](const char* prefix) {
            return TestEnv::readFile(QString("%1/%2%3").arg(dir, prefix).arg(length));
        };

        std::string ours;
        base64Encode(data, ours, true);
        // The tool always ends with a line feed; ours ends with one only when the last
        // line is complete (a multiple of 54 bytes).
        if (length > 0 && length % 54 != 0)
            ours += '\n';
        EXPECT_EQ(QByteArray::fromStdString(ours), tool("w")) << "length " << length;

        base64Encode(data, ours, false);
        EXPECT_EQ(QByteArray::fromStdString(ours), tool("z")) << "length " << length;

        const std::string fromOpenssl = tool("o").toStdString();
        EXPECT_EQ(base64Decode(fromOpenssl), data) << "length " << length;
        std::string inPlace = fromOpenssl;
        base64DecodeInPlace(inPlace);
        EXPECT_EQ(bytesOf(inPlace), data) << "length " << length;
    }
}

TEST(Base64, LargeInPlaceDecode)
{
    std::mt19937 rng(3);
    std::vector<unsigned char> data(5000);
    for (auto& b : data)
        b = static_cast<unsigned char>(rng());
    std::string encoded;
    base64Encode(data, encoded, true);
    base64DecodeInPlace(encoded);
    EXPECT_EQ(bytesOf(encoded), data);
}
