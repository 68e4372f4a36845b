#pragma once

#include <QToolButton>

class QAction;

// A tool button that mirrors one action (text beside the icon, enabled, checked, tips) and
// asks for the room of a push button with the same contents.
class ActionButton : public QToolButton {
    Q_OBJECT
public:
    ActionButton(QAction* action, QWidget* parent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};
