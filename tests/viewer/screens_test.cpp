// Placement on two screens (tests/viewer/xdummy-test): a 1920 × 1080 primary screen and a
// 1280 × 800 pad display right of it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>

#include "ViewerFixture.h"
#include "records/PdfConfiguration.h"
#include "viewer/CLectorn.h"
#include "viewer/CSecondWindow.h"

namespace {

using namespace ViewerTest;

TEST(LectornScreens, SigningWindowCoversThePadAndRenderWindowIsPlaced)
{
    if (qEnvironmentVariableIsSet("ZENTREL_NO_XORG"))
        GTEST_SKIP() << "Xorg is missing";
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    configure();
    const struct {
        double width, x, y;
        QRect render;
    } cases[] = {
        // 0.5 of 1920 → a 960-pixel view, 968 with the frame; height from the pad's 16:10.
        {0.5, -1, -1, QRect(960 - 480 - 8, 540 - 640 / 2, 968, 640)},
        {0, -1, -1, QRect(960 - 640 - 8, 540 - 840 / 2, 1288, 840)},
        {0.5, 0.25, 0.1, QRect(480, 108, 968, 640)},
        {0.5, 100, 50, QRect(100, 50, 968, 640)},
    };
    CLectorn& viewer = CLectorn::instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        PdfConfiguration request;
        request.pdfDocument = base64Pdf(1);
        request.viewerWindowWidth = c.width;
        request.viewerWindowX = c.x;
        request.viewerWindowY = c.y;
        QRect render;
        QRect signing;
        QRect signingOnScreen;
        onViewerThread([&] {
            ASSERT_TRUE(viewer.Open(&request, false));
            ASSERT_NE(viewer.signingWindow(), nullptr);
            QMetaObject::invokeMethod(
                viewer.renderWindow(),
                [&] {
                    render = viewer.renderWindow()->geometry();
                    signing = viewer.signingWindow()->geometry();
                    signingOnScreen = viewer.signingWindow()->screen()->geometry();
                },
                Qt::BlockingQueuedConnection);
            viewer.Close();
        });
        EXPECT_EQ(render, c.render);
        EXPECT_EQ(signing, QRect(1920, 0, 1280, 800));
        EXPECT_EQ(signingOnScreen, QRect(1920, 0, 1280, 800));
    }
}

}  // namespace
