#pragma once

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

class QMenu;
class QWidget;

// Helpers of the GUI tests, which run on an X server of their own (tests/support/xvfb-test).
namespace GuiTest {

// Saves a picture of the whole display as build/test-artifacts/gui/<name>.png.
void screenshot(const QString& name);

// Runs xdotool with args to completion; true when it succeeded.
bool xdotool(const QStringList& args);

// Moves the pointer to the middle of widget and clicks the left button (count times, delayMs
// apart).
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

// Makes a fresh folder the current one and writes a zentrel.ini with text into it, so that
// the program's INI search finds it first.
QString useIniFile(const QByteArray& text);

}  // namespace GuiTest
