#include "GuiTestSupport.h"

#include <QAction>
#include <QDir>
#include <QGuiApplication>
#include <QHostAddress>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTcpSocket>
#include <QUuid>
#include <QWidget>

#include "TestEnv.h"
#include "base/Translator.h"

namespace GuiTest {

void screenshot(const QString& name)
{
    const QString dir = QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts/gui");
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/" + name + ".png");
}

bool xdotool(const QStringList& args)
{
    return TestEnv::run(QStringLiteral("xdotool"), args, nullptr, 10000) == 0;
}

bool click(QWidget* widget, int count, int delayMs)
{
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    return xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "--repeat",
                    QString::number(count), "--delay", QString::number(delayMs), "1"});
}

QStringList menuEntries(QMenu* menu)
{
    QStringList entries;
    for (QAction* a : menu->actions()) {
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
    TestEnv::waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000);
}

TrayHost::~TrayHost()
{
    trayer->terminate();
    if (!trayer->waitForFinished(3000))
        trayer->kill();
    trayer->waitForFinished(3000);
}

bool TrayHost::ready() const
{
    return trayer->state() == QProcess::Running && QSystemTrayIcon::isSystemTrayAvailable();
}

bool clickMenuEntry(QMenu* menu, QAction* entry)
{
    const QPoint at = menu->mapToGlobal(menu->actionGeometry(entry).center());
    return xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

WebServer::WebServer()
    : root(TestEnv::makeDir("www-" + QUuid::createUuid().toString(QUuid::Id128))),
      port(TestEnv::freePort()),
      server(std::make_unique<QProcess>())
{
    server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server->start("python3", {"-m", "http.server", QString::number(port), "--bind", "127.0.0.1", "--directory", root});
    server->waitForStarted(5000);
    TestEnv::waitFor([this] { return ready(); }, 10000);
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

bool WebServer::ready() const
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return server->state() == QProcess::Running && probe.waitForConnected(200);
}

QString useIniFile(const QByteArray& text)
{
    const QString dir = TestEnv::makeDir("program-" + QUuid::createUuid().toString(QUuid::Id128));
    TestEnv::writeFile(dir + "/zentrel.ini", text);
    QDir::setCurrent(dir);
    // The program's own catalogue, as start-up sets it (before the first text is looked up).
    catalogPath = QStringLiteral(":/varnook.msg");
    return dir;
}

}  // namespace GuiTest
