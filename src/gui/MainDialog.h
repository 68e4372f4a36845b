#pragma once

#include <QDialog>

class QLabel;

// The tray program's main window.
class MainDialog : public QDialog {
    Q_OBJECT
public:
    static MainDialog* createInstance();
    static MainDialog* instance();
    ~MainDialog() override;

public slots:
    void activate();
    void ipcMessage(const QString& message);

private:
    MainDialog();
    QLabel* statusLabel;
};
