// What the pad GUI asks of the synchronized windows: the display window put on top for a
// capture (and, in a Citrix session, drawn again by the session's client a moment later), and
// the document viewer's signals, which no longer reach their slots once the GUI has shut down.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "RecordingWindowFactory.h"
#include "TestEnv.h"
#include "capture/SignPadGUI.h"
#include "channels/serverapi.h"
#include "syncview/SyncWindowFactory.h"
#include "syncview/WebApi.h"

namespace {

std::vector<std::string> callsAfter(const RecordingWindow& window, std::size_t first)
{
    const std::vector<std::string> calls = window.calls();
    return std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(first), calls.end());
}

}  // namespace

// A request thread's "display on top" puts the display window on top at once; in a Citrix
// session the window is then taken off the top and put back full screen (the refresh that makes
// the session's client draw the pen display again), after the request thread has gone on.
TEST(PadGuiWebApi, TheDisplayOnTopIsDrawnAgainInACitrixSession)
{
    const std::string onTop = "setWindowState(2, 2)";
    const struct {
        const char* name;
        int protocol;
        std::vector<std::string> finally;
    } cases[] = {
        {"Citrix", serverapi::ICA, {onTop, "setWindowState(2, 0)", "setWindowState(19, 19)"}},
        {"console", serverapi::Console, {onTop}},
    };
    SignPadGUI* gui = SignPadGUI::instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serverapi::instance().ZENTRELMODE = serverapi::DESKTOP;
        serverapi::instance().sessionProtocol = c.protocol;
        WebApi* web = WebApi::webapi();
        auto made = std::make_unique<RecordingWindowFactory>(SyncWindowFactory::Kind::Display);
        RecordingWindowFactory* factory = made.get();
        web->setWindowFactory(std::move(made));
        web->changeMode(serverapi::DesktopMode);
        ASSERT_TRUE(TestEnv::waitFor([&] { return factory->made != nullptr; }));
        TestEnv::processEventsFor(50);
        const std::size_t first = factory->made->calls().size();

        // The request thread waits only for the window to be put on top.
        std::vector<std::string> whenBack;
        std::atomic<bool> back{false};
        std::thread request([&] {
            gui->bringDisplayOnTop();
            whenBack = callsAfter(*factory->made, first);
            back = true;
        });
        EXPECT_TRUE(TestEnv::waitFor([&] { return back.load(); }));
        request.join();
        EXPECT_EQ(whenBack, std::vector<std::string>{onTop});
        EXPECT_TRUE(TestEnv::waitFor([&] { return callsAfter(*factory->made, first).size() >= c.finally.size(); }));
        TestEnv::processEventsFor(200);
        EXPECT_EQ(callsAfter(*factory->made, first), c.finally);

        WebApi::destroyInstance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    serverapi::instance().ZENTRELMODE = serverapi::AUTO;
    serverapi::instance().sessionProtocol = serverapi::Console;
}

// Whether the viewer's placeholder and raise signals reach their slots before the pad GUI shuts
// down, and none after.
bool viewerSignalsEndAtShutdown()
{
    SignPadGUI* gui = SignPadGUI::instance();
    const std::vector<std::string> slotLines = {
        "Show fakeLectornWindow",
        "Will post BringOnTopEvent to bring lectorn on top.",
        "Will post PutOverCommercialsEvent to bring lectorn on top.",
    };
    // The slots' own lines, in the order they were written.
    const auto emitAll = [gui, &slotLines] {
        LogCapture log;
        emit gui->showFakeLectornWindow_signal(true);
        emit gui->bringLectornOnTop_signal();
        emit gui->bringLectornOverQalm_signal();
        std::vector<std::string> written;
        for (const std::string& line : log.lines())
            for (const std::string& slotLine : slotLines)
                if (line.find(slotLine) != std::string::npos)
                    written.push_back(slotLine);
        return written;
    };
    const bool reachedBefore = emitAll() == slotLines;
    gui->shutdown();
    return reachedBefore && emitAll().empty();
}

// The viewer's placeholder and raise signals reach their slots until the pad GUI shuts down, and
// not after. Shutting down is for good, so this runs in a process of its own.
TEST(PadGuiWebApi, AfterShutdownTheViewerSignalsReachNoSlot)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(viewerSignalsEndAtShutdown() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
