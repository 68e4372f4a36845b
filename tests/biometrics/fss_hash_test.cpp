// The container library's own MD5 and SHA digests against OpenSSL's command line and
// Python's hashlib, for every length from 0 to 300 bytes and for 1 MiB.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <map>
#include <sstream>

#include "TestEnv.h"
#include "biometrics/fss/MD5.h"
#include "biometrics/fss/SHA256.h"
#include "biometrics/fss/hash_alg.h"

using namespace florentis;

namespace {

// Links the code that create_hash takes with the name that both outside programs know and the
// digest length in bytes.
struct Algorithm {
    std::uint32_t code;
    const char* name;  // openssl dgst and hashlib name
    std::size_t size;
};
const Algorithm algorithms[] = {{hash_md5, "md5", 16},       {hash_sha1, "sha1", 20},     {hash_sha224, "sha224", 28},
                                {hash_sha256, "sha256", 32}, {hash_sha384, "sha384", 48}, {hash_sha512, "sha512", 64}};

// Lower case and high half first, because openssl and hexdigest print digests that way and the
// results are compared as text.
std::string hex(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The digest of data fed in pieces of growing size, so every fill level of the block
// buffer is crossed.
std::string digestOf(std::uint32_t code, const std::vector<std::uint8_t>& data)
{
    auto hash = create_hash(code);
    std::size_t pos = 0;
    // Pieces grow from 1 to 200 bytes and then start again at 1. For 300 bytes they are 1 to 24,
    // which add up to exactly 300; for other lengths min cuts the last one short. Empty data skips
    // the loop, so the digest comes from final alone.
    for (std::size_t piece = 1; pos < data.size(); piece = piece % 200 + 1) {
        const std::size_t n = std::min(piece, data.size() - pos);
        hash->update(data.data() + pos, n);
        pos += n;
    }
    std::vector<std::uint8_t> digest;
    hash->final(digest);
    return hex(digest);
}

// Prepares the same 302 inputs in memory and as files. The outside programs read the files while
// digestOf hashes the vectors. gtest calls SetUp before each test of the fixture, so the files are
// written anew every time.
class FssHashPeers : public testing::Test {
protected:
    void SetUp() override
    {
        dir = TestEnv::makeDir("hash");
        std::vector<std::uint8_t> all(1 << 20);
        std::uint32_t x = 12345;
        for (auto& b : all) {
            // A simple generator whose 32-bit product wraps, so the data is the same in every run.
            // The byte is taken from bits 16 to 23, since the lowest bits of such a generator
            // repeat after a few steps.
            x = x * 1103515245 + 12345;
            b = static_cast<std::uint8_t>(x >> 16);
        }
        // Input n is the first n bytes, so the index is also the length up to 300. Index 301 is
        // the full 1 MiB.
        for (std::size_t n = 0; n <= 300; ++n)
            inputs.emplace_back(all.begin(), all.begin() + n);
        inputs.push_back(all);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const QString path = dir + QString("/d%1.bin").arg(i);
            TestEnv::writeFile(
                path, QByteArray(reinterpret_cast<const char*>(inputs[i].data()), static_cast<int>(inputs[i].size())));
            // files[i] must stay the file of inputs[i]: both outside programs answer in argument
            // order, and the tests match the results by index alone.
            files << path;
        }
    }

    QString dir;
    QStringList files;
    std::vector<std::vector<std::uint8_t>> inputs;
};

}  // namespace

TEST_F(FssHashPeers, EveryDigestMatchesOpensslDgst)
{
    for (const Algorithm& a : algorithms) {
        QByteArray out;
        // With -r the digest comes first on the line and the file name after it, so the text
        // before the first space is the digest. One process handles the whole list of files.
        ASSERT_EQ(TestEnv::run("openssl", QStringList{"dgst", QString("-") + a.name, "-r"} + files, &out), 0) << a.name;
        // Without trimming, the final newline would add an empty line and the count would be one
        // too high.
        const QList<QByteArray> lines = out.trimmed().split('\n');
        ASSERT_EQ(lines.size(), static_cast<int>(inputs.size())) << a.name;
        for (std::size_t i = 0; i < inputs.size(); ++i)
            ASSERT_EQ(lines[static_cast<int>(i)].split(' ').first().toStdString(), digestOf(a.code, inputs[i]))
                << a.name << " over " << inputs[i].size() << " bytes";
    }
}

