/*
 * Runs the built padtool program as a child process and checks its exit code and the lines it
 * prints. For the network-card address, a shell script sets up links in a throwaway network
 * namespace, prints what ip reports and then runs padtool there, so that both see the same links.
 * The combined output is cut at marker lines into an Outcome, from which the expected address is
 * worked out independently. The other tests start padtool directly and compare its lines, and in
 * the stu-demo case also the pixels of the screen picture it saves.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

// The network-card address read in a private network namespace, compared with what `ip`
// reports there: the first Ethernet link (in the kernel's order) that holds an IPv4 address.
namespace {

const QString kPadtool = QStringLiteral(ZENTREL_BINARY_DIR "/tools/padtool");

struct Outcome {
    int exitCode = -1;
    QString links, addresses, nic;
};

Outcome runInNamespace(const QString& setup)
{
    // The setup runs in the same shell as padtool, since its links exist only in that namespace.
    // $? has to be read straight after padtool, before another command replaces it.
    const QString script = setup + "\necho '--links'; ip -o link; echo '--addresses'; ip -o -4 addr; echo '--nic'; \"" +
                           kPadtool + "\" nic; echo \"--exit $?\"";
    QProcess p;
    // -r maps the caller to root inside a new user namespace, which lets ip add links without real
    // privileges; -n gives it a network of its own, so the host's links stay untouched.
    p.start("unshare", {"-rn", "sh", "-c", script});
    EXPECT_TRUE(p.waitForFinished(30000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    Outcome o;
    // The first section call drops everything up to the marker, the second keeps what stands
    // before the next marker.
    o.links = out.section("--links\n", 1).section("--addresses\n", 0, 0);
    o.addresses = out.section("--addresses\n", 1).section("--nic\n", 0, 0);
    o.nic = out.section("--nic\n", 1).section("--exit", 0, 0).trimmed();
    o.exitCode = out.section("--exit ", 1).trimmed().toInt();
    return o;
}

// From `ip -o link` and `ip -o -4 addr`: the address padtool should print.
QString expectedAddress(const Outcome& o)
{
    // A line such as "3: v0@v1: ... link/ether 02:11:22:33:44:55" gives v0 and its address; the
    // name ends at the @ before the peer. Loopback shows link/loopback and so does not match.
    const QRegularExpression link("^\\d+: ([^:@]+)[@:].*link/ether ([0-9a-f:]{17})");
    for (const QString& line : o.links.split('\n', Qt::SkipEmptyParts)) {
        const auto m = link.match(line);
        // MultilineOption lets ^ match at each address line, and the whitespace and inet after the
        // name keep v1 from matching a longer name such as v10.
        if (m.hasMatch() && o.addresses.contains(QRegularExpression("^\\d+: " + m.captured(1) + "\\s+inet ",
                                                                    QRegularExpression::MultilineOption)))
            return m.captured(2).toUpper().replace(':', '-');
    }
    return QString();
}

}  // namespace

TEST(NetworkCardAddress, FirstEthernetLinkWithIPv4InKernelOrder)
{
    // Also skips when unshare cannot be started, as execute then returns a negative value.
    if (QProcess::execute("unshare", {"-rn", "true"}) != 0)
        GTEST_SKIP() << "no network namespaces here";
    // v1 comes first but has no IPv4 address; v0 and v2 both have one.
    const Outcome o = runInNamespace(
        "ip link add v0 address 02:11:22:33:44:55 type veth peer name v1 address 02:66:77:88:99:aa\n"
        "ip link add v2 address 02:aa:bb:cc:dd:01 type veth peer name v3\n"
        "ip addr add 10.9.8.7/24 dev v0\n"
        "ip addr add 10.9.9.7/24 dev v2\n"
        "ip addr add 127.0.0.1/8 dev lo\n");
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.nic, "02-11-22-33-44-55");
    EXPECT_EQ(o.nic, expectedAddress(o));

    // Links without an IPv4 address (and loopback) give no address.
    const Outcome none = runInNamespace("ip link add v0 address 02:11:22:33:44:55 type veth peer name v1\n");
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.nic, "");
    EXPECT_EQ(expectedAddress(none), "");
}

TEST(Padtool, ListsTheMouseAndRunsItsCommands)
{
    QProcess list;
    list.start(kPadtool, {"list"});
    ASSERT_TRUE(list.waitForFinished(30000));
    EXPECT_EQ(list.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(list.readAllStandardOutput()), "2 Mouse\n");

    QProcess commands;
    commands.start(kPadtool, {"mouse-commands"});
    ASSERT_TRUE(commands.waitForFinished(60000));
    EXPECT_EQ(commands.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(commands.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // Asserted, not expected, because the fixed indexes below need all six lines. Only the start
    // of a line is compared, since the waiting time after it varies.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[0].startsWith("SignPad lib: API: STARTCAPTURING command executed (waited "))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[5].startsWith("SignPad lib: API: SETCAPTUREWNDBACKGROUNDIMAGETYPE command executed (waited "));
}

TEST(Padtool, StuDemoSignsASimulatedPad)
{
    QDir().mkpath(QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts"));
    const QString screen = QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts/padtool_stu_demo.png");
    QProcess demo;
    demo.start(kPadtool, {"stu-demo", "--model", "0xA5", "--stroke",
                          ZENTREL_SOURCE_DIR "/tests/fixtures/pad/zigzag.json", "--screen", screen});
    ASSERT_TRUE(demo.waitForFinished(60000));
    EXPECT_EQ(demo.exitCode(), 0) << demo.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(demo.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(QRegularExpression("^STU_530 \\S{13}$").match(lines[0]).hasMatch()) << lines[0].toStdString();
    // 61 pressing reports: the third starts the stroke with three points, each later one adds
    // one, and the lift-off one more.
    EXPECT_EQ(lines[2], "62 pen points");
    // Three points at the third report, 58 from the later ones and one from the lift-off make 62,
    // after three leading lines.
    ASSERT_EQ(lines.size(), 3 + 62);
    EXPECT_EQ(lines[3], "120.02 140.04 0 up");
    EXPECT_TRUE(lines.last().endsWith(" 0 down"));

    QProcess read;
    read.start("python3", {TEST_SOURCE_DIR "/png_tool.py", "read", screen});
    ASSERT_TRUE(read.waitForFinished(30000));
    const QStringList rows = QString::fromUtf8(read.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.value(0), "800 480");
    // Row 0 holds the size, so pixel row y is at 1 + y. The sum of three two-digit hex values runs
    // from 0 to 765, which is white.
    auto gray = [&rows](int x, int y) {
        const QString word = rows[1 + y].split(' ')[x];
        return word.mid(0, 2).toInt(nullptr, 16) + word.mid(2, 2).toInt(nullptr, 16) +
               word.mid(4, 2).toInt(nullptr, 16);
    };
    // The darkest of four neighbouring pixels counts, so a stroke edge lying one pixel off still
    // passes.
    EXPECT_LT(std::min({gray(150, 200), gray(150, 199), gray(151, 200), gray(149, 200)}), 300);  // on the first leg
    EXPECT_EQ(gray(150, 350), 3 * 255);                                                          // below the zigzag
}
