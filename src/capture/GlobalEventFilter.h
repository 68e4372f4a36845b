#pragma once

#include <QObject>

class SignPadBackground;

// Watches the application's events for the pen clicks that the pad library's pen-to-mouse
// simulator posts to the window under the pen, and lets the pad windows turn them into
// button clicks. A click that clicked a button goes no further.
class GlobalEventFilter : public QObject {
    Q_OBJECT
public:
    explicit GlobalEventFilter(SignPadBackground* background);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SignPadBackground* background;
};
