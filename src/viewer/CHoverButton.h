#pragma once

#include <QAbstractButton>
#include <QBasicTimer>
#include <QImage>

// A button of the viewer's windows drawn from a picture of three equal frames side by side:
// normal, pressed and hover. On the pad's display, where the pen moves the pointer by
// simulated messages and never says when it left, hovering ends 200 ms after the last move
// (timer mode); on the PC screen it follows the pointer's enter and leave. A pen tap on the
// pad clicks the button once.
class CHoverButton : public QAbstractButton {
public:
    static constexpr int hoverTimeoutMs = 200;

    CHoverButton(bool timerMode, QWidget* parent = nullptr);

    // Loads the picture by its resource number, makes a frame a third of its width and its
    // height, and sizes the button to one frame without moving it.
    void SetBitmap(int number);
    int bitmapNumber() const { return number; }
    QSize frameSize() const { return QSize(frameWidth, frameHeight); }
    void Disable() { setEnabled(false); }
    void Enable() { setEnabled(true); }

    bool isTimerMode() const { return timerMode; }
    bool isHovered() const { return hover; }
    // Which frame the button shows now: 0 normal, 1 pressed, 2 hover.
    int shownFrame() const;

    QSize sizeHint() const override { return frameSize(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void moved();
    void setHover(bool on);

    const bool timerMode;
    bool hover = false;
    int number = 0;
    int frameWidth = 0;
    int frameHeight = 0;
    QImage bitmap;
    QBasicTimer hoverTimer;
};
