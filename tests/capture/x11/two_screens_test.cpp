#include "PadWindowsSupport.h"

using namespace PadWindows;

namespace {

bool haveTwoScreens()
{
    return qEnvironmentVariableIsEmpty("ZENTREL_NO_XDUMMY");
}

}  // namespace

// With a pen display beside the PC screen, the mouse signs on a window of its own there; the
// render window stays on the primary screen.
TEST_F(MouseCapture, SigningWindowOnThePenDisplay)
{
    if (!haveTwoScreens())
        GTEST_SKIP() << "Xorg is missing: no second screen";
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    const QRect pen = screens[1]->geometry();

    start(request(400, 200));
    BackgroundWidget* render = gui->background()->renderWindow();
    BackgroundWidget* signing = gui->background()->signingWindow();
    ASSERT_TRUE(render && signing);
    ASSERT_NE(render, signing);
    EXPECT_EQ(signing->objectName(), "signingScreen");
    EXPECT_EQ(signing->screenNumber(), 1);
    EXPECT_EQ(gui->signRect(), QRect(pen.x() + 10, pen.y() + 10, 400, 200));
    EXPECT_EQ(xdotoolGeometry(signing->winId()), pen);
    EXPECT_EQ(xdotoolGeometry(render->winId()), screens[0]->geometry());
    const QRect frame = xdotoolGeometry(signing->signWidget()->winId());
    EXPECT_EQ(frame.size(), QSize(400, 200));
    EXPECT_TRUE(pen.contains(frame));
    screenshot("padgui_two_screens.png");

    // Rotate turns the signing window only; its frame lands mirrored about the screen's centre.
    const QRect before = signing->signWidget()->geometry();
    click(buttonCentre(signing, "rotateButton"));
    EXPECT_EQ(nextAction(*device), EventAction::ROTATESCREEN);
    EXPECT_TRUE(signing->rotated());
    EXPECT_FALSE(render->rotated());
    const QRect after = signing->signWidget()->geometry();
    EXPECT_EQ(after.size(), before.size());
    EXPECT_LE((before.center() + after.center() - pen.center() * 2).manhattanLength(), 4)
        << after.x() << "," << after.y() << " before " << before.x() << "," << before.y();
    screenshot("padgui_two_screens_rotated.png");

    // The turned form still takes real mouse clicks where its buttons show.
    click(buttonCentre(signing, "confirmButton"));
    EXPECT_EQ(nextAction(*device), EventAction::CONFIRMSIGNATURE);
    EXPECT_FALSE(signing->isVisible());
    EXPECT_FALSE(render->isVisible());
}

// The document-view form for a screen: the big one only on a secondary screen at least 1901
// pixels wide.
TEST(PadWindowForms, DocumentViewFormBySecondaryScreenWidth)
{
    if (!haveTwoScreens())
        GTEST_SKIP() << "Xorg is missing: no second screen";
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    auto formOf = [](bool docView, int screen) { return BackgroundWidget(nullptr, docView, screen).formFile(); };
    EXPECT_EQ(formOf(true, 1), ":/src/app/nubro/docviewsignwidget_big.ui");
    EXPECT_EQ(formOf(true, 0), ":/src/app/nubro/docviewsignwidget.ui");
    EXPECT_EQ(formOf(false, 1), ":/src/app/nubro/signwidget.ui");

    // The pen display made 1900 pixels wide.
    QScreen* second = QGuiApplication::screens()[1];
    const QStringList mode = {"--newmode", "z1900", "60",   "1900", "1924",   "1996",  "2092",
                              "1080",      "1083",  "1093", "1100", "-hsync", "+vsync"};
    ASSERT_EQ(TestEnv::run("xrandr", mode), 0);
    ASSERT_EQ(TestEnv::run("xrandr", {"--addmode", "DUMMY1", "z1900"}), 0);
    ASSERT_EQ(TestEnv::run("xrandr", {"--output", "DUMMY1", "--mode", "z1900"}), 0);
    ASSERT_TRUE(TestEnv::waitFor([second] { return second->geometry().width() == 1900; }, 5000));
    EXPECT_EQ(formOf(true, 1), ":/src/app/nubro/docviewsignwidget.ui");
}
