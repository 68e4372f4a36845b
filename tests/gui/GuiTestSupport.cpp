/*
 * Lets GUI tests take checked screenshots, operate widgets and menus through real X pointer
 * events, and run a tray or a web server beside the test. A screenshot first settles the windows,
 * then grabs and saves the picture, and only then checks it, so the file exists even when the
 * check fails. The helper processes live as long as their objects, and waiting is done with time
 * limits, so a missing tray or server ends in a false result and not in a hang.
 */
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHostAddress>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTcpSocket>
#include <QTextDocument>
#include <QToolButton>
#include <QUuid>
#include <QWidget>
#include <QWindow>
#include <QtTest/QTest>

#include "TestEnv.h"
#include "base/Translator.h"

namespace GuiTest {

namespace {

QString artifactFolder()
{
    const QString dir = QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts/gui");
    QDir().mkpath(dir);
    return dir;
}

// A picture that is one colour throughout shows nothing: a window not yet drawn, or none.
void expectDrawn(const QImage& shot, const QString& name)
{
    // With four bytes per pixel, a scan line can be read as an array of QRgb. A null picture stays
    // null through the conversion and is caught next.
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) {
        ADD_FAILURE() << "screenshot " << name.toStdString() << " is empty";
        return;
    }
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // A single pixel that differs from the first one is enough to pass, so a drawn window
            // usually ends the search early.
            if (line[x] != first)
                return;
        }
    }
    ADD_FAILURE() << "screenshot " << name.toStdString() << " is all one colour (#" << std::hex << (first & 0xFFFFFF)
                  << ")";
}

void expectWholeTexts(QWidget& window)
{
    const QStringList cut = cutTexts(window);
    EXPECT_TRUE(cut.isEmpty()) << window.metaObject()->className() << " cuts: " << cut.join(" | ").toStdString();
}

}  // namespace

void settle(QWidget& window)
{
    // A hidden window would never be exposed, and waiting for it would cost five seconds and fail
    // the test.
    if (!window.isVisible())
        return;
    QWindow* handle = window.windowHandle();
    if (handle) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(handle, 5000)) << window.metaObject()->className();
    }
    // Paints what the window holds now, then lets the X server take the drawing.
    window.repaint();
    QCoreApplication::processEvents();
    TestEnv::processEventsFor(50);
}

void screenshot(const QString& name)
{
    QList<QWidget*> shown;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowType() != Qt::Desktop) {
            // Every window is settled before the one grab below, so none is caught half painted.
            // The list remembers which windows were in the picture for the text check.
            settle(*window);
            shown.append(window);
        }
    }
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    shot.save(artifactFolder() + "/" + name + ".png");
    expectDrawn(shot, name);
    for (QWidget* window : shown)
        expectWholeTexts(*window);
}

void screenshot(QWidget& window, const QString& name)
{
    settle(window);
    QScreen* screen = window.screen();
    QPixmap shot = screen ? screen->grabWindow(window.winId()) : QPixmap();
    // When the screen gives no picture, the widget is rendered by Qt instead, which shows its
    // content but not what the X server has.
    if (shot.isNull())
        shot = window.grab();
    shot.save(artifactFolder() + "/" + name + ".png");
    expectDrawn(shot.toImage(), name);
    expectWholeTexts(window);
}

QStringList cutTexts(QWidget& window)
{
    QStringList cut;
    const auto describe = [](const QWidget* w, const QString& text) {
        return (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName()) +
               ": " + text;
    };
    // Rich text is skipped because its source contains markup, which the font metrics would
    // measure as if it were shown.
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window) || label->text().isEmpty() || label->textFormat() == Qt::RichText ||
            Qt::mightBeRichText(label->text()))
            continue;
        const QRect room = label->contentsRect();
        const QFontMetrics metrics(label->font());
        bool fits = true;
        if (label->wordWrap()) {
            // One pixel of excess is tolerated: a text needing 33 px passes in a room of 32, one
            // needing 34 counts as cut.
            fits = label->heightForWidth(room.width()) <= room.height() + 1;
        } else {
            int widest = 0;
            // Without word wrap only explicit line breaks count, so the widest single line
            // decides.
            for (const QString& line : label->text().split('\n'))
                widest = qMax(widest, metrics.horizontalAdvance(line));
            fits = widest <= room.width();
        }
        if (!fits)
            cut.append(describe(label, label->text()) + QStringLiteral(" (%1 px wide)").arg(room.width()));
    }
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window) || button->text().isEmpty() || qobject_cast<QToolButton*>(button))
            continue;
        // The size hint includes the button's own margins, so a button narrower than it has no
        // full room for its text.
        if (button->sizeHint().width() > button->width())
            cut.append(describe(button, button->text()) +
                       QStringLiteral(" (%1 of %2 px)").arg(button->width()).arg(button->sizeHint().width()));
    }
    return cut;
}

