/*
 * Runs the update as a chain of slots over one state value. A check leads to stopping the main
 * program, then the download, a second stop and the installer; the update manager's signals carry
 * the run from one step to the next, and the retry timer re-enters downloadUpdates while the main
 * program will not go. Steps change state through showMessage, which also adjusts the picture and
 * the button. The automatic flag decides whether steps follow without a click and whether a result
 * ends the event loop. The destructor acts on restart, so the last step to set that flag decides
 * whether the main program comes back.
 */
#include "updater/Updater.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>

#include "base/LogFormat.h"
#include "base/Settings.h"
#include "base/Translator.h"
#include "shared/RunningProgram.h"
#include "shared/UpdateManager.h"
#include "ui_Updater.h"

namespace {

const QString kProductName = QString::fromUtf8("TORVEX Quorvane\u00aeZENTREL");
// Animation frames and the wait between two attempts to stop the main program, in ms.
constexpr int kFrameMs = 100;
constexpr int kRetryMs = 1000;
constexpr int kFrameCount = 16;

QPixmap picture(const char* name)
{
    return QPixmap(QStringLiteral(":/icons/big_icons/%1.png").arg(QLatin1String(name)));
}

}  // namespace

Updater::Updater(const QStringList& arguments, QWidget* parent)
    : QWidget(parent), manager(new UpdateManager(true, this)), ui(std::make_unique<Ui::Updater>())
{
    // Qt needs this explicit registration when resources are linked in from a static library; it
    // comes before the first use of a ":/" path.
    Q_INIT_RESOURCE(updater);
    Q_INIT_RESOURCE(updater_icons);
    animationTimer.setInterval(kFrameMs);
    retryTimer.setInterval(kRetryMs);
    ui->setupUi(this);
    state_ = Idle;
    catalogPath = QStringLiteral(":updater.msg");

    QCommandLineParser parser;
    parser.setApplicationDescription(message(100, QStringLiteral("%1 update service")));
    parser.addHelpOption();
    parser.addOption({{QStringLiteral("a"), QStringLiteral("autoupdate")}, QStringLiteral("Autoupdate")});
    parser.addOption({{QStringLiteral("s"), QStringLiteral("silent")}, QStringLiteral("Silent mode")});
    // The default does not make isSet() true, so versionGiven below still tells whether the option
    // was really on the command line.
    parser.addOption({QStringLiteral("v"), QStringLiteral("Update to version"), QStringLiteral("version"),
                      manager->currentVersion()});
    parser.process(arguments);

    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(message(100, QStringLiteral("%1 update service")));
    setWindowIcon(QIcon(QStringLiteral(":/icons/updater.ico")));
    ui->continueButton->setText(message(102, QStringLiteral("Continue")));
    ui->exitButton->setText(message(103, QStringLiteral("Exit")));
    ui->autoCB->setText(message(104, QStringLiteral("Auto update")));
    fitToTexts();
    // Centred only after fitToTexts may have widened the window; a geometry saved by an earlier
    // run replaces this position further down.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Connected before the end of the constructor, where an automatic run may already start a
    // check or a download whose signals would otherwise be lost.
    connect(manager, &UpdateManager::checkUpdatesCompleted, this, &Updater::checkUpdatesCompleted);
    connect(manager, &UpdateManager::updateLoaded, this, &Updater::updateLoaded);
    connect(manager, &UpdateManager::updateCompleted, this, &Updater::updateCompleted);
    connect(manager, &UpdateManager::updateError, this, &Updater::updateError);
    connect(manager, &UpdateManager::installerStarted, this, &Updater::installerStarted);
    connect(&animationTimer, &QTimer::timeout, this, &Updater::animate);
    connect(&retryTimer, &QTimer::timeout, this, &Updater::downloadUpdates);
    connect(ui->exitButton, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->continueButton, &QPushButton::clicked, this, &Updater::btnClick);
    connect(ui->autoCB, &QCheckBox::clicked, this, &Updater::autoCbClick);

    // Asked before anything here stops the main program: downloadUpdates copies the answer into
    // restart, and by then the program is gone.
    mainWasRunning = isMainProgramRunning();

    QSettings& user = userSettings();
    const QByteArray geometry = user.value(QStringLiteral("updater_geometry")).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    automatic = user.value(QStringLiteral("auto_update"), false).toBool();
    ui->autoCB->setChecked(automatic);
    // The switches make this run automatic without ticking the box, so the destructor, which saves
    // the box, does not turn them into a stored setting.
    automatic = automatic || parser.isSet(QStringLiteral("a")) || parser.isSet(QStringLiteral("s"));

    versionGiven = parser.isSet(QStringLiteral("v"));
    if (versionGiven) {
        // The main program's check found this version; the download is what the update
        // server offers now, normally that same version, which the texts name.
        givenVersion = parser.value(QStringLiteral("v"));
        qDebug("Updater: version %s asked for", qPrintable(escapeForLog(givenVersion)));
        manager->setOfferedVersion(givenVersion);
    }

    // Tested ahead of the automatic branch, so that without the right to install neither a check
    // nor a download starts from here.
    if (!isUserAdmin(QCoreApplication::applicationDirPath())) {
        showMessage(message(118, QStringLiteral("Only administrator can install updates.")), Failed);
    } else if (automatic) {
        if (versionGiven)
            downloadUpdates();
        else
            checkUpdates();
    } else {
        showMessage(
            message(105, QStringLiteral("Welcome to %1 update service.\nClick \"Continue\" to check for updates.")),
            Idle);
    }
}

