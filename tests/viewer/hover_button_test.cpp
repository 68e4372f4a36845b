// The picture buttons of the viewer's windows: a frame is a third of the picture, hovering by
// pointer or by the pen's moves with a 200 ms timeout, and a pen tap clicks once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include "platform/desktop/MessageEvent.h"
#include "signpad/PenMouseSimulator.h"
#include "viewer/CHoverButton.h"
#include "viewer/LectornTexts.h"

namespace {

using TORVEX::SignPad::PenMouseSimulator;

// The event is delivered before this returns, so callers can check the button's state on the next
// line; sendEvent does not take ownership, which lets the event live on the stack.
void send(QWidget* to, unsigned message)
{
    Platform::Desktop::MessageEvent event(message, 0, 0);
    QCoreApplication::sendEvent(to, &event);
}

TEST(HoverButton, FrameIsAThirdOfThePicture)
{
    for (int number : {333, 347, 353, 354, 355, 356}) {
        const QImage picture = LectornTexts::picture(number);
        ASSERT_FALSE(picture.isNull()) << number;
        CHoverButton button(false);
        // A position other than the origin is set first, so that a SetBitmap that also moved the
        // button would be noticed.
        button.move(5, 7);
        button.SetBitmap(number);
        EXPECT_EQ(button.size(), QSize(picture.width() / 3, picture.height())) << number;
        EXPECT_EQ(button.pos(), QPoint(5, 7)) << "sized, not moved";
    }
    // The large pictures are the signing window's on a large pad display.
    EXPECT_GT(LectornTexts::picture(354).height(), LectornTexts::picture(353).height());
    EXPECT_TRUE(LectornTexts::picture(999).isNull());
}

TEST(HoverButton, PenMovesHoverUntil200MsAfterTheLast)
{
    QWidget window;
    // The window is the button's parent and deletes it, so the test does not.
    auto* button = new CHoverButton(true, &window);
    button->SetBitmap(347);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    send(button, PenMouseSimulator::WM_PENMOUSE_MOVE);
    EXPECT_TRUE(button->isHovered());
    EXPECT_EQ(button->shownFrame(), 2);
    // 120 ms is well within the 200 ms timeout. Had the second move not restarted it, hovering
    // would end about 80 ms after that move, and the check for 190 ms below would fail.
    QTest::qWait(120);
    send(button, PenMouseSimulator::WM_PENMOUSE_MOVE);  // the timeout starts again
    QElapsedTimer sinceLastMove;
    sinceLastMove.start();
    EXPECT_TRUE(button->isHovered());
    // The macro keeps events running while it polls, which the timeout needs in order to fire; 5 s
    // is only the upper limit of the wait.
    QTRY_VERIFY_WITH_TIMEOUT(!button->isHovered(), 5000);
    // Measured from the last move, not the first; a coarse timer may end 5 % early.
    EXPECT_GE(sinceLastMove.elapsed(), 190);
    EXPECT_EQ(button->shownFrame(), 0);
}

TEST(HoverButton, PointerHoverOnThePcScreen)
{
    QWidget window;
    auto* button = new CHoverButton(false, &window);
    button->SetBitmap(353);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Enter and leave are sent straight to the button, so the result does not hang on a real
    // pointer being moved.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_TRUE(button->isHovered());
    // 300 ms is longer than the pen's 200 ms timeout, which would have ended the hovering by now.
    QTest::qWait(300);
    EXPECT_TRUE(button->isHovered()) << "no timeout off the pad";
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_FALSE(button->isHovered());
}

TEST(HoverButton, PenTapClicksOnceAndOnlyAShownEnabledButton)
{
    QWidget window;
    auto* button = new CHoverButton(true, &window);
    button->SetBitmap(347);
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // One tap arrives as an up followed by a click; the count of 1 shows that the two do not each
    // emit clicked.
    send(button, PenMouseSimulator::WM_PENMOUSE_UP);
    send(button, PenMouseSimulator::WM_PENMOUSE_CLICK);
    EXPECT_EQ(clicks, 1);
    button->Disable();
    send(button, PenMouseSimulator::WM_PENMOUSE_CLICK);
    // Enabled again before it is hidden, so that being hidden is the only reason left to refuse
    // the next click.
    button->Enable();
    button->hide();
    send(button, PenMouseSimulator::WM_PENMOUSE_CLICK);
    EXPECT_EQ(clicks, 1);
}

TEST(LectornTexts, ByLanguage)
{
    EXPECT_EQ(LectornTexts::text(LectornTexts::AllSignedText, "en"), "All signed.");
    EXPECT_EQ(LectornTexts::text(LectornTexts::SignText, "sl"), QString::fromUtf8("Podpiši"));
    EXPECT_EQ(LectornTexts::text(LectornTexts::ConfirmText, "bs"), "Potvrdi");
    EXPECT_EQ(LectornTexts::text(LectornTexts::ResetText, "de"), "Reset");
    // A number without a text gives an empty string, not a failure.
    EXPECT_TRUE(LectornTexts::text(999, "en").isEmpty());
}

}  // namespace