bool xdotool(const QStringList& args)
{
    // Only exit code 0 within ten seconds counts as success.
    return TestEnv::run(QStringLiteral("xdotool"), args, nullptr, 10000) == 0;
}

// Takes screen coordinates. Moving and clicking go into one xdotool run, so the click cannot
// overtake the move.
bool clickAt(const QPoint& at, int button, int count, int delayMs)
{
    // "--sync" waits for the pointer to arrive, so it must not start where it is going.
    return xdotool({"mousemove", QString::number(at.x() + 3), QString::number(at.y() + 3), "mousemove", "--sync",
                    QString::number(at.x()), QString::number(at.y()), "click", "--repeat", QString::number(count),
                    "--delay", QString::number(delayMs), QString::number(button)});
}

bool click(QWidget* widget, int count, int delayMs)
{
    // A widget of 100 by 20 px is clicked at its own point 49,9, translated to the screen.
    return clickAt(widget->mapToGlobal(widget->rect().center()), 1, count, delayMs);
}

bool waitForListener(quint16 port, int timeoutMs)
{
    return TestEnv::waitFor(
        [port] {
            // Each try uses a new socket and waits up to 200 ms, so a refused attempt leaves
            // nothing behind for the next.
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(200);
        },
        timeoutMs);
}

QStringList menuEntries(QMenu* menu)
{
    QStringList entries;
    for (QAction* a : menu->actions()) {
        // A menu section is a separator that has a text, so separators are sorted out first: an
        // empty one gives "-", one named Tools gives "[Tools]".
        if (a->isSeparator())
            entries << (a->text().isEmpty() ? QStringLiteral("-") : "[" + a->text() + "]");
        else
            entries << a->text() + (a->isCheckable() ? (a->isChecked() ? " [x]" : " [ ]") : QString());
    }
    return entries;
}

TrayHost::TrayHost() : trayer(std::make_unique<QProcess>())
{
    trayer->start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                             "24", "--SetDockType", "true", "--transparent", "false"});
    trayer->waitForStarted(5000);
    // The result is not checked here; a test asks ready() before it relies on the tray.
    TestEnv::waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000);
}

TrayHost::~TrayHost()
{
    trayer->terminate();
    // A process that ignores the polite request for three seconds is killed. The last wait
    // collects it, so that the QProcess is not destroyed while still running.
    if (!trayer->waitForFinished(3000))
        trayer->kill();
    trayer->waitForFinished(3000);
}

bool TrayHost::ready() const
{
    return trayer->state() == QProcess::Running && QSystemTrayIcon::isSystemTrayAvailable();
}

bool openTrayMenu(QSystemTrayIcon* icon, QMenu* menu)
{
    return TestEnv::waitFor(
        [&] {
            // The icon's position is read anew for each try, since the tray may still move it.
            // Each click gets one second to bring up the menu.
            clickAt(icon->geometry().center(), 3);
            return TestEnv::waitFor([&] { return menu->isVisible(); }, 1000);
        },
        10000);
}

bool clickMenuEntry(QMenu* menu, QAction* entry)
{
    // The entry's rectangle is relative to the menu, so the menu has to be open and in place for
    // the translated point to hit it.
    return clickAt(menu->mapToGlobal(menu->actionGeometry(entry).center()));
}

WebServer::WebServer()
    : root(TestEnv::makeDir("www-" + QUuid::createUuid().toString(QUuid::Id128))),
      port(0),
      server(std::make_unique<QProcess>())
{
    // The server takes a port of the system's choice and names it: a port picked beforehand
    // may be taken by another test's server before this one binds it.
    server->setProcessChannelMode(QProcess::SeparateChannels);
    // Port 0 lets the system choose, and -u turns off Python's output buffering, so the line
    // naming the port arrives at once.
    server->start("python3", {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", root});
    server->waitForStarted(5000);
    port = TestEnv::announcedPort(*server, TestEnv::httpServerAnnouncement);
}

WebServer::~WebServer()
{
    server->terminate();
    if (!server->waitForFinished(3000))
        server->kill();
    server->waitForFinished(3000);
}

QString WebServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(path);
}

QString WebServer::requests()
{
    // Reading empties the pipe, so new lines are added to what earlier calls collected and the
    // result covers the server's whole life.
    log += QString::fromUtf8(server->readAllStandardError());
    return log;
}

bool WebServer::ready() const
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    // A port of 0 means that none was announced.
    return port != 0 && server->state() == QProcess::Running && probe.waitForConnected(200);
}

QString useIniFile(const QByteArray& text)
{
    // The unique name keeps INI files of different tests apart.
    const QString dir = TestEnv::makeDir("program-" + QUuid::createUuid().toString(QUuid::Id128));
    TestEnv::writeFile(dir + "/zentrel.ini", text);
    QDir::setCurrent(dir);
    // The program's own catalogue, as start-up sets it (before the first text is looked up).
    catalogPath = QStringLiteral(":/varnook.msg");
    return dir;
}

}  // namespace GuiTest
