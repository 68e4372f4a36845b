// The simulator provider on its own, driven through the pen-tablet interface as a host would
// drive it: what it answers, what it posts into the host's windows and how it maps packets.
// The pen-display driver's tests rely on this behaviour.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintab/Wintab.h"
#include "platform/wintab/sim/WintabSimulator.h"

namespace Wintab = Platform::Wintab;
using namespace Platform::Wintab;

namespace {

struct Post {
    HWND window;
    UINT message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

constexpr HWND kWindow = 42;

// The provider loaded with a host that records what it posts.
class WintabSimulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        Host host;
        host.postMessage = [this](HWND window, UINT message, std::uintptr_t wParam, std::intptr_t lParam) {
            posts.push_back({window, message, wParam, lParam});
            return true;
        };
        std::string why;
        ASSERT_TRUE(library.load(ZENTREL_WINTAB_SIM, host, &why)) << why;
        sim = std::make_unique<SimulatorControl>(library);
        sim->reset();
        info = entry<WTInfoW_t>("WTInfoW");
        open = entry<WTOpenW_t>("WTOpenW");
        get = entry<WTGetW_t>("WTGetW");
        enable = entry<WTEnable_t>("WTEnable");
        overlap = entry<WTOverlap_t>("WTOverlap");
        packetsGet = entry<WTPacketsGet_t>("WTPacketsGet");
        queueSizeSet = entry<WTQueueSizeSet_t>("WTQueueSizeSet");
        queueSizeGet = entry<WTQueueSizeGet_t>("WTQueueSizeGet");
        close = entry<WTClose_t>("WTClose");
    }

    template <typename F>
    F entry(const char* name)
    {
        auto f = reinterpret_cast<F>(library.symbol(name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    // The posts of one message number, forgetting all others.
    std::vector<Post> take(UINT message)
    {
        std::vector<Post> out;
        for (const Post& p : posts)
            if (p.message == message)
                out.push_back(p);
        posts.clear();
        return out;
    }

    UINT status(HCTX context)
    {
        LOGCONTEXTW c{};
        EXPECT_TRUE(get(context, &c));
        return c.lcStatus;
    }

    std::vector<Post> posts;
    Library library;
    std::unique_ptr<SimulatorControl> sim;
    WTInfoW_t info = nullptr;
    WTOpenW_t open = nullptr;
    WTGetW_t get = nullptr;
    WTEnable_t enable = nullptr;
    WTOverlap_t overlap = nullptr;
    WTPacketsGet_t packetsGet = nullptr;
    WTQueueSizeSet_t queueSizeSet = nullptr;
    WTQueueSizeGet_t queueSizeGet = nullptr;
    WTClose_t close = nullptr;
};

}  // namespace

TEST_F(WintabSimulator, AnswersPostsAndMapsLikeThePenTabletInterface)
{
    ASSERT_EQ(sim->addDevice(25631, 14405, 1023, u"WACF004"), 0);

    // Information: the service, the device count, the axes and the default context.
    EXPECT_NE(info(0, 0, nullptr), 0u);
    UINT count = 0;
    EXPECT_EQ(info(WTI_INTERFACE, IFC_NDEVICES, &count), sizeof count);
    EXPECT_EQ(count, 1u);
    const struct {
        UINT item;
        LONG max;
    } axes[] = {{DVC_X, 25631}, {DVC_Y, 14405}, {DVC_NPRESSURE, 1023}};
    for (const auto& a : axes) {
        AXIS axis{};
        EXPECT_EQ(info(WTI_DEVICES, a.item, &axis), sizeof(AXIS)) << a.item;
        EXPECT_EQ(axis.axMax, a.max) << a.item;
    }
    EXPECT_EQ(info(WTI_DEVICES + 1, DVC_X, nullptr), 0u);  // no second device
    LOGCONTEXTW context{};
    ASSERT_EQ(info(WTI_DDCTXS, 0, &context), sizeof(LOGCONTEXTW));
    EXPECT_EQ(context.lcDevice, 0u);
    EXPECT_EQ(context.lcMsgBase, WT_DEFBASE);

    // A context with time stamps over an output range of 1000 x 500, y downwards, opened
    // disabled: WT_CTXOPEN names it, and it takes no pen until enabled.
    context.lcOptions = CXO_MESSAGES;
    context.lcPktData = PK_TIME | PK_BUTTONS | PK_X | PK_Y | PK_NORMAL_PRESSURE;
    context.lcPktMode = 0;
    context.lcInOrgX = 0;
    context.lcInOrgY = 1;
    context.lcInExtX = 25631;
    context.lcInExtY = 14405;
    context.lcOutOrgX = 0;
    context.lcOutOrgY = 0;
    context.lcOutExtX = 1000;
    context.lcOutExtY = -500;
    const HCTX h = open(kWindow, &context, 0);
    ASSERT_NE(h, nullptr);
    const std::vector<Post> opened = take(WT_CTXOPEN);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].window, kWindow);
    EXPECT_EQ(opened[0].wParam, reinterpret_cast<std::uintptr_t>(h));
    EXPECT_EQ(status(h), static_cast<UINT>(CXS_DISABLED | CXS_ONTOP));
    EXPECT_FALSE(sim->pen(0, 1, 100, 100, 10));
    ASSERT_TRUE(enable(h, 1));
    EXPECT_EQ(status(h), static_cast<UINT>(CXS_ONTOP));

