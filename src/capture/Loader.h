#pragma once

#include <QDialog>

// The small always-on-top box in the screen's corner shown while the program waits for
// signing devices; SignPadGUI builds its content. Closing only hides it.
class Loader : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;

protected:
    void closeEvent(QCloseEvent* event) override;
};
