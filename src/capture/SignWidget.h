#pragma once

#include <QWidget>

// The native window that floats over a pad window's signing frame: the pad library makes its
// signing or render surface a child of it. Esc in it cancels the capture.
class SignWidget : public QWidget {
    Q_OBJECT
public:
    SignWidget(bool docView, QWidget* parent);

    bool docView;

signals:
    void EscPressSignal();
    void renderRepaint();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
};