    // The overlap that is told to fail does so once; beneath the system's context the pen
    // goes elsewhere.
    sim->setFault("failingOverlaps", 1);
    EXPECT_FALSE(overlap(h, 0));
    EXPECT_EQ(status(h), static_cast<UINT>(CXS_ONTOP));
    EXPECT_TRUE(overlap(h, 0));
    EXPECT_EQ(status(h), static_cast<UINT>(CXS_OBSCURED));
    EXPECT_FALSE(sim->pen(0, 1, 100, 100, 10));
    EXPECT_TRUE(overlap(h, 1));
    EXPECT_EQ(status(h), static_cast<UINT>(CXS_ONTOP));

    // Queue sizes up to the limit.
    sim->setFault("queueLimit", 100);
    EXPECT_FALSE(queueSizeSet(h, 101));
    EXPECT_TRUE(queueSizeSet(h, 100));
    EXPECT_EQ(queueSizeGet(h), 100);

    // A sample at the middle of X and a quarter of the way down, pressed: one WT_PACKET for
    // the context, the packet scaled into the output range.
    posts.clear();
    ASSERT_TRUE(sim->pen(0, 1234, 25631 / 2, 14405 * 3 / 4 + 1, 512, 1));
    const std::vector<Post> packets = take(WT_PACKET);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].lParam, reinterpret_cast<std::intptr_t>(h));
    std::uint32_t fields[50][5] = {};
    ASSERT_EQ(packetsGet(h, 50, fields), 1);
    EXPECT_EQ(fields[0][0], 1234u);  // time
    EXPECT_EQ(fields[0][1], 1u);     // buttons
    EXPECT_NEAR(static_cast<int>(fields[0][2]), 500, 1);
    EXPECT_NEAR(static_cast<int>(fields[0][3]), 125, 1);
    EXPECT_EQ(fields[0][4], 512u);
    EXPECT_EQ(packetsGet(h, 50, fields), 0);

    // Unplugged: WT_INFOCHANGE to the context's window, and no device counted any more.
    ASSERT_TRUE(sim->removeDevice(0));
    EXPECT_EQ(take(WT_INFOCHANGE).size(), 1u);
    EXPECT_EQ(info(WTI_INTERFACE, IFC_NDEVICES, &count), sizeof count);
    EXPECT_EQ(count, 0u);

    EXPECT_TRUE(close(h));
    EXPECT_EQ(take(WT_CTXCLOSE).size(), 1u);
    EXPECT_FALSE(get(h, &context));
}

// The build that lacks one entry point still loads as a library; only that entry is missing.
TEST(WintabSimulatorBuild, WithoutDataPeekLacksOnlyThatEntry)
{
    Library library;
    std::string why;
    ASSERT_TRUE(library.load(ZENTREL_WINTAB_SIM_INCOMPLETE, Host{}, &why)) << why;
    EXPECT_EQ(library.symbol("WTDataPeek"), nullptr);
    for (const char* name : {"WTInfoW", "WTOpenW", "WTPacketsGet", "WTQueueSizeSet", "WTMgrDefContextEx"})
        EXPECT_NE(library.symbol(name), nullptr) << name;
}
