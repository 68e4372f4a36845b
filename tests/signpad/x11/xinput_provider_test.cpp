// The pen-tablet provider fed by X input, on an X server of its own: xdotool strokes of the
// XTest pointer over the pen-display monitor arrive as packets in a context.
#include <gtest/gtest.h>

#include <QStringList>
#include <chrono>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "platform/msgloop/MessageLoop.h"
#include "platform/wintab/Wintab.h"

namespace MsgLoop = Platform::MsgLoop;
namespace Wintab = Platform::Wintab;

namespace {

// ASSERT_EQ needs a function returning void, and a failure leaves only this helper: it is
// recorded, but the test that called run goes on.
void run(const QString& program, const QStringList& args)
{
    QByteArray out, err;
    ASSERT_EQ(TestEnv::run(program, args, &out, 10000, &err), 0)
        << program.toStdString() << " " << args.join(' ').toStdString() << ": " << err.toStdString();
}

// packetsGet writes raw records into this, so the fields must match the lcPktData mask bit for
// bit, in Wintab's fixed order. Adding a PK_ bit there without its field here shifts everything
// after it.
struct Packet {
    Wintab::DWORD time;
    Wintab::DWORD buttons;
    Wintab::LONG x;
    Wintab::LONG y;
    Wintab::UINT pressure;
};

std::vector<std::pair<unsigned, std::intptr_t>> posted;  // message, lParam

MsgLoop::Result recorder(MsgLoop::WindowHandle, unsigned message, MsgLoop::WParam, MsgLoop::LParam lParam)
{
    // As in Windows, a zero answer to WM_NCCREATE would refuse the window.
    if (message == MsgLoop::WM_NCCREATE)
        return 1;
    if (message >= Wintab::WT_DEFBASE && message <= Wintab::WT_INFOCHANGE)
        posted.emplace_back(message, lParam);
    return 0;
}

// Serves the calling thread's messages for a while.
void pump(int ms)
{
    // The class must be registered before pump is called; this window exists only to receive the
    // wake-up message.
    const MsgLoop::WindowHandle timer = MsgLoop::createWindow("xinput-test-wake", nullptr);
    // getMessage blocks on an empty queue, so a second thread posts the message that ends the
    // wait.
    std::thread waker([timer, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        MsgLoop::postMessage(timer, MsgLoop::WM_USER, 0, 0);
    });
    MsgLoop::Message m;
    while (MsgLoop::getMessage(m)) {
        if (m.window == timer)
            break;
        MsgLoop::dispatchMessage(m);
    }
    // Joined before the window goes, since the thread posts to it, and because destroying a
    // joinable std::thread ends the program.
    waker.join();
    MsgLoop::destroyWindow(timer);
}

}  // namespace