// Saves the window's geometry and the check box, then starts the main program if restart is still
// set. The settings are synced first, so that the values are written before another process
// starts.
Updater::~Updater()
{
    QSettings& user = userSettings();
    user.setValue(QStringLiteral("updater_geometry"), saveGeometry());
    user.setValue(QStringLiteral("auto_update"), ui->autoCB->isChecked());
    user.sync();
    if (restart) {
        // The main program from this program's folder, by its absolute path, without arguments.
        const QString program = QCoreApplication::applicationDirPath() + QLatin1Char('/') + executableName;
        if (!QProcess::startDetached(program, {}))
            qDebug("Updater: cannot start %s again", qPrintable(program));
    }
}

// Looks the text up, then fills in the placeholders. The version is read from the manager on each
// call, so a text naming it must be built after the manager has learnt it. Unlike QString::arg(),
// replace() leaves a text without the placeholder as it is and gives no warning.
QString Updater::message(int id, const QString& builtIn) const
{
    QString text = Translator::translate(id, builtIn);
    text.replace(QLatin1String("%1"), kProductName);
    return text.replace(QLatin1String("%2"), manager->newVersion());
}

// Only ever widens. Both limits are raised because a fixed width has them equal: with both at 400
// and 460 needed, both become 460, while 380 needed changes nothing.
void Updater::fitToTexts()
{
    // The form's fixed width is a minimum: longer texts (other languages) widen the window.
    const int needed = layout()->totalMinimumSize().width();
    if (needed > minimumWidth())
        setMinimumWidth(needed);
    if (needed > maximumWidth())
        setMaximumWidth(needed);
}

// The one place where the state changes after construction. Checking, Loading, Applying and
// Downloaded leave through the default case, so a running animation goes on; the other states stop
// it. The retry timer is not touched here, which lets it keep running under the MainProgramRunning
// message.
void Updater::showMessage(const QString& text, int newState)
{
    ui->msgLabel->setText(text);
    state_ = newState;
    qDebug("Updater: state %d: %s", newState, qPrintable(escapeForLog(text)));
    QPushButton* button = ui->continueButton;
    switch (newState) {
        case Idle:
            ui->imgLabel->setPixmap(picture("app_icon"));
            break;
        case Failed:
            ui->imgLabel->setPixmap(picture("error_icon"));
            button->setEnabled(false);
            break;
        case MainProgramRunning:
            ui->imgLabel->setPixmap(picture("warning_icon"));
            button->setEnabled(true);
            break;
        case UpdateAvailable:
        case UpToDate:
            ui->imgLabel->setPixmap(picture("info_icon"));
            button->setText(newState == UpdateAvailable ? message(116, QStringLiteral("Update!"))
                                                        : message(117, QStringLiteral("Check again")));
            // Undoes the hide() of the Done state.
            button->show();
            button->setEnabled(true);
            fitToTexts();
            break;
        case Done:
            ui->imgLabel->setPixmap(picture("info_icon"));
            button->setEnabled(true);
            button->hide();
            break;
        default:
            return;  // the states of work under way change nothing else
    }
    animationTimer.stop();
}

// Shows the first picture at once instead of after the first tick. The frame counter is not reset,
// so the ticks go on from where an earlier animation stopped.
void Updater::startAnimation()
{
    ui->continueButton->setEnabled(false);
    ui->imgLabel->setPixmap(QPixmap(QStringLiteral(":/icons/update_animation/update_icon_00.png")));
    animationTimer.start();
}

// Enables the button as well, so installerStarted calls it before showMessage, whose Failed state
// then disables the button again.
void Updater::stopAnimation()
{
    animationTimer.stop();
    ui->continueButton->setEnabled(true);
}

// The number is padded to two digits: frame 7 loads update_icon_07.png, and after frame 15 the
// counter wraps to 0.
void Updater::animate()
{
    ui->imgLabel->setPixmap(
        QPixmap(QStringLiteral(":/icons/update_animation/update_icon_%1.png").arg(frame, 2, 10, QLatin1Char('0'))));
    frame = (frame + 1) % kFrameCount;
}

