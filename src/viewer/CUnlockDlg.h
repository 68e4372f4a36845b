#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The dialog that stands in for the signing window while the pad is locked after the user's
// inactivity. It belongs to the GUI thread and lives for the whole process, hidden between
// locks; "Unlock tablet" queues ET_UNLOCK for the viewer thread, which shows the signing window
// again, and hides the dialog.
class CUnlockDlg : public QDialog {
public:
    explicit CUnlockDlg(QWidget* owner = nullptr);

    QPushButton* unlockButton() const { return button; }
    QLabel* explanation() const { return text; }

    // Shows the dialog on top of every window (again, when it is up already).
    void showOnTop();

protected:
    void accept() override;

private:
    QPushButton* button;
    QLabel* text;
};
