// The remote pen display between two programs: padtool's server side (the proxy driver, no
// pen display of its own) and the padtool client it starts (the stub on the Wintab simulator),
// over a Unix socket, on an X server whose rightmost monitor is the server's pen display.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include "TestEnv.h"

namespace {

void xrandr(const QStringList& args)
{
    QByteArray out;
    ASSERT_EQ(TestEnv::run("xrandr", args, &out), 0) << out.toStdString();
}

// One remote-demo run on the pen display (1920,0 640x1080); its output lines.
QStringList remoteDemo(const QString& then)
{
    xrandr({"--setmonitor", "MAIN", "1920/508x1080/286+0+0", "screen"});
    xrandr({"--setmonitor", "WAC-Test", "640/170x1080/286+1920+0", "none"});
    QByteArray out;
    const int rc = TestEnv::run(QStringLiteral(ZENTREL_BINARY_DIR "/tools/padtool"),
                                {"remote-demo", "--sim", "wintab", "--then", then}, &out, 90000);
    EXPECT_EQ(rc, 0) << out.toStdString();
    return QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
}

QStringList matching(const QStringList& lines, const QString& pattern)
{
    return lines.filter(QRegularExpression(pattern));
}

QStringList without(const QStringList& lines, const QString& pattern)
{
    const QRegularExpression unwanted(pattern);
    QStringList out;
    for (const QString& l : lines)
        if (!unwanted.match(l).hasMatch())
            out << l;
    return out;
}

}  // namespace

TEST(RemotePenDisplay, BiometricPointsAndTabletSpecCrossFromTheClient)
{
    const QStringList lines = remoteDemo("confirm");
    const std::string all = lines.join('\n').toStdString();

    // Requests answered in order, each with its DRIVERREQUESTDONE; the capture confirmed.
    EXPECT_EQ(without(lines, "^(pen |mouse |TABLETSPEC |  [0-9])").join('\n').toStdString(),
              QStringList({"client devices: 1", "  Signature Display 0x0 serial WACF104",
                           "Creating dynamic channel with id: 10001", "client connected its pad", "request IMAGE",
                           "  DRIVERREQUESTDONE", "request ASYNCCOMMAND 0 (enable inking)", "  DRIVERREQUESTDONE",
                           "request ASYNCCOMMAND 1 (disable inking)", "  DRIVERREQUESTDONE", "event CONFIRMSIGNATURE",
                           "signature on the server: valid",
                           "biometric data: Signature Display, input resolution 25631 x 14417, 6 samples (time ms, "
                           "x, y in tablet units, pressure 0..32767):",
                           "request ASYNCCOMMAND 1 (disable inking)", "  DRIVERREQUESTDONE",
                           "proxy ended: the channel ended (MessageError 4)", "client exit code: 0"})
                  .join('\n')
                  .toStdString());

    // The client's pen-display description reaches the server before its first point.
    const QStringList spec = matching(lines, "^TABLETSPEC ");
    ASSERT_EQ(spec.size(), 1) << all;
    EXPECT_TRUE(spec[0].startsWith("TABLETSPEC from the client: tablet type 5, input resolution 25631 x 14417, NIC "))
        << all;
    const int firstPen = lines.indexOf(QRegularExpression("^pen .*"));
    EXPECT_LT(lines.indexOf(spec[0]), firstPen);
    EXPECT_GT(firstPen, lines.indexOf("request ASYNCCOMMAND 0 (enable inking)"));

    // Each point as it arrives (fractions of the display, pressure on the biometric scale),
    // and the server's mouse one point behind, on the desktop: scaled to the 640 x 1080
    // display and moved by its origin (1920,0).
    EXPECT_EQ(matching(lines, "^(pen|mouse) ").join('\n').toStdString(),
              QStringList({"pen 0.2000,0.4001 pressure 9609 touching", "mouse move 1920.0,0.0",
                           "pen 0.3000,0.4001 pressure 13453 touching", "mouse down 2048.0,432.1",
                           "pen 0.4000,0.4001 pressure 17296 touching", "mouse move 2112.0,432.1",
                           "pen 0.5000,0.4001 pressure 21140 touching", "mouse move 2176.0,432.1",
                           "pen 0.6000,0.4001 pressure 24984 touching", "mouse move 2240.0,432.1",
                           "pen 0.7000,0.4001 pressure 28827 touching", "mouse move 2304.0,432.1",
                           "pen 0.8000,0.4001 pressure 0 touching", "mouse up 2368.0,432.1"})
                  .join('\n')
                  .toStdString());

    // The biometric samples, in tablet units of the description the client sent.
    EXPECT_EQ(matching(lines, "^  [0-9]").join('\n').toStdString(),
              QStringList({"  1005 5126 5768 13453", "  1010 7689 5768 17296", "  1015 10252 5768 21140",
                           "  1020 12815 5768 24984", "  1025 15378 5768 28827", "  1030 17941 5768 0"})
                  .join('\n')
                  .toStdString());
}

TEST(RemotePenDisplay, ClientPenDisplayUnpluggedEndsTheServersCapture)
{
    const QStringList lines = remoteDemo("unplug");
    const int end = lines.indexOf("proxy ended: MessageError 0 from the client");
    ASSERT_GE(end, 0) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.value(end + 1), "event TERMINATE");
    EXPECT_EQ(lines.last(), "client exit code: 0");
}