TEST_F(FssHashPeers, EveryDigestMatchesHashlib)
{
    // With -c, Python puts "-c" in argv[0], so the file names start at index 1. The names in the
    // list must match those in the algorithm table, or the lookup below finds an empty array.
    const QString script =
        "import hashlib, json, sys\n"
        "out = {}\n"
        "for name in ['md5', 'sha1', 'sha224', 'sha256', 'sha384', 'sha512']:\n"
        "    out[name] = [hashlib.new(name, open(f, 'rb').read()).hexdigest() for f in sys.argv[1:]]\n"
        "print(json.dumps(out))\n";
    QByteArray out;
    ASSERT_EQ(TestEnv::run("python3", QStringList{"-c", script} + files, &out), 0);
    const QJsonObject digests = QJsonDocument::fromJson(out).object();
    for (const Algorithm& a : algorithms) {
        const auto list = digests.value(a.name).toArray();
        ASSERT_EQ(list.size(), static_cast<int>(inputs.size()));
        for (std::size_t i = 0; i < inputs.size(); ++i)
            ASSERT_EQ(list[static_cast<int>(i)].toString().toStdString(), digestOf(a.code, inputs[i]))
                << a.name << " over " << inputs[i].size() << " bytes";
    }
}

TEST_F(FssHashPeers, PortableSha256AgreesWithTheProcessorInstructions)
{
    std::vector<std::string> first;
    for (const auto& input : inputs)
        first.push_back(digestOf(hash_sha256, input));
    // The digests above were made with the setting as found. It is then turned round, everything
    // is hashed again, and the two sets must agree.
    const bool hardware = SHA256::hardware_enabled();
    SHA256::set_hardware_enabled(!hardware);
    // The checks are EXPECT, so a mismatch doesn't leave the function before the setting is put
    // back. The switch is static and would otherwise stay changed for later tests.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(digestOf(hash_sha256, inputs[i]), first[i]) << inputs[i].size();
    SHA256::set_hardware_enabled(hardware);
}

TEST(FssHash, FactoriesAndRestartAfterFinal)
{
    for (const Algorithm& a : algorithms) {
        auto h = create_hash(a.code);
        ASSERT_NE(h, nullptr) << a.name;
        const std::uint8_t abc[] = {'a', 'b', 'c'};
        h->update(abc, 3);
        std::vector<std::uint8_t> first, second;
        h->final(first);
        // No data is added between the two calls, so the second digest must be the digest of
        // nothing. If final left the old state in place, it would differ.
        h->final(second);
        EXPECT_EQ(first.size(), a.size);
        EXPECT_EQ(second,
                  [&] {
                      std::vector<std::uint8_t> empty;
                      create_hash(a.code)->final(empty);
                      return empty;
                  }())
            << a.name << ": final starts over";
    }
    MD5 md5;
    std::vector<std::uint8_t> d;
    md5.final(d);
    md5.final(d);
    // The well-known MD5 digest of empty input, here from the second of two calls of final.
    EXPECT_EQ(hex(d), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(create_hash(0), nullptr);
    EXPECT_EQ(create_hash(7), nullptr);

    // A null name marks a kind that has no hash, for which the result must be null. For the others
    // the digest length is checked: 16, 20 and 32 bytes.
    const std::pair<std::uint32_t, const char*> kinds[] = {{0, nullptr}, {1, "md5"},    {2, nullptr},
                                                           {3, "sha1"},  {5, "sha256"}, {8, nullptr}};
    for (const auto& [kind, name] : kinds) {
        auto h = hash_for_kind(kind);
        EXPECT_EQ(h != nullptr, name != nullptr) << kind;
        if (h) {
            std::vector<std::uint8_t> digest;
            h->final(digest);
            const std::string wanted = name;
            const auto expected = std::find_if(std::begin(algorithms), std::end(algorithms),
                                               [&](const Algorithm& a) { return a.name == wanted; });
            EXPECT_EQ(digest.size(), expected->size) << kind;
        }
    }

    std::ostringstream dump;
    md5.dump(dump);
    // After final the bit counter is back at zero and the state holds the starting words that the
    // MD5 standard gives.
    EXPECT_EQ(dump.str().rfind("MD5:-\n  m_bits[2] = 00000000 00000000 \n  m_buf[4]  = 67452301 EFCDAB89 ", 0), 0u)
        << dump.str();
}
