// The operating-system description of the container (the Windows form behind a version
// source, the Linux form from os-release and the kernel release), the executable-image
// time stamp and the text helpers.
#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <cerrno>

#include "TestEnv.h"
#include "biometrics/fss/SystemInfoProvider.h"
#include "biometrics/fss/pe_image.h"
#include "biometrics/fss/system_version.h"
#include "biometrics/fss/text_builder.h"
#include "biometrics/fss/text_utils.h"
#include "biometrics/fss/utf16_text.h"
#include "biometrics/fss/windows_version.h"
#include "platform/osinfo/OsInfo.h"

using namespace florentis;

namespace {

// Answers with chosen values in place of a real Windows system, so the Windows text can be tested
// on other platforms.
class FakeWindows : public windows_version_source {
public:
    FakeWindows(bool readable, std::uint64_t version, bool server)
        : m_readable(readable), m_version(version), m_server(server)
    {
    }
    bool product_version(std::uint64_t& version) const override
    {
        version = m_version;
        return m_readable;
    }
    bool is_server() const override { return m_server; }

private:
    bool m_readable;
    std::uint64_t m_version;
    bool m_server;
};

// Packs four 16-bit parts with the first at the top: 10.0.19041.1 becomes 0x000A00004A610001. The
// parts are widened before shifting, because an int is too narrow for shifts of 32 or 48 bits.
constexpr std::uint64_t version(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d)
{
    return (std::uint64_t(a) << 48) | (std::uint64_t(b) << 32) | (std::uint64_t(c) << 16) | d;
}

}  // namespace

TEST(FssOsText, WindowsDescription)
{
    // The table fixes the odd forms too. A 5.1 server gets an empty name in quotes, the unlisted
    // 6.4 gives a bare Windows or a quoted 'Windows Server', and an unreadable version leaves the
    // last field empty.
    const struct {
        bool readable;
        std::uint64_t version;
        bool server;
        std::u16string text;
    } cases[] = {
        {true, version(10, 0, 19041, 1), false, u"Microsoft;'Windows 10';;;10.0.19041.1"},
        {true, version(10, 0, 19041, 1), true, u"Microsoft;'Windows Server 2016';;;10.0.19041.1"},
        {true, version(5, 1, 2600, 5512), true, u"Microsoft;'';;;5.1.2600.5512"},
        {true, version(6, 1, 7601, 65535), false, u"Microsoft;'Windows 7';;;6.1.7601.65535"},
        {true, version(6, 4, 9800, 0), false, u"Microsoft;Windows;;;6.4.9800.0"},
        {true, version(6, 4, 9800, 0), true, u"Microsoft;'Windows Server';;;6.4.9800.0"},
        {false, 0, false, u"Microsoft;Windows;;;"},
    };
    for (const auto& c : cases) {
        // Starts with old content to show that the function replaces the text and doesn't append
        // to it.
        std::u16string text = u"old";
        describe_windows_version(text, FakeWindows(c.readable, c.version, c.server));
        EXPECT_EQ(text, c.text);
    }
}

