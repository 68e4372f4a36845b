// Two screens (tests/viewer/xdummy-test): a 1920 × 1080 primary screen and a 1280 × 800 pad
// display right of it. The windows' places, and taps of the real X pointer (xdotool) on fields
// of a python3-made PDF rendered by poppler, checked against a python3 oracle of where the
// sign request puts the field.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "TestEnv.h"
#include "ViewerFixture.h"
#include "platform/desktop/MessageEvent.h"
#include "records/CaptureNames.h"
#include "records/PdfConfiguration.h"
#include "signpad/PenMouseSimulator.h"
#include "viewer/CHoverButton.h"
#include "viewer/CImageDoc.h"
#include "viewer/CLectorn.h"
#include "viewer/CSecondWindow.h"
#include "viewer/CUnlockDlg.h"
#include "viewer/LectornEvent.h"

namespace {

using namespace ViewerTest;

using EventPtr = std::unique_ptr<Lectorn::Event, void (*)(Lectorn::Event*)>;

// Runs work on the GUI thread and waits for it (from the viewer thread).
void onGui(const std::function<void()>& work)
{
    QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection);
}

// The next event other than a page change; the viewer is cancelled when none comes in time, so
// a missing event fails the test instead of hanging it.
EventPtr nextEvent(CLectorn& viewer)
{
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> guard(lock);
        if (!changed.wait_for(guard, std::chrono::seconds(20), [&] { return done; }))
            viewer.Cancel();
    });
    Lectorn::Event* event = viewer.WaitEvent();
    while (event->type == Lectorn::ET_PAGE_CHANGED) {
        event->Destroy();
        event = viewer.WaitEvent();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    changed.notify_all();
    watchdog.join();
    return EventPtr(event, [](Lectorn::Event* e) { e->Destroy(); });
}

