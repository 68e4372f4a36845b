#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <atomic>
#include <memory>

class BackgroundWidget;
class GlobalEventFilter;

// The two pad windows of a capture: the render window on the PC's primary screen and the
// signing window on the screen of the signing rectangle (the pen display, or a second screen
// for the mouse). On one screen, or when the signing rectangle lies on the primary screen,
// both are the same window. Decides where they appear, places and closes them, and turns pen
// clicks on them into button clicks. GUI thread only.
class SignPadBackground : public QObject {
    Q_OBJECT
public:
    enum Window { RenderWindow = 0, SigningWindow = 1 };

    explicit SignPadBackground(QObject* parent);
    ~SignPadBackground() override;

    // Makes (or reuses) the windows for a capture; wantsSignWindow: the device signs on a
    // screen of its own (DTU or mouse); docView: the document-view forms.
    void createSignWidget(QRect renderRect, QRect signRect, bool wantsSignWindow, bool docView);
    void centerForms();
    // Places the windows so that the signing frames' corners lie on the two points.
    void placeForms(int renderX, int renderY, int signX, int signY);
    // Closes the windows the program opened; a capture is not cancelled by it.
    void close();
    // Closed windows let go of their system windows and what those drew (a window the size of a
    // request's picture draws into a buffer that size); the next showing makes them anew.
    void release();
    void setButtonVisible(int action, int window, bool visible);
    void setLabelText(const QString& text);
    void rotate();
    void updateAll();
    // A pen click on target (a window under the pen) at a screen point; true when it clicked
    // a button of a pad window.
    bool handlePenClick(QObject* target, int x, int y);

    // The windows; none before the first capture. The signing window may be the render window.
    BackgroundWidget* renderWindow() const;
    BackgroundWidget* signingWindow() const;
    bool isOpen() const { return open; }
    bool isClosing() const { return closing.load() != 0; }
    int signScreen() const { return signScreen_; }

public slots:
    void screenCountChanged(int newScreenCount);

private:
    QPointer<BackgroundWidget> renderWindow_;
    QPointer<BackgroundWidget> signingWindow_;
    std::atomic<int> closing{0};
    bool open = false;
    bool wantsSignWindow = false;
    bool docView = false;
    int signScreen_ = -1;
    int screenCount = 0;
    std::unique_ptr<GlobalEventFilter> filter;
};
