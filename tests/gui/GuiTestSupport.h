#pragma once

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <ostream>

// Readable QString and QStringList in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '{';
    for (const QString& text : list) {
        PrintTo(text, out);
        *out << ", ";
    }
    *out << '}';
}

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// Helpers of the GUI tests, which run on an X server of their own (tests/support/xvfb-test).
namespace GuiTest {

// Saves a picture of the whole display as build/test-artifacts/gui/<name>.png, once every
// shown window is on the screen and has painted its present state. Fails the test when the
// picture is all one colour (nothing drawn) or a shown window cuts one of its texts.
void screenshot(const QString& name);
// The same for one window: what the X server shows of it.
void screenshot(QWidget& window, const QString& name);

// Waits until window is exposed on the X server and has painted what it holds now.
void settle(QWidget& window);

// The texts of window's visible labels and buttons that do not fit their widget (cut or
// elided), each as "objectName: text".
QStringList cutTexts(QWidget& window);

// Runs xdotool with args to completion; true when it succeeded.
bool xdotool(const QStringList& args);

// Moves the pointer to a point of the screen and clicks a button there (1 left, 3 right),
// count times, delayMs apart.
bool clickAt(const QPoint& at, int button = 1, int count = 1, int delayMs = 0);

// Clicks the left button in the middle of widget.
bool click(QWidget* widget, int count = 1, int delayMs = 0);

// The entries of a menu as text: a separator "-", a section "[text]", a checkable entry its
// text and " [x]" or " [ ]".
QStringList menuEntries(QMenu* menu);

// A system tray (trayer docked at the top edge) for the lifetime of the object.
class TrayHost {
public:
    TrayHost();
    ~TrayHost();
    // True once Qt sees the tray.
    bool ready() const;

private:
    std::unique_ptr<QProcess> trayer;
};

// True once something accepts connections on 127.0.0.1:port (within timeoutMs).
bool waitForListener(quint16 port, int timeoutMs = 10000);

// Right-clicks the tray icon until its menu shows (an icon may still be settling into the
// tray); true when it does within 10 s.
bool openTrayMenu(QSystemTrayIcon* icon, QMenu* menu);

// Clicks the left button in the middle of an entry of an open menu.
bool clickMenuEntry(QMenu* menu, QAction* entry);

// An HTTP server on 127.0.0.1 (python3 -m http.server) serving the files of folder().
class WebServer {
public:
    WebServer();
    ~WebServer();
    QString folder() const { return root; }
    // http://127.0.0.1:<port>/<path>
    QString url(const QString& path) const;
    bool ready() const;
    // The server's request log so far (one line per request, "GET /path").
    QString requests();

private:
    QString root;
    quint16 port;
    std::unique_ptr<QProcess> server;
    QString log;
};

// Makes a fresh folder the current one and writes a zentrel.ini with text into it, so that
// the program's INI search finds it first; the program's message catalogue is used.
QString useIniFile(const QByteArray& text);

}  // namespace GuiTest
