#pragma once

#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <memory>

class UpdateManager;
namespace Ui {
class Updater;
}

// The update program's window. It checks the update server for a newer version of the main
// program, stops the running main program, downloads the installer and starts it once the
// main program is gone; with "-a" (or "-s", or the user's "auto_update") without asking.
// The main program is started again when the window goes, unless the installer runs.
class Updater : public QWidget {
    Q_OBJECT
public:
    enum State {
        Idle = 0,
        Failed = 1,
        MainProgramRunning = 2,
        UpdateAvailable = 3,
        UpToDate = 4,
        Checking = 5,
        Loading = 6,
        Applying = 7,
        Downloaded = 8,
        Done = 9,
    };

    // arguments: the command line, the program's name first. A wrong command line or "-h"
    // ends the program as the command-line parser does.
    explicit Updater(const QStringList& arguments, QWidget* parent = nullptr);
    ~Updater() override;

    int state() const { return state_; }
    // The code the event loop was ended with, -1 while the window works on.
    int exitCode() const { return exitCode_; }

public slots:
    void btnClick();
    void autoCbClick();
    void checkUpdates();
    void checkUpdatesCompleted(bool updatesAvailable);
    void downloadUpdates();
    void updateLoaded();
    void updateCompleted();
    void installerStarted(bool ok);
    void updateError(QString err);
    void animate();

private:
    // A catalogue text with %1 the product name and %2 the update manager's version.
    QString message(int id, const QString& builtIn) const;
    // Widens the window where its buttons' texts need more than the form's width.
    void fitToTexts();
    void showMessage(const QString& text, int newState);
    void startAnimation();
    void stopAnimation();
    // Stops the main program of this session; true when it is gone, else the retry runs and
    // the user is asked to close it.
    bool stopMainProgram();
    void finish();

    QTimer animationTimer;
    QTimer retryTimer;
    UpdateManager* manager;
    std::unique_ptr<Ui::Updater> ui;
    bool automatic = false;
    bool versionGiven = false;
    QString givenVersion;
    bool mainWasRunning = false;
    bool restart = false;
    int state_ = Idle;
    int frame = 0;
    int exitCode_ = -1;
};