TEST(FssOsText, LinuxDescription)
{
    const struct {
        std::map<std::string, std::string> fields;
        std::string kernel;
        std::u16string text;
    } cases[] = {
        {{{"ID", "debian"}, {"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"}},
         "6.1.0-18-amd64",
         u"debian;'Debian GNU/Linux 12 (bookworm)';;;6.1.0.18"},
        {{{"ID", "fedora"}, {"PRETTY_NAME", "Fedora Linux 40"}},
         "6.8.5-301.fc40.x86_64",
         u"fedora;'Fedora Linux 40';;;6.8.5.301"},
        {{{"ID", "alpine"}, {"PRETTY_NAME", "Alpine \u00C9dition"}},
         "5.15",
         u"alpine;'Alpine \u00C9dition';;;5.15.0.0"},
        {{}, "6.1.0-18-amd64", u"linux;Linux;;;6.1.0.18"},
        {{{"NAME", "Something"}}, "", u"linux;Linux;;;0.0.0.0"},
        {{{"ID", "x"}, {"PRETTY_NAME", "X"}}, "99999999999.2", u"x;'X';;;4294967295.2.0.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe_linux_version(c.fields, c.kernel), c.text) << c.kernel;

    // The comment, the blank line and the line without an equals sign give no entry, so three
    // remain. Double and single quotes round a value are removed, and an escaped quote inside
    // becomes a plain one.
    const auto parsed = Platform::OsInfo::parseOsRelease(
        "# comment\nID=debian\nPRETTY_NAME=\"Debian \\\"GNU\\\"/Linux\"\nVERSION_ID='12'\n\nbroken line\n");
    EXPECT_EQ(parsed.at("ID"), "debian");
    EXPECT_EQ(parsed.at("PRETTY_NAME"), "Debian \"GNU\"/Linux");
    EXPECT_EQ(parsed.at("VERSION_ID"), "12");
    EXPECT_EQ(parsed.size(), 3u);
}

// Works out the expected text with other programs from the same system data and then compares the
// provider's answer, so the test holds on whichever Linux system it runs.
TEST(FssOsText, TheRunningSystemAsOsReleaseAndUnameTellIt)
{
    QByteArray kernel;
    ASSERT_EQ(TestEnv::run("uname", {"-r"}, &kernel), 0);
    QByteArray fields;
    ASSERT_EQ(TestEnv::run("python3",
                           {"-c",
                            "import platform\n"
                            "try:\n    f = platform.freedesktop_os_release()\nexcept OSError:\n    f = {}\n"
                            "print(f.get('ID', ''))\nprint(f.get('PRETTY_NAME', ''))\n"},
                           &fields),
              0);
    const QList<QByteArray> lines = fields.split('\n');
    std::string id = lines.value(0).toStdString(), name = lines.value(1).toStdString();
    // The kernel's first four numbers, as `uname -r` and sed see them.
    QByteArray numbers;
    ASSERT_EQ(TestEnv::run("sh", {"-c", "uname -r | grep -o '[0-9]\\+' | head -4 | paste -sd."}, &numbers), 0);
    std::string version = numbers.trimmed().toStdString();
    // Four numbers need three dots, so "5.15" with one dot gets ".0" twice and becomes 5.15.0.0.
    for (int dots = static_cast<int>(std::count(version.begin(), version.end(), '.')); dots < 3; ++dots)
        version += ".0";
    const std::string expected =
        (id.empty() ? "linux" : id) + ";" + (name.empty() ? "Linux" : "'" + name + "'") + ";;;" + version;

    SystemInfoProvider provider;
    EXPECT_EQ(utf16_to_utf8(provider.describe()), expected);
    EXPECT_EQ(Platform::OsInfo::kernelRelease(), kernel.trimmed().toStdString());
    // A real description must not be taken for the refusal text, or the generator would throw on
    // this system.
    EXPECT_FALSE(is_invalid_provider_text(provider.describe()));
    EXPECT_TRUE(is_invalid_provider_text(u"Invalid OSInfo Provider"));
    // One letter short of the refusal text, so it sorts before it.
    EXPECT_EQ(compare_invalid_provider_text(u"Invalid OSInfo Provide"), -1);
}

TEST(FssOsText, ExecutableImageTimeStamp)
{
    // Builds the smallest image the reader needs: "MZ" at the start, the header's offset 0x80 at
    // 0x3C, and the header itself at that place.
    std::vector<std::uint8_t> image(512, 0);
    image[0] = 0x4D;
    image[1] = 0x5A;
    image[0x3C] = 0x80;
    // The signature "PE" with two zero bytes, then the machine type, the section count and the
    // time stamp. Numbers are stored low byte first, so 78 56 34 12 is 0x12345678.
    const std::uint8_t pe[] = {0x50, 0x45, 0, 0, 0x4C, 0x01, 0x03, 0x00, 0x78, 0x56, 0x34, 0x12};
    std::copy(std::begin(pe), std::end(pe), image.begin() + 0x80);
    std::uint32_t stamp = 0;
    EXPECT_EQ(pe_link_timestamp(image.data(), image.size(), stamp), pe_ok);
    EXPECT_EQ(stamp, 0x12345678u);

    const QString path = TestEnv::root() + "/image.exe";
    TestEnv::writeFile(path, QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<int>(image.size())));
    // Cleared so that the value from the call above can't make the next check pass.
    stamp = 0;
    EXPECT_EQ(file_link_timestamp(path.toStdString(), stamp), pe_ok);
    EXPECT_EQ(stamp, 0x12345678u);
    // Failing to open the file gives the system's own error number instead of one of the pe_
    // results.
    EXPECT_EQ(file_link_timestamp(path.toStdString() + ".missing", stamp), ENOENT);

    auto swapped = image;
    std::swap(swapped[0], swapped[1]);
    EXPECT_EQ(pe_link_timestamp(swapped.data(), swapped.size(), stamp), pe_invalid_exe_signature);
    auto noPe = image;
    noPe[0x80] = 'X';
    EXPECT_EQ(pe_link_timestamp(noPe.data(), noPe.size(), stamp), pe_bad_exe_format);
    auto farHeader = image;
    farHeader[0x3D] = 0x20;  // 0x2080: past the 4096 bytes looked at
    EXPECT_EQ(pe_link_timestamp(farHeader.data(), farHeader.size(), stamp), pe_bad_exe_format);
    // 0x83 bytes end three bytes into the header at 0x80, so not even the four-byte signature is
    // complete.
    EXPECT_EQ(pe_link_timestamp(image.data(), 0x83, stamp), pe_bad_exe_format) << "a header cut off";
}

TEST(FssTextUtils, NullSafeComparisonsSearchAndBuilding)
{
    // A typed null pointer, because the functions are overloaded for narrow and wide text and a
    // plain nullptr wouldn't say which one is meant.
    const char* null = nullptr;
    // Null equals null and sorts before text, and the result is -1, 0 or 1.
    EXPECT_EQ(compare_text(null, null), 0);
    EXPECT_EQ(compare_text("a", null), 1);
    EXPECT_EQ(compare_text(null, "a"), -1);
    EXPECT_EQ(compare_text("\x80", "z"), 1) << "bytes compare as unsigned values";
    EXPECT_EQ(compare_text(u"abc", u"abd"), -1);
    EXPECT_EQ(compare_text_nocase("HeLLo", "hello"), 0);
    // Just the first three characters count, so the different endings x and y don't matter.
    EXPECT_EQ(compare_prefix_nocase(u"ABCx", u"abcy", 3), 0);
    EXPECT_EQ(compare_prefix(u"abc", u"abd", 2), 0);
    EXPECT_EQ(compare_prefix(u"abc", u"abd", 3), -1);

    const char* hello = "Hello World";
    // A match is returned as a pointer into the searched text itself, so it is valid as long as
    // that text is.
    EXPECT_EQ(find_text_nocase(hello, "WORLD"), hello + 6);
    EXPECT_EQ(find_text_nocase(hello, ""), hello);
    EXPECT_EQ(find_text_nocase(hello, "worlds"), nullptr);
    EXPECT_EQ(find_text(hello, "World"), hello + 6);
    EXPECT_EQ(find_text(hello, "world"), nullptr);
    EXPECT_TRUE(starts_with(u"4653A0", u"4653"));
    EXPECT_FALSE(starts_with(static_cast<const char*>(nullptr), "a"));
    EXPECT_TRUE(starts_with("abc", ""));
    EXPECT_EQ(text_length(static_cast<const char16_t*>(nullptr)), 0u);
    EXPECT_EQ(duplicate_text(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_STREQ(duplicate_text("copy").get(), "copy");
    EXPECT_EQ(letter_for(2, true), 'C');
    EXPECT_EQ(letter_for(2, false), 'c');

    EXPECT_EQ(uint_to_wide(0), u"0");
    EXPECT_EQ(uint_to_wide(4294967295u), u"4294967295");
    wide_text_builder b;
    // Alignment 0 puts the padding after the text, 2 before it, and 1 on both sides with the odd
    // space on the right: width 7 leaves five spaces, two before and three after. Text that
    // already fills the width stays as it is, and the unknown alignment 9 adds nothing.
    const struct {
        std::size_t width;
        int alignment;
    } fields[] = {{6, 0}, {6, 1}, {7, 1}, {6, 2}, {2, 2}, {6, 9}};
    for (const auto& f : fields) {
        b.set_width(f.width);
        b.set_alignment(f.alignment);
        b.append(u"ab");
        // The bar comes out without padding although a width was set just before the text.
        b.append(u'|');
    }
    EXPECT_EQ(b.text(), u"ab    |  ab  |  ab   |    ab|ab|ab|");
}