// A caller that gets false must return at once, as the rest of its step relies on the main program
// being gone. Success also stops a retry timer left over from an earlier attempt.
bool Updater::stopMainProgram()
{
    stopRunningInstance();
    if (isMainProgramRunning()) {
        // Tried again every second (downloadUpdates) until it is gone or the user gives up.
        retryTimer.start();
        showMessage(message(108, QStringLiteral("%1 is still running, please close it before continue.\nClick \"Quit\" "
                                                "in main window or system tray menu.")),
                    MainProgramRunning);
        return false;
    }
    retryTimer.stop();
    return true;
}

// Ends the event loop, after which main() destroys the window and the destructor does the restart.
// The state must be set before the call, since the exit code is taken from it. Unlike
// downloadUpdates, it asks for the restart even if the main program was not running at first.
void Updater::finish()
{
    stopAnimation();
    restart = true;
    if (state_ != Done)
        qDebug("UPDATE ERROR");
    exitCode_ = state_ == Done ? 0 : 1;
    QCoreApplication::exit(exitCode_);
}

void Updater::checkUpdates()
{
    showMessage(message(106, QStringLiteral("Checking for updates...")), Checking);
    startAnimation();
    manager->checkUpdates();
}

void Updater::checkUpdatesCompleted(bool updatesAvailable)
{
    // An automatic run goes on to the download without asking; otherwise the window waits in
    // UpdateAvailable for a click.
    if (updatesAvailable && automatic) {
        downloadUpdates();
    } else if (updatesAvailable) {
        showMessage(message(112, QStringLiteral("Updated %1 version %2 is available for your system.\nClick \"Update\" "
                                                "to proceed with update.")),
                    UpdateAvailable);
    } else {
        showMessage(message(113, QStringLiteral("Your %1 version %2 is up to date.")), UpToDate);
        if (automatic)
            finish();
    }
}

// Reached from the button, from a finished check and from the retry timer, so it must bear being
// called repeatedly until the main program has stopped.
void Updater::downloadUpdates()
{
    if (!stopMainProgram())
        return;
    showMessage(message(107, QStringLiteral("%1 version %2 is available.\nLoading updates...")), Loading);
    startAnimation();
    // The main program has been stopped by now, so closing the window during the download must
    // bring it back, but only if it ran at the start.
    restart = mainWasRunning;
    manager->downloadUpdates();
}

void Updater::updateLoaded()
{
    showMessage(message(110, QStringLiteral("Applying updates...")), Applying);
    // Asked a second time because the user may have started the main program again during the
    // download.
    if (!stopMainProgram())
        return;
    showMessage(message(109, QStringLiteral("%1 version %2 downloaded.\nApplying updates...")), Downloaded);
    startAnimation();
    // Only now, with the main program gone, may the installer run.
    manager->startInstaller();
}

void Updater::installerStarted(bool ok)
{
    if (!ok && state_ == Failed)
        return;  // refused: the update manager's reason is on show
    stopAnimation();
    if (ok) {
        showMessage(
            QStringLiteral("Running installer...\nSee you in new %1!").replace(QLatin1String("%1"), kProductName),
            Done);
        // The installer is running, so the destructor must not start the main program. For the
        // same reason this path exits directly: finish() would set restart again.
        restart = false;
        exitCode_ = 0;
        QCoreApplication::exit(0);
    } else if (automatic) {
        showMessage(message(120, QStringLiteral("Installer failed to start...\nRestarting %1.")), Failed);
        finish();
    } else {
        // The window stays open with the message, and restart keeps the value from
        // downloadUpdates, so closing it still brings back a main program that was running.
        showMessage(message(119, QStringLiteral("Installer failed to start.\nRetry if it does not start in a while.")),
                    Failed);
    }
}

void Updater::updateCompleted()
{
    showMessage(message(114, QStringLiteral("Update successfully completed.\nStart %1 and enjoy!")), Done);
    if (automatic)
        finish();
}

// The manager's text is shown as it comes, without catalogue lookup or placeholders. Only an
// automatic run ends here; otherwise the window stays for the user to read the reason.
void Updater::updateError(QString err)
{
    showMessage(err, Failed);
    if (automatic)
        finish();
}

// One button whose meaning follows state_. Starting over goes straight to the download when a
// version was given on the command line, and to a check otherwise.
void Updater::btnClick()
{
    switch (state_) {
        case Idle:
        case Failed:
        case MainProgramRunning:
        case UpToDate:
            if (versionGiven)
                downloadUpdates();
            else
                checkUpdates();
            break;
        case UpdateAvailable:
            downloadUpdates();
            break;
        case Loading:
        case Downloaded:
            // A cancel drops the download under way; nothing is installed after it.
            manager->cancelDownload();
            showMessage(message(111, QStringLiteral("Update process cancelled.")), Failed);
            break;
        case Done:
            finish();
            break;
        default:
            break;
    }
}

// Replaces the flag for the rest of the run, even where a switch had set it: with the box cleared,
// the next result waits for the user.
void Updater::autoCbClick()
{
    automatic = ui->autoCB->isChecked();
}
