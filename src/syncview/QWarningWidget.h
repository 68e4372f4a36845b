#pragma once

#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class WarningWidget;
}

// The warning window that tells the user no signing device is recognised (kind NoTablet) or
// that the number of displays is wrong (kind WrongDisplays) and offers to restart the program.
// Restart calls the function registered with setRestartFunction (the pad GUI registers its
// restart at start-up; unregistered, the button only logs).
class QWarningWidget : public QWidget {
    Q_OBJECT
public:
    enum Kind : std::int32_t { NoTablet = 0, WrongDisplays = 1 };

    QWarningWidget(int kind, QWidget* parent = nullptr);
    ~QWarningWidget() override;

    // A new top-level warning showing text (rich text, links opened outside), shown normal,
    // activated and raised. The caller keeps the pointer.
    static QWarningWidget* showWarningWidget(const QString& text, int kind);

    // Registers what Restart calls and returns the function registered so far.
    static std::function<void()> setRestartFunction(std::function<void()> restart);

    int kind() const { return kind_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void restartClicked();

    const int kind_;
    std::unique_ptr<Ui::WarningWidget> ui;
};