// Whether condition, read on the GUI thread, holds within five seconds: the windows follow a
// change once its events have run, which a loaded machine may bring late.
bool guiEventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 100; ++i) {
        bool met = false;
        onGui([&] { met = condition(); });
        if (met)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits until both windows are on the screen.
void waitForWindows(CLectorn& viewer)
{
    for (int i = 0; i < 100; ++i) {
        bool exposed = false;
        onGui([&] {
            exposed = viewer.signingWindow()->windowHandle() && viewer.signingWindow()->windowHandle()->isExposed() &&
                      viewer.renderWindow()->windowHandle() && viewer.renderWindow()->windowHandle()->isExposed();
        });
        if (exposed)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Let the first paints and the window manager's moves settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

QJsonObject factsOf(const CSecondView* view)
{
    const QPoint origin = view->viewport()->mapToGlobal(QPoint(0, 0));
    return QJsonObject{{"client", QJsonArray{view->viewport()->width(), view->viewport()->height()}},
                       {"origin", QJsonArray{origin.x(), origin.y()}},
                       {"scroll", QJsonArray{view->scrollPosition().x(), view->scrollPosition().y()}},
                       {"zoom", view->zoomFactor()}};
}

// What the oracle expects of a tap on entry, for the views as they are now (GUI thread).
QJsonObject oracleInput(CLectorn& viewer, const SignatureEntry& entry, double ztsLimit)
{
    CImageDoc* doc = viewer.document();
    QJsonArray pages;
    for (int page = 1; page <= doc->pageCount(); ++page)
        pages.append(QJsonArray{doc->GetPageSize(page).width(), doc->GetPageSize(page).height()});
    const Rectangle& r = entry.rectangle;
    return QJsonObject{
        {"pages", pages},
        {"page", entry.page},
        {"field", QJsonObject{{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}}},
        {"currentPage", doc->currentPage()},
        {"ztsLimit", ztsLimit},
        {"views", QJsonArray{factsOf(viewer.signingWindow()->view()), factsOf(viewer.renderWindow()->view())}}};
}

QJsonObject runOracle(const QJsonObject& input)
{
    QProcess oracle;
    oracle.start(QStringLiteral("python3"), {sourceDir() + "/tests/viewer/field_oracle.py"});
    oracle.write(QJsonDocument(input).toJson());
    oracle.closeWriteChannel();
    oracle.waitForFinished(30000);
    const QByteArray out = oracle.readAllStandardOutput();
    EXPECT_EQ(oracle.exitCode(), 0) << oracle.readAllStandardError().constData();
    return QJsonDocument::fromJson(out).object();
}

void expectRect(const Lectorn::EventRect& got, const QJsonValue& expected, const char* which)
{
    const QJsonArray e = expected.toArray();
    ASSERT_EQ(e.size(), 4) << which;
    EXPECT_NEAR(got.x, e[0].toDouble(), 0.01) << which;
    EXPECT_NEAR(got.y, e[1].toDouble(), 0.01) << which;
    EXPECT_NEAR(got.width, e[2].toDouble(), 0.01) << which;
    EXPECT_NEAR(got.height, e[3].toDouble(), 0.01) << which;
}

// The event's rectangles in both views are those the oracle gives for the input.
void expectOracle(const Lectorn::Event& event, const QJsonObject& input)
{
    const QJsonObject expected = runOracle(input);
    expectRect(event.signingRect, expected.value("signing"), "signing");
    expectRect(event.renderRect, expected.value("render"), "render");
}

// Taps the screen points one after the other with the X pointer, pauseMs apart.
void tap(const std::vector<QPoint>& points, int pauseMs = 0)
{
    QStringList arguments;
    for (const QPoint& p : points) {
        if (!arguments.isEmpty())
            arguments << "sleep" << QString::number(pauseMs / 1000.0);
        arguments << "mousemove" << QString::number(p.x()) << QString::number(p.y()) << "click"
                  << "1";
    }
    EXPECT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
}

// The middle of an entry's field on the screen, in the signing view as it is now.
QPoint fieldCentre(CLectorn& viewer, const SignatureEntry& entry)
{
    QPoint at;
    onGui([&] {
        const CSecondView* view = viewer.signingWindow()->view();
        const QRectF r = view->FieldToClient(entry.rectangle, view->scrollPosition(), entry.page);
        at = view->viewport()->mapToGlobal(r.center().toPoint());
    });
    return at;
}

SignatureEntry fieldAt(const std::string& id, int page, Rectangle r)
{
    SignatureEntry entry = field(id, page, 2);
    entry.rectangle = r;
    return entry;
}

// A three-page PDF with the given fields, to be rendered by the real tools.
PdfConfiguration threePages(std::vector<SignatureEntry> fields)
{
    configure();
    PdfConfiguration request;
    request.pdfDocument = base64Pdf(3);
    request.signatures = std::move(fields);
    return request;
}

void saveShot(CLectorn& viewer, const QString& name)
{
    onGui([&] {
        viewer.signingWindow()->view()->waitForDrawingsAhead();
        viewer.signingWindow()->view()->viewport()->repaint();
        const QString dir = QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts/viewer");
        QDir().mkpath(dir);
        viewer.signingWindow()->grab().save(dir + "/" + name + ".png");
    });
}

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

// Constrained mode: of two waiting fields on the first page only the first can be chosen. Its
// sign request carries the rectangles the oracle gives for both views.
TEST(LectornScreens, TapOnTheFirstWaitingFieldMatchesTheOracle)
{
    if (qEnvironmentVariableIsSet("ZENTREL_NO_XORG"))
        GTEST_SKIP() << "Xorg is missing";
    CLectorn& viewer = CLectorn::instance();
    PdfConfiguration request =
        threePages({fieldAt("first", 1, {0.2, 0.15, 0.4, 0.08}), fieldAt("second", 1, {0.2, 0.3, 0.4, 0.08})});
    request.zts_animation_duration = 0;
    onViewerThread([&] {
        ASSERT_TRUE(viewer.Open(&request, false));
        waitForWindows(viewer);
        const std::vector<SignatureEntry> entries = viewer.document()->entries();
        QJsonObject input;
        onGui([&] { input = oracleInput(viewer, entries[0], request.zts_min_zoom); });
        tap({fieldCentre(viewer, entries[1]), fieldCentre(viewer, entries[0])}, 100);
        EventPtr event = nextEvent(viewer);
        ASSERT_EQ(event->type, Lectorn::ET_SIGN_REQUEST);
        EXPECT_EQ(event->entry->id, "first") << "the second field is not the first waiting one";
        EXPECT_EQ(event->signingWindow, viewer.signingWindow());
        EXPECT_EQ(event->renderWindow, viewer.renderWindow());
        expectOracle(*event, input);
        saveShot(viewer, "screens-sign-request");
        viewer.Close();
    });
}

// Free mode: a field at the top of the next page while the first page is current. The views go
// to that page and pause 300 ms before the field is magnified; a tap that comes during the pause
// raises nothing.
TEST(LectornScreens, FieldOnTheNextPageWaitsForThePageSwitch)
{
    if (qEnvironmentVariableIsSet("ZENTREL_NO_XORG"))
        GTEST_SKIP() << "Xorg is missing";
    CLectorn& viewer = CLectorn::instance();
    PdfConfiguration request =
        threePages({fieldAt("one", 1, {0.2, 0.85, 0.4, 0.05}), fieldAt("two", 2, {0.2, 0.05, 0.4, 0.05})});
    request.insertOption(OptionCode::LQ_FREEMODE);
    onViewerThread([&] {
        ASSERT_TRUE(viewer.Open(&request, false));
        waitForWindows(viewer);
        const std::vector<SignatureEntry> entries = viewer.document()->entries();
        QJsonObject input;
        onGui([&] {
            // Page 2 begins at 60 % of the signing view's height: page 1 stays the current page.
            CSecondView* view = viewer.signingWindow()->view();
            const QSize scaled = view->scaledDocumentSize();
            const double pageTwo = viewer.document()->GetPageTop(2) * view->displayedScale();
            view->ScrollToRelative(0.0, (pageTwo - 0.6 * view->viewport()->height()) / scaled.height(), true);
            view->viewport()->repaint();
            viewer.renderWindow()->view()->viewport()->repaint();
            input = oracleInput(viewer, entries[1], request.zts_min_zoom);
        });
        ASSERT_EQ(input.value("currentPage").toInt(), 1);
        QElapsedTimer clock;
        clock.start();
        tap({fieldCentre(viewer, entries[1]), fieldCentre(viewer, entries[0])}, 100);
        EventPtr event = nextEvent(viewer);
        ASSERT_EQ(event->type, Lectorn::ET_SIGN_REQUEST);
        EXPECT_GE(clock.elapsed(), 300) << "the views pause after the page switch";
        EXPECT_EQ(event->entry->id, "two");
        EXPECT_EQ(viewer.document()->currentPage(), 2);
        expectOracle(*event, input);
        // The tap during the pause found the views locked: nothing more is queued.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int more = 0;
        while (Lectorn::Event* e = CLectornApp::instance().PopEvent()) {
            more += e->type == Lectorn::ET_SIGN_REQUEST;
            e->Destroy();
        }
        EXPECT_EQ(more, 0);
        saveShot(viewer, "screens-next-page-sign-request");
        viewer.Close();
    });
}

namespace {

// Frees what the viewer queued; the number of sign requests among it.
int takeQueued()
{
    int signRequests = 0;
    while (Lectorn::Event* event = CLectornApp::instance().PopEvent()) {
        signRequests += event->type == Lectorn::ET_SIGN_REQUEST;
        event->Destroy();
    }
    return signRequests;
}

// Both windows' pictures under test-artifacts/viewer, once their views have drawn what they show.
void saveWindows(CLectorn& viewer, const QString& name)
{
    onGui([&] {
        for (CSecondWindow* window : {viewer.renderWindow(), viewer.signingWindow()}) {
            if (window) {
                window->view()->waitForDrawingsAhead();
                window->view()->viewport()->repaint();
            }
        }
        const QString dir = QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts/viewer");
        QDir().mkpath(dir);
        viewer.renderWindow()->grab().save(dir + "/" + name + "-render.png");
        if (viewer.signingWindow())
            viewer.signingWindow()->grab().save(dir + "/" + name + "-signing.png");
    });
}

// What a window's controls show, read by their object names (GUI thread).
struct Shown {
    QString pageCounter, documentCounter, label;
    bool previousPage, nextPage, previousDocument, nextDocument, sign, labelBox;
    int confirmPicture, nextDocumentPicture;
};
Shown shownIn(CSecondWindow* window)
{
    auto visible = [&](const char* name) { return window->findChild<QWidget*>(name)->isVisible(); };
    auto text = [&](const char* name) { return window->findChild<QLineEdit*>(name)->text(); };
    return Shown{text("pageCounter"),
                 text("documentCounter"),
                 text("fieldLabel"),
                 visible("previousPageButton"),
                 visible("nextPageButton"),
                 visible("previousDocumentButton"),
                 visible("nextDocumentButton"),
                 visible("signButton"),
                 visible("fieldLabel"),
                 window->findChild<CHoverButton*>("confirmButton")->bitmapNumber(),
                 window->findChild<CHoverButton*>("nextDocumentButton")->bitmapNumber()};
}

// The screen point in the middle of a window's control.
QPoint controlCentre(CSecondWindow* window, const char* name)
{
    QPoint at;
    onGui([&] {
        const QWidget* control = window->findChild<QWidget*>(name);
        at = control->mapToGlobal(control->rect().center());
    });
    return at;
}

Shown shown(CSecondWindow* window)
{
    Shown s{};
    onGui([&] { s = shownIn(window); });
    return s;
}

}  // namespace

// Three pages with their page buttons and counters enabled in both windows (the render window's
// by the INI "buttons"): "<" hides on page 1, ">" on page 3; the X pointer pages the views.
TEST(LectornWindows, CountersAndPageButtonsFollowThePage)
{
    if (qEnvironmentVariableIsSet("ZENTREL_NO_XORG"))
        GTEST_SKIP() << "Xorg is missing";
    configure(QString(), QString(),
              {{"buttons",
                "LQ_BTN_PREVIEW_PREVPAGE, LQ_BTN_PREVIEW_NEXTPAGE,LQ_BTN_PREVIEW_NUMPAGE,"
                "LQ_BTN_PREVIEW_SIGN,LQ_BTN_PREVIEW_CONFIRM,LQ_BTN_PREVIEW_SHOWSIGNATURE"}});
    CLectorn& viewer = CLectorn::instance();
    PdfConfiguration request;
    request.pdfDocument = base64Pdf(3);
    request.signatures = {fieldAt("Buyer <b>", 1, {0.2, 0.7, 0.4, 0.1})};
    for (int code : {OptionCode::LQ_BTN_DISPLAY_PREVPAGE, OptionCode::LQ_BTN_DISPLAY_NEXTPAGE,
                     OptionCode::LQ_BTN_DISPLAY_NUMPAGE, OptionCode::LQ_BTN_DISPLAY_MARK})
        request.insertOption(code);
    onViewerThread([&] {
        ASSERT_TRUE(viewer.Open(&request, false));
        waitForWindows(viewer);
        CSecondWindow* render = viewer.renderWindow();
        CSecondWindow* signing = viewer.signingWindow();
        for (CSecondWindow* window : {render, signing}) {
            const Shown s = shown(window);
            EXPECT_EQ(s.pageCounter, "1/3");
            EXPECT_FALSE(s.previousPage);
            EXPECT_TRUE(s.nextPage);
            EXPECT_EQ(s.documentCounter, "1/1");
            EXPECT_FALSE(s.previousDocument);
            EXPECT_FALSE(s.nextDocument);
            EXPECT_EQ(s.label, "Buyer <b>") << "the id as plain text";
        }
        bool zoomShown = true;
        bool renderSign = false;
        bool signingSign = true;
        onGui([&] {
            zoomShown = render->findChild<QWidget*>("zoomInButton")->isVisible();
            renderSign = render->findChild<QWidget*>("signButton")->isVisible();
            signingSign = signing->findChild<QWidget*>("signButton")->isVisible();
        });
        EXPECT_FALSE(zoomShown) << "a button neither the request nor the INI file names is hidden";
        EXPECT_TRUE(renderSign);
        EXPECT_FALSE(signingSign);
        saveWindows(viewer, "windows-page-1");

        tap({controlCentre(render, "nextPageButton")});
        tap({controlCentre(signing, "nextPageButton")}, 0);
        EXPECT_TRUE(guiEventually([&] {
            return viewer.document()->currentPage() == 3 && shownIn(render).pageCounter == "3/3" &&
                   shownIn(signing).pageCounter == "3/3";
        }));
        for (CSecondWindow* window : {render, signing}) {
            const Shown s = shown(window);
            EXPECT_EQ(s.pageCounter, "3/3");
            EXPECT_TRUE(s.previousPage);
            EXPECT_FALSE(s.nextPage);
        }
        saveWindows(viewer, "windows-page-3");

        // A pen tap on the pad (the pen simulation's click message) runs Mark once.
        QString markText;
        onGui([&] {
            QWidget* mark = signing->findChild<QWidget*>("markButton");
            Platform::Desktop::MessageEvent click(TORVEX::SignPad::PenMouseSimulator::WM_PENMOUSE_CLICK, 0, 0);
            QCoreApplication::sendEvent(mark, &click);
            markText = static_cast<QAbstractButton*>(mark)->text();
        });
        EXPECT_EQ(markText, "Stop");
        EXPECT_TRUE(signing->view()->isMarkMode());
        viewer.Close();
    });
}

// Confirm (and closing a window) ends the session: cancelled while a field waits, else done;
// with every field signed the label reads "All signed.", Sign is gone and Confirm shows 349.
TEST(LectornWindows, ConfirmAndCloseEndTheSession)
{
    if (qEnvironmentVariableIsSet("ZENTREL_NO_XORG"))
        GTEST_SKIP() << "Xorg is missing";
    configure();
    CLectorn& viewer = CLectorn::instance();
    const struct {
        const char* name;
        std::vector<SignatureEntry> fields;
        bool byClosing;
        Lectorn::EventType expected;
        QString label;
        int confirmPicture;
    } cases[] = {
        {"a field waits", {fieldAt("one", 1, {0.2, 0.7, 0.4, 0.1})}, false, Lectorn::ET_CANCELLED, "one", 353},
        {"closed while a field waits",
         {fieldAt("one", 1, {0.2, 0.7, 0.4, 0.1})},
         true,
         Lectorn::ET_CANCELLED,
         "one",
         353},
        {"all signed", {field("done", 1, 1)}, false, Lectorn::ET_DONE, "All signed.", 349},
        {"no fields", {}, false, Lectorn::ET_DONE, "", 353},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfConfiguration request;
        request.pdfDocument = base64Pdf(1);
        request.signatures = c.fields;
        onViewerThread([&] {
            ASSERT_TRUE(viewer.Open(&request, false));
            waitForWindows(viewer);
            CSecondWindow* render = viewer.renderWindow();
            const Shown s = shown(render);
            EXPECT_EQ(s.label, c.label);
            EXPECT_EQ(s.confirmPicture, c.confirmPicture);
            if (c.label == "All signed.") {
                EXPECT_FALSE(s.sign);
                EXPECT_TRUE(s.labelBox);
                saveWindows(viewer, "windows-all-signed");
            }
            if (c.byClosing)
                onGui([&] { render->close(); });
            else
                tap({controlCentre(render, "confirmButton")});
            EventPtr event = nextEvent(viewer);
            EXPECT_EQ(event->type, c.expected);
            viewer.Close();
        });
    }
}

// Three documents with their buttons enabled: ">>" goes on and wraps from the last document
// (which shows picture 355), "<<" does nothing on the first; Sign goes to the document of the
// first waiting field and asks for it.
TEST(LectornWindows, DocumentButtonsWrapAndSignFindsTheField)
{
    if (qEnvironmentVariableIsSet("ZENTREL_NO_XORG"))
        GTEST_SKIP() << "Xorg is missing";
    configure(QString(), QString(),
              {{"buttons", "LQ_BTN_PREVIEW_PREVDOC,LQ_BTN_PREVIEW_NEXTDOC,LQ_BTN_PREVIEW_NUMDOC,LQ_BTN_PREVIEW_SIGN"}});
    CLectorn& viewer = CLectorn::instance();
    PdfConfiguration request;
    for (int i = 0; i < 3; ++i) {
        DocumentEntry document;
        document.pdfDocument = base64Pdf(1);
        if (i == 1)
            document.signatures = {fieldAt("in the second", 1, {0.2, 0.7, 0.4, 0.1})};
        request.documents.push_back(document);
    }
    onViewerThread([&] {
        ASSERT_TRUE(viewer.Open(&request, false));
        waitForWindows(viewer);
        CSecondWindow* render = viewer.renderWindow();
        const struct {
            int control;
            QString counter;
            int nextPicture;
        } steps[] = {
            {0, "1/3", 341},
            {CSecondWindow::PreviousDocumentButton, "1/3", 341},
            {CSecondWindow::NextDocumentButton, "2/3", 341},
            {CSecondWindow::NextDocumentButton, "3/3", 355},
            {CSecondWindow::NextDocumentButton, "1/3", 341},
        };
        for (const auto& step : steps) {
            Shown s{};
            onGui([&] {
                if (step.control)
                    render->command(step.control);
            });
            // The other document is loaded off the GUI thread; the windows show it after.
            EXPECT_TRUE(TestEnv::waitFor(
                [&] {
                    bool switching = true;
                    onGui([&] { switching = render->isSwitching(); });
                    return !switching;
                },
                30000));
            onGui([&] { s = shownIn(render); });
            EXPECT_EQ(s.documentCounter, step.counter);
            EXPECT_EQ(s.nextDocumentPicture, step.nextPicture);
            EXPECT_TRUE(s.nextDocument);
            EXPECT_TRUE(s.previousDocument);
        }
        tap({controlCentre(render, "signButton")});
        EventPtr event = nextEvent(viewer);
        ASSERT_EQ(event->type, Lectorn::ET_SIGN_REQUEST);
        EXPECT_EQ(event->entry->id, "in the second");
        EXPECT_EQ(viewer.document()->currentDocument(), 1);
        EXPECT_EQ(shown(render).documentCounter, "2/3");
        saveWindows(viewer, "windows-documents-sign");
        viewer.Close();
    });
}

// Sign with the request's "position only" option: both views bring the first waiting field (on
// the next page, wide enough that 90 % of a view's width bounds its zoom to sign below the
// limit) to where their zoom to sign would, by the oracle; nothing is magnified, locked or
// raised.
TEST(LectornWindows, SignButtonShowsTheFieldWhereZoomToSignWould)
{
    if (qEnvironmentVariableIsSet("ZENTREL_NO_XORG"))
        GTEST_SKIP() << "Xorg is missing";
    CLectorn& viewer = CLectorn::instance();
    PdfConfiguration request = threePages({fieldAt("wide", 2, {0.1, 0.45, 0.8, 0.1})});
    request.insertOption(OptionCode::SIGN_BUTTON_POSITION_ONLY);
    request.zts_animation_duration = 0;
    onViewerThread([&] {
        ASSERT_TRUE(viewer.Open(&request, false));
        waitForWindows(viewer);
        takeQueued();
        const std::vector<SignatureEntry> entries = viewer.document()->entries();
        QJsonObject input;
        QJsonArray scrolls;
        bool magnified = true;
        bool locked = true;
        onGui([&] {
            input = oracleInput(viewer, entries[0], request.zts_min_zoom);
            viewer.renderWindow()->command(CSecondWindow::SignButton);
            for (CSecondWindow* window : {viewer.signingWindow(), viewer.renderWindow()}) {
                const CSecondView* view = window->view();
                scrolls.append(QJsonArray{view->scrollPosition().x(), view->scrollPosition().y()});
                magnified = magnified && view->isMagnified();
                locked = locked && view->isLocked();
            }
        });
        EXPECT_EQ(viewer.document()->currentPage(), 2);
        // [[x, y] of the signing view, [x, y] of the render view]
        auto text = [](const QJsonArray& a) { return QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString(); };
        EXPECT_EQ(text(scrolls), text(runOracle(input).value("scrolls").toArray()));
        EXPECT_FALSE(magnified);
        EXPECT_FALSE(locked);
        EXPECT_EQ(takeQueued(), 0) << "no sign request";
        saveWindows(viewer, "windows-show-field");
        viewer.Close();
    });
}

// The render window's view keeps the pad's aspect ratio (1280 × 800) from its width, and
// otherwise fills the window between its bars.
TEST(LectornWindows, RenderViewHeightFollowsThePad)
{
    if (qEnvironmentVariableIsSet("ZENTREL_NO_XORG"))
        GTEST_SKIP() << "Xorg is missing";
    configure();
    CLectorn& viewer = CLectorn::instance();
    PdfConfiguration request;
    request.pdfDocument = base64Pdf(2);
    onViewerThread([&] {
        ASSERT_TRUE(viewer.Open(&request, false));
        waitForWindows(viewer);
        CSecondWindow* render = viewer.renderWindow();
        const int bars = CSecondWindow::barHeight + 32;  // the bar below the view and the one above it
        const struct {
            QSize window;
            int viewHeight;
        } cases[] = {
            {QSize(800, 1000), 800 * 800 / 1280 - bars},  // tall: the pad's shape decides
            {QSize(1600, 500), 500 - bars},               // flat: the window decides
            {QSize(500, 300), 400 - bars},                // never below 700 × 400
        };
        for (const auto& c : cases) {
            int height = 0;
            int width = 0;
            onGui([&] {
                render->resize(c.window);
                QCoreApplication::processEvents();
            });
            guiEventually([&] {
                height = render->view()->height();
                width = render->view()->width();
                return height == c.viewHeight;
            });
            EXPECT_EQ(height, c.viewHeight) << c.window.width() << "x" << c.window.height();
            EXPECT_EQ(width, std::max(c.window.width(), CSecondWindow::minimumWidth));
        }
        viewer.Close();
    });
}

// A one-second lock timeout: the signing window gives way to the lock dialog; "Unlock tablet",
// clicked with the X pointer, brings it back.
TEST(LectornWindows, LockDialogAndUnlock)
{
    if (qEnvironmentVariableIsSet("ZENTREL_NO_XORG"))
        GTEST_SKIP() << "Xorg is missing";
    configure(QString(), QString(), {{"tablet_lock_timeout", "1"}});
    CLectorn& viewer = CLectorn::instance();
    PdfConfiguration request;
    request.pdfDocument = base64Pdf(1);
    request.signatures = {fieldAt("one", 1, {0.2, 0.7, 0.4, 0.1})};
    std::atomic<bool> unlockedAgain{false};
    QString caption;
    QString explanation;
    onViewerThread([&] {
        ASSERT_TRUE(viewer.Open(&request, false));
        CSecondWindow* signing = viewer.signingWindow();
        std::thread user([&] {
            CUnlockDlg* dialog = nullptr;
            const bool locked = guiEventually([&] {
                dialog = viewer.unlockDialog();
                return dialog->isVisible() && !signing->isVisible();
            });
            EXPECT_TRUE(locked);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            QPoint button;
            onGui([&] {
                caption = dialog->windowTitle();
                explanation = dialog->explanation()->text();
                button = dialog->unlockButton()->mapToGlobal(dialog->unlockButton()->rect().center());
                const QString dir = QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts/viewer");
                QDir().mkpath(dir);
                dialog->grab().save(dir + "/lock-dialog.png");
            });
            tap({button});
            unlockedAgain = guiEventually([&] { return signing->isVisible() && !dialog->isVisible(); });
            viewer.Cancel();
        });
        EventPtr event = nextEvent(viewer);
        EXPECT_EQ(event->type, Lectorn::ET_CANCELLED);
        user.join();
        viewer.Close();
    });
    EXPECT_TRUE(unlockedAgain);
    EXPECT_EQ(caption, QString::fromUtf8("TORVEX Quorvane\u00AEZENTREL - Signing tablet is locked"));
    EXPECT_EQ(explanation, "The tablet has been locked due to user inactivity. Please click the button to unlock.");
}
