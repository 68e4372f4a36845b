/*
 * Feeds made-up pen positions to the two simulators and checks what reaches the windows: posted
 * pen messages, mouse presses and releases, or a moved scroll bar. Pen positions are desktop
 * coordinates, so each window is placed at a known spot or its thumb is measured first. Moves that
 * follow too quickly are dropped, so the tests call nextTick() before each step that must count.
 * Results are read after Qt events have been processed, or from the other program's output.
 */
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <chrono>
#include <thread>

#include "TestEnv.h"
#include "platform/desktop/MessageEvent.h"
#include "signpad/PenMouseSimulator.h"
#include "signpad/WinMouseSimulator.h"

using namespace TORVEX::SignPad;
namespace Desktop = Platform::Desktop;

namespace {

// Lets the simulators' thinning see a new 10-ms interval.
void nextTick()
{
    // 15 ms is safely longer than the interval. The sleep blocks this thread, so Qt events wait
    // until the test processes them.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

// A window that records what reaches it: pen-mouse messages and mouse presses and releases.
class Recorder : public QWidget {
public:
    Recorder() : QWidget(nullptr, Qt::FramelessWindowHint) {}
    std::vector<std::string> seen;

protected:
    // Pen-mouse messages are recorded and stop here; mouse events are recorded and then handled by
    // QWidget as usual.
    bool event(QEvent* e) override
    {
        if (e->type() == Desktop::MessageEvent::eventType()) {
            auto* m = static_cast<Desktop::MessageEvent*>(e);
            // The low 16 bits of lParam are x and the next 16 are y: 0x001E0032 is written as
            // "50,30".
            seen.push_back(std::to_string(m->message) + " " + std::to_string(m->wParam) + " " +
                           std::to_string(m->lParam & 0xFFFF) + "," + std::to_string((m->lParam >> 16) & 0xFFFF));
            return true;
        }
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease) {
            auto* m = static_cast<QMouseEvent*>(e);
            seen.push_back(std::string(e->type() == QEvent::MouseButtonPress ? "press " : "release ") +
                           std::to_string(m->pos().x()) + "," + std::to_string(m->pos().y()));
        }
        return QWidget::event(e);
    }
};

void showAt(QWidget& w, int x, int y, int width, int height)
{
    w.setGeometry(x, y, width, height);
    w.show();
    // isVisible() is already true right after show(), so the wait also asks for a widget of this
    // program to be found at the window's centre.
    ASSERT_TRUE(TestEnv::waitFor([&w] { return w.isVisible() && QApplication::widgetAt(w.geometry().center()); }));
    TestEnv::processEventsFor(100);
}

}  // namespace

TEST(PenMouseSimulator, PostsPenMessagesToTheWindowUnderThePen)
{
    Recorder window;
    showAt(window, 100, 100, 200, 150);
    PenMouseSimulator simulator;
    simulator.pen_down({150.7f, 130.2f});
    nextTick();
    simulator.pen_move({160.4f, 140.6f});
    simulator.pen_move({160.6f, 140.6f});  // within 10 ms: dropped
    nextTick();
    simulator.pen_up({170.0f, 150.0f});
    TestEnv::processEventsFor(200);
    // The window's origin (100, 100) is taken off in the first three. The press cuts fractions
    // (150.7 gives 50), while the move rounds (140.6 gives 41). Pen-up also sends 1127, which
    // keeps the desktop position 170,150. The dropped move would have shown as "61,41".
    EXPECT_EQ(window.seen,
              (std::vector<std::string>{"1125 0 50,30", "1124 1 60,41", "1126 0 70,50", "1127 0 170,150"}));
}

TEST(WinMouseSimulator, ClicksWindowsWithoutScrollBars)
{
    Recorder window;
    showAt(window, 50, 60, 200, 100);
    WinMouseSimulator simulator;
    simulator.pen_down({60.0f, 70.0f});
    nextTick();
    simulator.pen_up({80.0f, 90.0f});
    TestEnv::processEventsFor(200);
    // Relative to the window at (50, 60): 60 - 50 and 70 - 60 for the press, 80 - 50 and 90 - 60
    // for the release.
    EXPECT_EQ(window.seen, (std::vector<std::string>{"press 10,10", "release 30,30"}));
}

