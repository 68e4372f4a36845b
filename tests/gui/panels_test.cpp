// The dialog's two foldable panels, clicked with the pointer, and the action buttons' size.
#include <gtest/gtest.h>

#include <QAction>
#include <QFontMetrics>
#include <QLabel>

#include "GuiTestSupport.h"
#include "TestEnv.h"
#include "capture/SignPadGUI.h"
#include "gui/ActionButton.h"
#include "gui/FoldablePanel.h"
#include "gui/MainDialog.h"

namespace {

// Borrowed pointers: the panels belong to the dialog and are gone once it is deleted.
struct Panels {
    MainDialog* dialog;
    FoldablePanel* tablets;
    FoldablePanel* settings;

    bool settled() const { return !tablets->isAnimating() && !settings->isAnimating(); }
    // Waits until no animation runs, and a little longer, so that a chained one has started.
    bool waitSettled() const
    {
        // Between the end of one panel's fold and the start of the other's opening both can be
        // idle for a moment. A single check could stop in that gap, so three rounds each wait for
        // idle and then 50 ms more.
        for (int i = 0; i < 3; ++i) {
            if (!TestEnv::waitFor([this] { return settled(); }, 5000))
                return false;
            TestEnv::processEventsFor(50);
        }
        // An animation that began during the last pause still makes the result false.
        return settled();
    }
    QLabel* header(FoldablePanel* panel) const { return panel->findChild<QLabel*>("headerLabel"); }
};

}  // namespace

TEST(Panels, HeaderClicksKeepExactlyOnePanelOpen)
{
    GuiTest::useIniFile("");
    SignPadGUI::instance()->setDeviceLister([] {
        return QVector<SignPadGUI::Device>{{1, SignPadGUI::MOUSE, "Mouse", false}};
    });
    MainDialog* dialog = MainDialog::createInstance();
    dialog->activate();  // no tray on this display: the dialog shows
    ASSERT_TRUE(TestEnv::waitFor([&] { return dialog->isVisible(); }));
    // isVisible() tells only what Qt believes. xdotool waits until the X server really shows the
    // window, which pointer clicks depend on.
    ASSERT_TRUE(GuiTest::xdotool({"search", "--sync", "--onlyvisible", "--name", "ZENTREL"}));
    TestEnv::processEventsFor(300);
    Panels p{dialog, dialog->findChild<FoldablePanel*>("tabletsPanel"),
             dialog->findChild<FoldablePanel*>("settingsPanel")};
    ASSERT_TRUE(p.tablets && p.settings);
    GuiTest::screenshot("panels-tablets-open");
    // Taken before the first click, as the measure for the folded height further down.
    const int openHeight = p.tablets->height();

    // The folded "Settings": "Tablets" folds first, then "Settings" opens.
    ASSERT_TRUE(GuiTest::click(p.header(p.settings)));
    // A quick fold may be over before the first poll, so "already folded" counts as well as "still
    // moving".
    EXPECT_TRUE(TestEnv::waitFor([&] { return p.tablets->isAnimating() || p.tablets->isFolded(); }));
    EXPECT_TRUE(p.settings->isFolded()) << "Settings waits for Tablets to fold";
    ASSERT_TRUE(p.waitSettled());
    EXPECT_TRUE(p.tablets->isFolded());
    EXPECT_FALSE(p.settings->isFolded());
    EXPECT_LT(p.tablets->height(), openHeight);
    EXPECT_GT(p.settings->height(), p.tablets->height());
    GuiTest::screenshot("panels-settings-open");

    // The open panel's header: it folds and the other opens.
    ASSERT_TRUE(GuiTest::click(p.header(p.settings)));
    ASSERT_TRUE(p.waitSettled());
    EXPECT_FALSE(p.tablets->isFolded());
    EXPECT_TRUE(p.settings->isFolded());

    // A second click during the animation is ignored: two quick clicks act as one.
    ASSERT_TRUE(GuiTest::click(p.header(p.settings), 2, 60));
    ASSERT_TRUE(p.waitSettled());
    // Had the second click counted, it would have reversed the first and left Tablets open and
    // Settings folded, as in the step before.
    EXPECT_TRUE(p.tablets->isFolded());
    EXPECT_FALSE(p.settings->isFolded());
    delete dialog;
}

TEST(Panels, HeaderIconShowsHoverOnlyOverTheIcon)
{
    GuiTest::useIniFile("");
    MainDialog* dialog = MainDialog::createInstance();
    dialog->activate();
    ASSERT_TRUE(TestEnv::waitFor([&] { return dialog->isVisible(); }));
    ASSERT_TRUE(GuiTest::xdotool({"search", "--sync", "--onlyvisible", "--name", "ZENTREL"}));
    TestEnv::processEventsFor(300);
    auto* settings = dialog->findChild<FoldablePanel*>("settingsPanel");
    auto* icon = settings->findChild<QLabel*>("headerIcon");
    auto* label = settings->findChild<QLabel*>("headerLabel");
    // A copy of the pixels, taken before the pointer is moved onto the icon. The label's own
    // pixmap changes later, and images can be compared with == where pixmaps cannot.
    const QImage plain = icon->pixmap()->toImage();
    auto moveTo = [](QWidget* w) {
        // xdotool moves the pointer in screen coordinates, so the widget's centre has to be mapped
        // first.
        const QPoint at = w->mapToGlobal(w->rect().center());
        return GuiTest::xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
    };
    ASSERT_TRUE(moveTo(icon));
    EXPECT_TRUE(TestEnv::waitFor([&] { return icon->pixmap()->toImage() == QPixmap(":/icons/UnfoldOver").toImage(); }));
    // The label is in the same panel as the icon, so this shows that the hover picture depends on
    // the icon itself.
    ASSERT_TRUE(moveTo(label));
    EXPECT_TRUE(TestEnv::waitFor([&] { return icon->pixmap()->toImage() == plain; }));
    // Confirms that the picture saved at the start was the normal one; otherwise the comparison
    // above would prove nothing.
    EXPECT_EQ(plain, QPixmap(":/icons/Unfold").toImage());
    delete dialog;
}

TEST(Panels, ActionButtonIsSizedLikeAPushButtonWithItsText)
{
    // Declared first and so destroyed last: the buttons on the stack leave their parent before it
    // goes, and it never tries to delete them. The actions likewise outlive the buttons that use
    // them.
    QWidget parent;
    QAction empty(QString(), nullptr);
    QAction named(QStringLiteral("BUTTON"), nullptr);
    QAction withIcon(QIcon(":src/resource/zentrel_16x16.png"), QStringLiteral("BUTTON"), nullptr);
    ActionButton a(&empty, &parent);
    ActionButton b(&named, &parent);
    ActionButton c(&withIcon, &parent);
    EXPECT_EQ(a.sizeHint(), b.sizeHint()) << "an empty button is sized for \"BUTTON\"";
    EXPECT_EQ(a.minimumSizeHint(), a.sizeHint());
    // Beyond the text, an icon adds its width and 4 pixels: with an icon size of 16 the button is
    // 20 pixels wider. The width counted is iconSize(), not that of the image file.
    EXPECT_EQ(c.sizeHint().width() - b.sizeHint().width(), 4 + c.iconSize().width());
}