TEST(XInputProvider, XTestStrokesOverThePenDisplayBecomePackets)
{
    run("xrandr", {"--setmonitor", "MAIN", "1920/508x1080/286+0+0", "screen"});
    // Starts where MAIN ends, so root x 1920 to 2559 is the pen display: root (1940, 100) is its
    // (20, 100).
    run("xrandr", {"--setmonitor", "WAC-Test", "640/170x1080/286+1920+0", "none"});
    run("xdotool", {"mousemove", "100", "100"});

    Wintab::Host host;
    // The provider's messages enter this thread's queue and reach recorder only when pump
    // dispatches them.
    host.postMessage = [](Wintab::HWND w, Wintab::UINT message, std::uintptr_t wParam, std::intptr_t lParam) {
        return MsgLoop::postMessage(w, message, wParam, lParam);
    };
    host.setting = [](const std::string& key) { return key == "xtestPenExtents" ? "25631,14405,1023" : ""; };
    Wintab::Library provider;
    std::string why;
    ASSERT_TRUE(provider.load(ZENTREL_WINTAB_XINPUT, host, &why)) << why;
    auto info = reinterpret_cast<Wintab::WTInfoW_t>(provider.symbol("WTInfoW"));
    auto open = reinterpret_cast<Wintab::WTOpenW_t>(provider.symbol("WTOpenW"));
    auto packetsGet = reinterpret_cast<Wintab::WTPacketsGet_t>(provider.symbol("WTPacketsGet"));
    auto queueSizeSet = reinterpret_cast<Wintab::WTQueueSizeSet_t>(provider.symbol("WTQueueSizeSet"));
    auto close = reinterpret_cast<Wintab::WTClose_t>(provider.symbol("WTClose"));

    Wintab::UINT count = 0;
    ASSERT_EQ(info(Wintab::WTI_INTERFACE, Wintab::IFC_NDEVICES, &count), 4u);
    ASSERT_GE(count, 1u);
    // The check above keeps this unsigned subtraction from wrapping round at zero.
    const Wintab::UINT pen = count - 1;  // the XTest pen comes last
    Wintab::AXIS x{}, y{}, p{};
    ASSERT_EQ(info(Wintab::WTI_DEVICES + pen, Wintab::DVC_X, &x), 16u);
    ASSERT_EQ(info(Wintab::WTI_DEVICES + pen, Wintab::DVC_Y, &y), 16u);
    ASSERT_EQ(info(Wintab::WTI_DEVICES + pen, Wintab::DVC_NPRESSURE, &p), 16u);
    EXPECT_EQ(x.axMax, 25631);
    EXPECT_EQ(y.axMax, 14405);
    EXPECT_EQ(p.axMax, 1023);

    // A context as the pen-display driver opens one: fractions of the extents, y downwards.
    ASSERT_TRUE(MsgLoop::registerClass("xinput-test", recorder));
    ASSERT_TRUE(MsgLoop::registerClass("xinput-test-wake", recorder));
    const MsgLoop::WindowHandle window = MsgLoop::createWindow("xinput-test", nullptr);
    Wintab::LOGCONTEXTW c{};
    ASSERT_EQ(info(Wintab::WTI_DDCTXS + pen, 0, &c), sizeof c);
    c.lcOptions = Wintab::CXO_MESSAGES;
    c.lcPktData = c.lcMoveMask =
        Wintab::PK_TIME | Wintab::PK_BUTTONS | Wintab::PK_X | Wintab::PK_Y | Wintab::PK_NORMAL_PRESSURE;
    c.lcPktMode = 0;
    c.lcInOrgX = 0;
    c.lcInOrgY = 1;
    c.lcInExtX = c.lcOutExtX = x.axMax;
    c.lcInExtY = y.axMax;
    c.lcOutOrgX = c.lcOutOrgY = 0;
    // An output extent of opposite sign to the input's flips the axis: input y 14405, the top,
    // comes out as 14405 - (14405 - 1) = 1.
    c.lcOutExtY = -y.axMax;
    c.lcDevice = 0xFFFFFFFFu;
    const Wintab::HCTX context = open(window, &c, 1);
    ASSERT_NE(context, nullptr);
    // Nothing is read until all the strokes are over, so the queue has to hold every packet of
    // them.
    ASSERT_TRUE(queueSizeSet(context, 400));

    // Moving without the button and moving on the main monitor draw nothing; a stroke over the
    // pen display does, at full pressure, and ends with the release.
    run("xdotool", {"mousemove", "1940", "100"});
    run("xdotool", {"mousedown", "1", "sleep", "0.2", "mousemove", "2240", "540", "sleep", "0.2", "mousemove", "2559",
                    "1079", "sleep", "0.2", "mouseup", "1"});
    // Were this stroke to produce packets, the last one would no longer be the release at the pen
    // display's corner, and the checks on it would fail.
    run("xdotool", {"mousemove", "500", "500", "mousedown", "1", "mousemove", "600", "600", "mouseup", "1"});
    pump(1000);

    std::vector<Packet> packets(50);
    const int n = packetsGet(context, 50, packets.data());
    // A negative count becomes an empty vector, which the next assertion stops before front() and
    // back() are used.
    packets.resize(static_cast<std::size_t>(std::max(n, 0)));
    ASSERT_GE(packets.size(), 3u);
    EXPECT_FALSE(posted.empty());
    EXPECT_EQ(posted.front().first, Wintab::WT_CTXOPEN);
    // Press at (20, 100) of the 640 × 1080 display, then (320, 540), then its corner.
    const Packet& first = packets.front();
    EXPECT_EQ(first.buttons, 1u);
    EXPECT_EQ(first.pressure, 1023u);
    // 20 / 640 of 25631 is about 801; the tolerance of 0.002 is about 51 units, a little over one
    // pixel of 40.
    EXPECT_NEAR(static_cast<double>(first.x) / x.axMax, 20.0 / 640, 0.002);
    EXPECT_NEAR(static_cast<double>(first.y) / y.axMax, 100.0 / 1080, 0.002);
    bool middle = false;
    // Looks for the midpoint anywhere, as the number of packets between press and release is not
    // fixed.
    for (const Packet& packet : packets) {
        if (std::abs(static_cast<double>(packet.x) / x.axMax - 0.5) < 0.002 &&
            std::abs(static_cast<double>(packet.y) / y.axMax - 0.5) < 0.002)
            middle = true;
        EXPECT_GE(packet.time, first.time);
    }
    EXPECT_TRUE(middle);
    // The release keeps the last position, 2559 - 1920 = 639, with button and pressure back at
    // zero.
    const Packet& last = packets.back();
    EXPECT_EQ(last.buttons, 0u);
    EXPECT_EQ(last.pressure, 0u);
    EXPECT_NEAR(static_cast<double>(last.x) / x.axMax, 639.0 / 640, 0.002);
    EXPECT_NEAR(static_cast<double>(last.y) / y.axMax, 1079.0 / 1080, 0.002);

    // The context closes while its window still exists, and the library unloads last because close
    // points into it.
    EXPECT_TRUE(close(context));
    MsgLoop::destroyWindow(window);
    provider.unload();
}