TEST(WinMouseSimulator, DragsTheThumbOfOurScrollArea)
{
    QScrollArea area;
    area.setWindowFlags(Qt::FramelessWindowHint);
    auto* content = new Recorder;
    content->setFixedSize(300, 3000);
    // The area now owns the content and deletes it. At 3000 pixels high in a window of 400, the
    // content leaves the vertical bar a long range.
    area.setWidget(content);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    showAt(area, 0, 0, 320, 400);
    const Desktop::NativeWindow window = Desktop::windowAt(100, 100);
    ASSERT_NE(window, 0u);
    const Desktop::Rect thumb = WinMouseSimulator::thumb_rect(window, Desktop::Vertical, Desktop::scrollMetrics());
    ASSERT_GT(thumb.height, 0);
    Desktop::ScrollInfo info;
    // Taken before the drag, because the expected value is worked out from the bar's starting
    // state.
    ASSERT_TRUE(Desktop::scrollInfo(window, Desktop::Vertical, info));
    Desktop::Rect client;
    Desktop::clientRect(window, client);

    WinMouseSimulator simulator;
    const float x = thumb.x + thumb.width / 2.0f;
    const float y = thumb.y + thumb.height / 2.0f;
    simulator.pen_down({x, y});
    // Five steps of 20 pixels end at y + 100, where the pen is lifted.
    for (int step = 1; step <= 5; ++step) {
        nextTick();
        simulator.pen_move({x, y + 20.0f * step});
    }
    simulator.pen_up({x, y + 100.0f});
    TestEnv::processEventsFor(200);
    const int expected = WinMouseSimulator::drag_position(info, 0, client.height, y, y + 100.0f);
    // Without this, a drag that moved nothing could pass as 0 equal to 0.
    EXPECT_GT(expected, 0);
    EXPECT_EQ(area.verticalScrollBar()->value(), expected);
    EXPECT_TRUE(content->seen.empty());  // a drag clicks nothing
}

TEST(WinMouseSimulator, DragsTheThumbOfAnotherProgram)
{
    QProcess probe;
    probe.start(QStringLiteral(ZENTREL_BINARY_DIR "/tools/scrollprobe"), {"20"});
    ASSERT_TRUE(probe.waitForStarted());
    QStringList thumbLine;
    // The probe prints "thumb x y width height", five words in all. The last such line is kept and
    // gives the thumb's centre below.
    ASSERT_TRUE(TestEnv::waitFor(
        [&] {
            while (probe.canReadLine()) {
                const QString line = QString::fromUtf8(probe.readLine()).trimmed();
                if (line.startsWith("thumb "))
                    thumbLine = line.split(' ');
            }
            return thumbLine.size() == 5;
        },
        10000));
    const float x = thumbLine[1].toInt() + thumbLine[3].toInt() / 2.0f;
    const float y = thumbLine[2].toInt() + thumbLine[4].toInt() / 2.0f;
    // widgetAt() knows only this process's widgets, so null shows that the thumb belongs to
    // another program.
    EXPECT_EQ(QApplication::widgetAt(int(x), int(y)), nullptr);  // not one of ours

    WinMouseSimulator simulator;
    simulator.pen_down({x, y});
    for (int step = 1; step <= 6; ++step) {
        nextTick();
        simulator.pen_move({x, y + 25.0f * step});
    }
    simulator.pen_up({x, y + 150.0f});
    int last = 0;
    // Ends at the first value above 0, perhaps in mid-drag. The further 300 ms and the second read
    // pick up later lines, so last holds the newest value.
    TestEnv::waitFor(
        [&] {
            while (probe.canReadLine()) {
                const QString line = QString::fromUtf8(probe.readLine()).trimmed();
                if (line.startsWith("value "))
                    last = line.mid(6).toInt();
            }
            return last > 0;
        },
        5000);
    TestEnv::processEventsFor(300);
    while (probe.canReadLine()) {
        const QString line = QString::fromUtf8(probe.readLine()).trimmed();
        if (line.startsWith("value "))
            last = line.mid(6).toInt();
    }
    EXPECT_GT(last, 0);
    probe.kill();
    probe.waitForFinished();
}
