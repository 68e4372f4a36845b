#pragma once

#include <QWidget>
#include <functional>

// An invisible stand-in in the local taskbar for the document viewer while that viewer runs on
// the other side of a remote session: restoring it leaves it minimized, and hiding it asks the
// other side to bring its viewer to the front.
class FakeLectornWindow : public QWidget {
    Q_OBJECT
public:
    explicit FakeLectornWindow(QWidget* parent = nullptr);

    // What hiding the window asks for: the other side's viewer to the front. Registered by the
    // program's start-up; unregistered, hiding only logs.
    static void setBringViewerToFront(std::function<void()> bring);

protected:
    bool event(QEvent* event) override;

private:
    bool bringPending = false;
};
