/*
 * Runs the program's main dialog and tray icon, and ties device, session and screen changes,
 * updates and the per-user settings to them. Device events pass through a debounce timer and end
 * in usbListChanged, on which SignPadGUI looks for pads; its own signal then rebuilds the pad
 * entries of the tray menu. Two folding panels take turns being open, steered by the signals they
 * send before and after an animation. The constructor's steps build on one another, and appQuit is
 * the way out that saves the settings.
 */
#include "gui/MainDialog.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStatusTipEvent>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "api/RequestMapper.h"
#include "base/LogFormat.h"
#include "base/Settings.h"
#include "base/SettingsRegistry.h"
#include "base/Translator.h"
#include "capture/SignPadController.h"
#include "capture/SignPadGUI.h"
#include "channels/serverapi.h"
#include "gui/ActionButton.h"
#include "gui/FoldablePanel.h"
#include "platform/autostart/AutostartEntry.h"
#include "platform/devices/HidDeviceMonitor.h"
#include "platform/session/SessionMonitor.h"
#include "platform/stukit/Simulator.h"
#include "shared/UpdateManager.h"
#include "syncview/DisplayManger.h"
#include "syncview/MainWindow.h"
#include "syncview/WebApi.h"
#include "ui_MainDialog.h"
#include "ui_StatusbarForm.h"

namespace {

// Held while g_instance is created or cleared, so two threads calling createInstance get the same
// dialog.
QMutex g_instanceLock;
MainDialog* g_instance = nullptr;
MainDialog::HostServices g_host;

// USB vendor number of the signature pads whose arrival or removal triggers a rescan.
constexpr quint16 kPadVendorId = 0x056a;
// Delay of the device rescan after the last device event, in ms.
constexpr int kUsbDebounceMs = 100;
// A console session that comes back is given this long before its channel is reopened.
constexpr int kConsoleReconnectDelayMs = 3000;
// Period of the update check and of the server-certificate check.
constexpr int kHourMs = 3600000;
// Name of the desktop's autostart entry.
const QString kAutostartName = QStringLiteral("zentrel");

const QString kProgramIcon = QStringLiteral(":src/resource/zentrel_16x16.png");
const QString kWindowIcon = QStringLiteral(":src/resource/zentrel.ico");

// The answers of an update check come up in the middle of the screen: the main dialog they
// belong to is mostly hidden in the tray, and a box placed over a hidden window lands anywhere.
int execCentred(QMessageBox& box)
{
    // The screen under the mouse pointer is preferred; screenAt gives null when the pointer lies
    // on none, and then the primary screen is used.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // The box lays itself out when shown; its size is known only then.
    QTimer::singleShot(0, &box, [&box, screen] {
        const QRect frame = box.frameGeometry();
        // Shifts the box by the distance between the two centres: with the screen's centre at
        // (960, 540) and the frame's at (400, 300) it moves by (560, 240). The frame is measured,
        // not the contents, so the title bar counts too.
        box.move(box.pos() + screen->availableGeometry().center() - frame.center());
    });
    return box.exec();
}

QString productName()
{
    return QString::fromUtf8(RequestMapper::productTitle);
}

QIcon programIcon()
{
    return QIcon(kProgramIcon);
}

// Values of the INI file that count only when they read exactly so.
bool iniTextIs(const QSettings& settings, const Setting::Text& setting, const char* expected)
{
    return Setting::read(setting, settings) == QLatin1String(expected);
}

}  // namespace

// The services are optional: checkServerCert tests each function before calling it, so an empty
// one only switches that check off.
void MainDialog::setHostServices(HostServices services)
{
    g_host = std::move(services);
}

MainDialog::MainDialog()
    : QDialog(nullptr),
      statusBar(new QWidget(this)),
      ui(std::make_unique<Ui::MainDialog>()),
      statusUi(std::make_unique<Ui::StatusbarForm>()),
      debounceInterval(kUsbDebounceMs),
      connected(false)
{
    Q_INIT_RESOURCE(icons);
    ui->setupUi(this);
    statusUi->setupUi(statusBar);
    // CustomizeWindowHint drops the default title bar buttons, which leaves the system menu and
    // the close button named here and no minimize or maximize button.
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);

    {
        const QSettings ini(Setting::iniFilePath(), QSettings::IniFormat);
        // Each switch is moved in one direction only: the exact text "true" or "false" tested here
        // changes it, and other text leaves the value it already had.
        if (iniTextIs(ini, Setting::displayDtuOverride, "true"))
            DisplayManger::slaveWindowDisplayManger()->displayDTUOverride = true;
        WebApi* web = WebApi::webapi();
        if (iniTextIs(ini, Setting::displayDtuFullscreen, "false"))
            web->displayDTUFullscreen = false;
        if (iniTextIs(ini, Setting::useMirror, "true"))
            web->useMirror = true;
        web->normalDPI = int(Setting::read(Setting::normalDpi, ini));
    }
    setWindowIcon(QIcon(kWindowIcon));

    startDeviceNotifications();
    startSessionNotifications();

    // The order matters from here on: createPanels makes the settings panel that setupUpdates adds
    // its buttons to, setupUpdates sets showUpdateActions, which createTrayIcon reads, and
    // loadSettings needs the actions' slots connected and the pad list in place.
    setupActions();
    createPanels();
    setupUpdates();
    // Added after the last button, so the stretch takes the free room below the buttons and keeps
    // them at the top.
    settingsPanel->addStretch();
    createTrayIcon();
    MainWindow::setTrayMenu(trayMenu, ui->actionActivate);
    loadSettings();
    WebApi::webapi()->changeMode(static_cast<serverapi::SessionMode>(serverapi::instance().sessionMode.load()));

    usbDebounceTimer = new QTimer(this);
    // Single shot: a burst of device events ends in one rescan.
    usbDebounceTimer->setSingleShot(true);
    connect(usbDebounceTimer, &QTimer::timeout, this, &MainDialog::usbListChangedTimeout_slot);

    // Display changes: any screen appearing, going or changing its geometry.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // The cast gives null without a GUI application; then no screens are watched.
    if (app) {
        connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
            watchScreen(screen);
            displayChanged();
        });
        connect(app, &QGuiApplication::screenRemoved, this, &MainDialog::displayChanged);
        // screenAdded reports only screens that appear later, so those already present are
        // connected here.
        for (QScreen* screen : QGuiApplication::screens())
            watchScreen(screen);
    }

    // Replaces the empty status text that createPanels set.
    setStatusText(Translator::translate(215, QStringLiteral("Version: %1")).arg(applicationVersion()));
    setWindowTitle(productName());
}

MainDialog::~MainDialog()
{
    // The handler captures this dialog, so it is taken away before the members it uses go.
    Platform::StuKit::Simulator::instance().setChangeHandler(nullptr);
    QMutexLocker guard(&g_instanceLock);
    // Cleared only when it points to this dialog, so destroying another one leaves the shared
    // instance alone. After that, createInstance would build a new dialog.
    if (g_instance == this)
        g_instance = nullptr;
    qApp->removeEventFilter(this);
    ui.reset();
}

MainDialog* MainDialog::createInstance()
{
    QMutexLocker guard(&g_instanceLock);
    if (!g_instance) {
        g_instance = new MainDialog;
        QCoreApplication* app = QCoreApplication::instance();
        // A caller on another thread would leave the dialog bound to that thread, and its timers
        // and queued calls would wait for an event loop there. Moving it takes its child objects
        // along.
        if (app && g_instance->thread() != app->thread()) {
            logFormat(QtCriticalMsg, "MainDialog::m_instance was created in not GUI thread. Moving to GUI thread.");
            g_instance->moveToThread(app->thread());
        }
    }
    return g_instance;
}

// Null before the first createInstance and again once the dialog is destroyed, so callers have to
// test the result.
MainDialog* MainDialog::instance()
{
    return g_instance;
}

QAction* MainDialog::activateAction() const
{
    return ui->actionActivate;
}

// Simulated and real pads are reported by different sources, but both lead to restartUsbDebounce,
// so one rescan covers a mixture of them.
void MainDialog::startDeviceNotifications()
{
    // Simulated pads come and go without a device notification: the pad kit reports them,
    // from whichever thread plugged or unplugged one.
    Platform::StuKit::Simulator::instance().setChangeHandler([this] {
        // Queued because the handler may run on another thread, while the debounce timer may be
        // started only from the thread it belongs to.
        QMetaObject::invokeMethod(
            this, [this] { restartUsbDebounce(); }, Qt::QueuedConnection);
    });
    deviceMonitor = new Platform::Devices::HidDeviceMonitor(this);
    QString error;
    // A failed start leaves the monitor object in place without a connection; appQuit still calls
    // stop on it.
    if (!deviceMonitor->start(&error)) {
        // Without udev (a container) pads are still found by the capture GUI's own rescans.
        logDebugFormat("MainDialog: no device notifications (%s); going on without them", error.toUtf8().constData());
        return;
    }
    connect(deviceMonitor, &Platform::Devices::HidDeviceMonitor::hidDeviceChanged, this, &MainDialog::hidDeviceChanged);
}

void MainDialog::startSessionNotifications()
{
    // Treated like the device monitor: when start fails, the object stays and the dialog simply
    // hears of no session changes.
    sessionMonitor = new Platform::Session::SessionMonitor(this);
    QString error;
    if (!sessionMonitor->start(&error)) {
        logDebugFormat("MainDialog: no session notifications (%s); going on without them", error.toUtf8().constData());
        return;
    }
    connect(sessionMonitor, &Platform::Session::SessionMonitor::sessionChanged, this, &MainDialog::sessionChanged);
}

// The same QAction objects serve the tray menu and the panel buttons, so a text or check mark set
// once shows in both. The status tips set here are what eventFilter puts into the status line
// while the mouse is over an entry.
void MainDialog::setupActions()
{
    const QString product = productName();
    ui->actionActivate->setIcon(programIcon());
    ui->actionActivate->setText(QStringLiteral("Toolbox"));
    const QString openTip = Translator::translate(302, QStringLiteral("Open %1")).arg(product);
    ui->actionActivate->setToolTip(openTip);
    ui->actionActivate->setStatusTip(openTip);
    ui->actionQuit->setText(Translator::translate(303, QStringLiteral("Quit")));
    const QString quitTip = Translator::translate(304, QStringLiteral("Quit %1")).arg(product);
    ui->actionQuit->setToolTip(quitTip);
    ui->actionQuit->setStatusTip(quitTip);
    ui->actionAutoStart->setText(Translator::translate(307, QStringLiteral("Autostart")));
    const QString autoStartTip = Translator::translate(308, QStringLiteral("Start %1 automatically")).arg(product);
    ui->actionAutoStart->setToolTip(autoStartTip);
    ui->actionAutoStart->setStatusTip(autoStartTip);
    connect(ui->actionQuit, &QAction::triggered, this, &MainDialog::appQuit);
    connect(ui->actionActivate, &QAction::triggered, this, &MainDialog::activate);
    connect(ui->actionAutoStart, &QAction::toggled, this, &MainDialog::autoStartChecked);
}

void MainDialog::createPanels()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    // Starts with the fixed share and grows by each panel's header height below, so an unfolding
    // panel leaves room for both headers and the status bar. With headers of 24 each it ends at 36
    // + 24 + 24 = 84, and in a dialog 400 high a panel opens to 316.
    FoldablePanel::reservedHeight = 36;
    FoldablePanel::animationDuration = 200;

    tabletsPanel = new FoldablePanel(Translator::translate(406, QStringLiteral("Tablets")), this, false);
    tabletsPanel->setObjectName(QStringLiteral("tabletsPanel"));
    auto* devices = new QComboBox(this);
    devices->setObjectName(QStringLiteral("devicesComboBox"));
    SignPadGUI* pads = SignPadGUI::instance();
    pads->setDevicesComboBox(devices, -1);
    tabletsPanel->addWidget(devices);
    layout->addWidget(tabletsPanel);
    FoldablePanel::reservedHeight += tabletsPanel->headerHeight();

    connect(this, &MainDialog::usbListChanged, pads, &SignPadGUI::detectPluggedInDevices_slot);
    // The slot works on the tray menu and its action group, so createTrayIcon has to run before
    // this signal can be handled.
    connect(pads, &SignPadGUI::updateDevicesTrayMenu_signal, this, &MainDialog::updateDevicesTrayMenu_slot);

    settingsPanel = new FoldablePanel(Translator::translate(201, QStringLiteral("Settings")), this, true);
    settingsPanel->setObjectName(QStringLiteral("settingsPanel"));
    settingsPanel->addAction(ui->actionAutoStart, 36);
    layout->addWidget(settingsPanel);
    layout->addWidget(statusBar);
    FoldablePanel::reservedHeight += settingsPanel->headerHeight();
    settingsPanel->addAction(ui->actionBrowser, 36);
    connect(ui->actionBrowser, &QAction::triggered, this, &MainDialog::showBrowser);

    // These must match how the panels were created above, tablets open and settings folded,
    // because the two animation slots reason from them.
    openPanel = tabletsPanel;
    pendingPanel = settingsPanel;
    // The slots take bool& and panelAnimationStarted writes to it, so these connections must stay
    // direct; a queued one could not answer the panel in time.
    for (FoldablePanel* panel : {tabletsPanel, settingsPanel}) {
        connect(panel, &FoldablePanel::animationStarted, this, &MainDialog::panelAnimationStarted);
        connect(panel, &FoldablePanel::animationFinished, this, &MainDialog::panelAnimationCompleted);
    }

    auto* quit = new ActionButton(ui->actionQuit, this);
    quit->setObjectName(QStringLiteral("quitButton"));
    quit->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    quit->setMaximumSize(80, 24);
    statusUi->horizontalLayout->addWidget(quit);
    statusUi->imgLabel->setPixmap(QPixmap(kProgramIcon));
    setStatusText(QString());
}

// Keeps the two panels from being open together. When settings is asked to unfold while tablets is
// open, tablets starts to collapse and the request is turned into a fold, which settings ignores
// because it is folded already. Once tablets has finished, panelAnimationCompleted unfolds
// settings. Requests to fold pass unchanged.
void MainDialog::panelAnimationStarted(bool& fold)
{
    if (fold)
        return;
    QObject* from = sender();
    if (from == settingsPanel && !tabletsPanel->isFolded()) {
        tabletsPanel->collapse();
        fold = true;
    } else if (from == tabletsPanel && !settingsPanel->isFolded()) {
        settingsPanel->collapse();
        fold = true;
    }
}

// Runs after a panel has changed state, with fold telling the new state. Say tablets is open and
// its header is clicked: it folds, is found to be openPanel, and the pending settings panel is
// expanded. When that finishes, settings becomes openPanel and tablets, noted as pending at its
// own fold, is the next to open.
void MainDialog::panelAnimationCompleted(bool& fold)
{
    auto* panel = qobject_cast<FoldablePanel*>(sender());
    // Without a panel as sender, as in a plain call, there is nothing to update.
    if (!panel)
        return;
    if (fold) {
        if (panel == openPanel && pendingPanel && pendingPanel != panel)
            static_cast<FoldablePanel*>(pendingPanel)->expand();
        // Set after the test above, which still needs the previous pending panel.
        pendingPanel = panel;
    } else {
        // Usually the other panel is folded by now and this collapse changes nothing; it matters
        // when the other is still open.
        if (panel != openPanel && openPanel)
            static_cast<FoldablePanel*>(openPanel)->collapse();
        openPanel = panel;
    }
}

void MainDialog::createTrayIcon()
{
    trayIcon = new QSystemTrayIcon(this);
    trayMenu = new QMenu(this);
    trayMenu->setObjectName(QStringLiteral("trayMenu"));

    const QString title = QStringLiteral("%1 %2").arg(productName(), applicationVersion());
    // Makes the menu wide enough for the title with its version.
    trayMenu->setMinimumWidth(fontMetrics().size(Qt::TextShowMnemonic, title).width());
    trayMenu->addSection(title);
    trayIcon->setToolTip(title);
    // Kept in a member because set_mode_text_in_tray_menu_slot rewrites this heading when the mode
    // or the connection changes.
    modeAction = trayMenu->addSection(modeName());
    trayMenu->addAction(ui->actionActivate);

    deviceActions = new QActionGroup(this);
    deviceActions->setExclusive(true);
    connect(deviceActions, &QActionGroup::triggered, this, &MainDialog::selectTabletAction);

    trayMenu->addSeparator();
    trayMenu->addAction(ui->actionAutoStart);
    if (showUpdateActions) {
        trayMenu->addAction(ui->actionUpdate);
        trayMenu->addAction(ui->actionAutoUpdate);
    }
    trayMenu->addSeparator();
    trayMenu->addAction(ui->actionQuit);

    trayIcon->setContextMenu(trayMenu);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainDialog::sysTrayActivated);
    // Installed on the application so that status tips raised over the tray menu, a separate
    // window, also reach this dialog's status line.
    qApp->installEventFilter(this);
    trayIcon->setIcon(programIcon());
    // Fills in the pads already known. It has to follow the autostart entry, before which the pad
    // entries are inserted, and the creation of deviceActions.
    updateDevicesTrayMenu_slot();
    // Going through a signal lets another thread ask for the refresh: Qt's automatic connection
    // then queues the slot to the dialog's thread.
    connect(this, &MainDialog::set_mode_text_in_tray_menu_signal, this, &MainDialog::set_mode_text_in_tray_menu_slot);
    trayIcon->show();
}

// Rebuilds the pad entries from the combo box instead of patching them, so order, texts and check
// mark follow the box. Without a box the old entries and their separator are still removed and
// none are added.
void MainDialog::updateDevicesTrayMenu_slot()
{
    // A copy, since the loop removes actions from the group it came from.
    const QList<QAction*> old = deviceActions->actions();
    for (QAction* action : old) {
        deviceActions->removeAction(action);
        trayMenu->removeAction(action);
        // Deleted later, because this may run while the action's own triggered signal is still
        // being delivered.
        action->deleteLater();
    }
    if (deviceSeparator) {
        trayMenu->removeAction(deviceSeparator);
        deviceSeparator->deleteLater();
        deviceSeparator = nullptr;
    }
    SignPadGUI* pads = SignPadGUI::instance();
    QComboBox* box = pads->devicesComboBox();
    if (!box)
        return;
    const int selected = pads->selectedDeviceIndex();
    QStringList entries;
    for (int i = 0; i < box->count(); ++i) {
        auto* action = new QAction(box->itemText(i), nullptr);
        deviceActions->addAction(action);
        // Each entry goes directly before the autostart entry, behind those inserted earlier, so
        // the menu keeps the order of the box.
        trayMenu->insertAction(ui->actionAutoStart, action);
        action->setCheckable(true);
        action->setChecked(i == selected);
        // selectTabletAction reads this index back to select the pad, so it has to be the row in
        // the combo box.
        action->setData(i);
        // With pads A and B and the second selected, the log line reads "[ ] A, [x] B".
        entries << (i == selected ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + action->text();
    }
    // Which pads the user is offered, as the menu shows them: support reads this from the log.
    logDebugFormat("MainDialog::updateDevicesTrayMenu_slot(): %s", qUtf8Printable(entries.join(QStringLiteral(", "))));
    // Inserted last, so it ends up between the pads and the autostart entry; without pads there is
    // no separator to remove the next time.
    if (box->count() > 0)
        deviceSeparator = trayMenu->insertSeparator(ui->actionAutoStart);
}

void MainDialog::selectTabletAction(QAction* action)
{
    if (action)
        SignPadGUI::instance()->selectDevice(action->data().toInt());
}

// Finds the mode's name from ZENTRELMODE, or from the session mode when that is AUTO, and then
// checks it against the session and split modes. A value outside the known ones is logged and
// returned as "unknown" without the check; a contradiction is logged and shown as "invalid mode".
QString MainDialog::modeName() const
{
    const serverapi& session = serverapi::instance();
    const QString unknown = Translator::translate(555, QStringLiteral("unknown"));
    // Read once, so the name chosen in the switch and the rule checked below rest on the same
    // value even if the session mode changes meanwhile.
    const int sessionMode = session.sessionMode;
    QString text;
    switch (session.ZENTRELMODE) {
        case serverapi::AUTO:
            switch (sessionMode) {
                case serverapi::DesktopMode:
                    text = QStringLiteral("Desktop");
                    break;
                case serverapi::ServerMode:
                    text = QStringLiteral("Server");
                    break;
                case serverapi::ClientMode:
                    text = QStringLiteral("Client");
                    break;
                default:
                    logFormat(QtCriticalMsg, "modeName(): Unknown SessionMode: %d", sessionMode);
                    return unknown;
            }
            break;
        case serverapi::SERVER:
            text = QStringLiteral("Server");
            break;
        case serverapi::CLIENT:
            text = QStringLiteral("Client");
            break;
        case serverapi::DESKTOP:
            text = QStringLiteral("Desktop");
            break;
        case serverapi::FETCHER:
            text = QStringLiteral("Fetcher");
            break;
        default:
            logFormat(QtCriticalMsg, "modeName(): Unknown __varnookMode: %d", session.ZENTRELMODE);
            return unknown;
    }

    // The shown mode must agree with the session mode and with which side captures.
    struct Rule {
        const char* mode;
        int badSessionMode;
        const char* sessionMessage;
        serverapi::SplitMode split;
        const char* splitMessage;
    };
    // Rows are found by comparing their name with the text chosen above. A text renamed in only
    // one place would match no row and skip the check silently.
    static const Rule rules[] = {
        {"Client", serverapi::ServerMode,
         "Zentrel is both in ZENTRELMODE::CLIENT and SessionMode::ServerMode. This is invalid!",
         serverapi::SplitMode::Both,
         "If Zentrel is in ZENTRELMODE::CLIENT, it should also be in SplitMode::Both, instead SplitMode is %d"},
        {"Fetcher", serverapi::ServerMode,
         "Zentrel is both in ZENTRELMODE::FETCHER and SessionMode::ServerMode. This is invalid!!",
         serverapi::SplitMode::None,
         "If Zentrel is in ZENTRELMODE::FETCHER, it should also be in SplitMode::None, instead SplitMode is %d"},
        {"Server", serverapi::ClientMode,
         "Zentrel is both in ZENTRELMODE::SERVER and SessionMode::ClientMode. This is invalid!!",
         serverapi::SplitMode::None,
         "If Zentrel is in ZENTRELMODE::SERVER, it should also be in SplitMode::None, instead SplitMode is %d"},
        {"Desktop", serverapi::ClientMode,
         "Zentrel is both in ZENTRELMODE::DESKTOP and SessionMode::ClientMode. This is invalid!!",
         serverapi::SplitMode::Both,
         "If Zentrel is in ZENTRELMODE::DESKTOP, it should also be in SplitMode::Both, instead SplitMode is %d"},
    };
    const QString invalid = Translator::translate(550, QStringLiteral("invalid mode"));
    const serverapi::SplitMode split = session.getSplitMode();
    for (const Rule& rule : rules) {
        if (text != QLatin1String(rule.mode))
            continue;
        QString shown = text;
        // Both conditions are tested, so a mode that breaks both rules logs two messages. For
        // example, CLIENT while the session is in ServerMode chooses "Client" but shows "invalid
        // mode".
        if (sessionMode == rule.badSessionMode) {
            logFormat(QtCriticalMsg, "%s", rule.sessionMessage);
            shown = invalid;
        }
        if (split != rule.split) {
            // The table's text is itself the format string, so each splitMessage must hold exactly
            // one %d; the session messages go through "%s" and need none.
            logFormat(QtCriticalMsg, rule.splitMessage, static_cast<int>(split));
            shown = invalid;
        }
        return shown;
    }
    return text;
}

void MainDialog::set_mode_text_in_tray_menu_slot()
{
    if (!modeAction)
        return;
    const QString mode = modeName();
    // A connected client shows as "Client (Connected)", a disconnected one as "Client".
    modeAction->setText(connected.load() ? QStringLiteral("%1 (%2)").arg(mode, Translator::translate(556, "Connected"))
                                         : mode);
    // What the tray says of the remote session, as the user sees it: support reads it from the log.
    logDebugFormat("MainDialog::set_mode_text_in_tray_menu_slot(): %s", qUtf8Printable(modeAction->text()));
}

// Only stores the flag; the tray text follows when set_mode_text_in_tray_menu_slot next runs.
void MainDialog::setConnected(bool isConnected)
{
    connected.store(isConnected);
}

// Greys the icon and blocks only the activate entry; Quit, autostart and the pad entries stay
// usable.
void MainDialog::setTrayDisabled(bool disabled)
{
    if (disabled)
        trayIcon->setIcon(QIcon(programIcon().pixmap(16, 16, QIcon::Disabled, QIcon::Off)));
    else
        trayIcon->setIcon(programIcon());
    ui->actionActivate->setEnabled(!disabled);
    set_mode_text_in_tray_menu_slot();
}

void MainDialog::sysTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Other reasons, such as a single click, are ignored.
    if (reason == QSystemTrayIcon::DoubleClick)
        activate();
    else if (reason == QSystemTrayIcon::Context)
        ui->actionActivate->setVisible(true);
}

void MainDialog::ipcMessage(const QString& str)
{
    // The text comes from outside this process, so it is escaped before it goes into the log. Only
    // the two exact words below cause an action; other messages are just logged.
    logMessage(0, "IPC message received: " + escapeForLog(str).toStdString());
    if (str == QLatin1String("Wakeup"))
        activate();
    else if (str == QLatin1String("Quit"))
        appQuit();
}

void MainDialog::activate()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a tray the dialog is the only way to the devices, autostart and Quit.
        if (!noTrayLogged) {
            logFormat(QtInfoMsg, "MainDialog: no system tray; showing the main dialog instead");
            // activate can be called many times, so the missing tray is logged once only.
            noTrayLogged = true;
        }
        show();
        // Takes the minimized flag away and keeps the others, so a maximized dialog comes back
        // maximized.
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        raise();
        activateWindow();
    }
    showBrowser();
}

void MainDialog::showBrowser()
{
    WebApi::webapi()->setWindowState(WebApi::Visible | WebApi::Normal, WebApi::Visible | WebApi::Normal,
                                     QStringLiteral("toolbox"));
}

void MainDialog::appQuit()
{
    // A capture in flight ends now, as the pad's Cancel ends it, and its page gets that answer
    // while the program winds down; the pad GUI, the windows and the web API go in the
    // program's shutdown, once no request uses them any more.
    SignPadController::instance()->stopRequests();
    if (deviceMonitor)
        deviceMonitor->stop();
    if (sessionMonitor)
        sessionMonitor->stop();
    // Reads the selected pad from SignPadGUI, so it has to run here, before the shutdown that
    // takes the pad GUI down.
    saveSettings();
    // quit only asks the event loop to end, so control comes back here and the last log line is
    // still written.
    QCoreApplication::quit();
    logDebugFormat("MainDialog::appQuit()");
}

// Restarts the program: quit returns at once, and the new process is started before this one has
// wound down. Unlike appQuit, it neither stops the monitors nor saves the settings.
void MainDialog::sigUsr1Recieved()
{
    QCoreApplication::quit();
    QProcess::startDetached(QCoreApplication::applicationFilePath(), QCoreApplication::arguments());
}

void MainDialog::setupUpdates()
{
    updatesAvailable = false;
    userRequestedCheck = false;
    // createTrayIcon reads this flag when it builds the menu, so setting it later would not add
    // the two update entries.
    showUpdateActions = true;
    settingsPanel->addAction(ui->actionAutoUpdate, 36);
    settingsPanel->addAction(ui->actionUpdate, 36);

    ui->actionAutoUpdate->setText(Translator::translate(309, QStringLiteral("Autoupdate")));
    const QString autoUpdateTip = Translator::translate(310, QStringLiteral("Apply updates automatically"));
    ui->actionAutoUpdate->setToolTip(autoUpdateTip);
    ui->actionAutoUpdate->setStatusTip(autoUpdateTip);
    ui->actionUpdate->setText(Translator::translate(305, QStringLiteral("Check for updates")));
    const QString updateTip = Translator::translate(306, QStringLiteral("Check or apply updates"));
    ui->actionUpdate->setToolTip(updateTip);
    ui->actionUpdate->setStatusTip(updateTip);

    updateManager = new UpdateManager(true, this);
    connect(updateManager, &UpdateManager::checkUpdatesCompleted, this, &MainDialog::checkUpdatesCompleted);
    connect(updateManager, &UpdateManager::updateError, this, &MainDialog::updateError);
    connect(&updateTimer, &QTimer::timeout, this, &MainDialog::checkUpdates);
    // The timer and the menu entry share one slot; checkUpdates tells them apart by its sender.
    connect(ui->actionUpdate, &QAction::triggered, this, &MainDialog::checkUpdates);
    connect(ui->actionAutoUpdate, &QAction::toggled, this, &MainDialog::autoUpdateChecked);
    connect(&certificateTimer, &QTimer::timeout, this, &MainDialog::checkServerCert);
    // The first automatic check comes after a full hour, not at start-up.
    updateTimer.start(kHourMs);
    certificateTimer.start(kHourMs);
}

void MainDialog::checkUpdates()
{
    // True only when the update entry itself called; a tick of the hourly timer gives false. The
    // answer arrives later through checkUpdatesCompleted or updateError, which read the flag to
    // decide whether to show a box and then clear it.
    userRequestedCheck = sender() == ui->actionUpdate;
    setStatusText(Translator::translate(503, QStringLiteral("Checking for updates...")));
    // An earlier check already found a version, so the user is asked about that one and the server
    // is not queried again.
    if (updatesAvailable) {
        startUpdater(QStringLiteral("%1?").arg(
            Translator::translate(311, QStringLiteral("Update to version %1")).arg(updateManager->newVersion())));
        return;
    }
    updateManager->checkUpdates();
}

void MainDialog::checkUpdatesCompleted(bool available)
{
    const QString version = updateManager->newVersion();
    // An offered version goes to the update program's command line only as four dotted numbers.
    if (available && !UpdateManager::isPlainVersion(version)) {
        logFormat(QtWarningMsg, "MainDialog: update refused, the offered version is not four dotted numbers: %s",
                  escapeForLog(version).toUtf8().constData());
        available = false;
    }
    updatesAvailable = available;
    if (available) {
        // With a version found there is nothing more to look for; from now on only the update
        // entry leads to checkUpdates.
        updateTimer.stop();
        ui->actionUpdate->setText(Translator::translate(311, QStringLiteral("Update to version %1")).arg(version));
        setStatusText(Translator::translate(312, QStringLiteral("Updated version %1 is available")).arg(version));
        startUpdater(
            Translator::translate(
                313, QStringLiteral("Updated %1 version %2 is available.\nDo you want to proceed with update?"))
                .arg(productName(), version));
        // Cleared after startUpdater, which reads it to decide whether it may ask.
        userRequestedCheck = false;
        return;
    }
    setStatusText(Translator::translate(215, QStringLiteral("Version: %1")).arg(updateManager->currentVersion()));
    // The hourly check stays quiet when there is nothing new; only a user who asked gets the box.
    if (userRequestedCheck) {
        QMessageBox box(
            QMessageBox::Information,
            QStringLiteral("%1 - %2").arg(productName(), Translator::translate(315, QStringLiteral("updates"))),
            Translator::translate(314, QStringLiteral("Version %1 is up to date."))
                .arg(updateManager->currentVersion()),
            QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("upToDateBox"));
        box.setDefaultButton(QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setText(Translator::translate(168, QStringLiteral("OK")));
        execCentred(box);
    }
    userRequestedCheck = false;
}

// A check that could not be made says so: it never reads as "up to date".
void MainDialog::updateError(QString err)
{
    logFormat(QtWarningMsg, "MainDialog: update check failed: %s", escapeForLog(err).toUtf8().constData());
    const QString failed = Translator::translate(318, QStringLiteral("Error while checking for updates."));
    setStatusText(failed);
    // A failed hourly check shows only in the log and the status line.
    if (userRequestedCheck) {
        QMessageBox box(
            QMessageBox::Warning,
            QStringLiteral("%1 - %2").arg(productName(), Translator::translate(315, QStringLiteral("updates"))), failed,
            QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("updateFailedBox"));
        box.setDefaultButton(QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setText(Translator::translate(168, QStringLiteral("OK")));
        execCentred(box);
    }
    userRequestedCheck = false;
}

// Starts the update program and then quits. With autoUpdate set it goes ahead without a question;
// otherwise the user must have asked for the check and answered Yes. So a version found by the
// hourly timer with autoUpdate off returns early and leaves only the renamed entry and the status
// text behind.
void MainDialog::startUpdater(const QString& question)
{
    QMessageBox box(QMessageBox::Question, productName(), question, QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("updateQuestion"));
    // No is the default, so pressing Enter by habit does not start an update.
    box.setDefaultButton(QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(Translator::translate(319, QStringLiteral("Yes")));
    box.button(QMessageBox::No)->setText(Translator::translate(320, QStringLiteral("No")));
    if (!autoUpdate) {
        // The hourly check only changes the update entry and the status line; it asks nothing.
        if (!userRequestedCheck || execCentred(box) != QMessageBox::Yes)
            return;
    }
    // The update program from this program's own folder, the version as a plain argument.
    const QString updater = QCoreApplication::applicationDirPath() + QLatin1Char('/') + updaterExecutable;
    // Passed as a list, so no shell splits or interprets the version text.
    const QStringList arguments{QStringLiteral("-a"), QStringLiteral("-v"), updateManager->newVersion()};
    // If the update program cannot be started, this program keeps running; appQuit is reached only
    // after a successful start.
    if (!QProcess::startDetached(updater, arguments)) {
        logFormat(QtWarningMsg, "MainDialog: cannot start the update program %s", updater.toUtf8().constData());
        return;
    }
    appQuit();
}

// Stores the choice at once in addition to saveSettings, so it survives a run that does not end
// through appQuit.
void MainDialog::autoUpdateChecked(bool checked)
{
    autoUpdate = checked;
    QSettings& user = userSettings();
    user.setValue("auto_update", checked);
    user.sync();
}

// Brings the user's autostart entry into line with the check mark. Checked without an entry for
// all users, it writes one; unchecked, or with such an entry present, it removes the user's own.
// The check mark is stored in either case, even when writing the entry fails.
void MainDialog::autoStartChecked(bool checked)
{
    autoStart = checked;
    // An entry for all users already starts the program; the user's own would start it twice.
    if (Platform::Autostart::machineWideEntryEnabled(kAutostartName) || !autoStart) {
        Platform::Autostart::removeUserEntry(kAutostartName);
    } else if (!Platform::Autostart::writeUserEntry(kAutostartName, productName(),
                                                    QCoreApplication::applicationFilePath(),
                                                    {QStringLiteral("-autostart")})) {
        logFormat(QtWarningMsg, "MainDialog: cannot write the autostart entry %s",
                  Platform::Autostart::userEntryPath(kAutostartName).toUtf8().constData());
    }
    QSettings& user = userSettings();
    user.setValue("auto_start", checked);
    user.sync();
}

void MainDialog::checkServerCert()
{
    // Stopped during the check and started afresh afterwards, so the next check comes a full hour
    // after this one has ended, however long a restart of the listener takes.
    certificateTimer.stop();
    // The listener is restarted only when the validity check is present and says no, and the
    // restart function is present too; a missing function means nothing is done.
    if (g_host.isServerCertificateValid && !g_host.isServerCertificateValid() && g_host.restartHttpsListener)
        g_host.restartHttpsListener();
    certificateTimer.start(kHourMs);
}

void MainDialog::loadSettings()
{
    logDebugFormat("MainDialog: Load settings");
    QSettings& user = userSettings();
    // With nothing stored the byte array is empty, and restoreGeometry then leaves the dialog as
    // it is.
    restoreGeometry(user.value("geometry").toByteArray());
    autoStart = user.value("auto_start", true).toBool();
    // Where this changes the check mark, toggled runs autoStartChecked, which also writes or
    // removes the autostart entry. On a first run the default is true, so an unchecked action
    // leads to an entry being written.
    ui->actionAutoStart->setChecked(autoStart);
    autoUpdate = user.value("auto_update", false).toBool();
    ui->actionAutoUpdate->setChecked(autoUpdate);
    // Without a stored choice the first pad is selected.
    SignPadGUI::instance()->selectDevice(user.value("tab_id", 0).toInt());
    // Nothing here changes these two; they go back as they were (the certificate list reads
    // them, true when never stored).
    showExpired = user.value("show_expired", true).toBool();
    showDuplicate = user.value("show_duplicate", true).toBool();
}

void MainDialog::saveSettings()
{
    QSettings& user = userSettings();
    user.setValue("geometry", saveGeometry());
    user.setValue("auto_update", autoUpdate);
    user.setValue("auto_start", autoStart);
    user.setValue("show_expired", showExpired);
    user.setValue("show_duplicate", showDuplicate);
    user.setValue("tab_id", SignPadGUI::instance()->selectedDeviceIndex());
    // Writes the values out now instead of leaving it to a later moment during shutdown.
    user.sync();
}

void MainDialog::setStatusText(const QString& text)
{
    // Remembered apart from the label, because eventFilter overwrites the label with a passing tip
    // and needs this text to put back.
    statusText = text;
    statusUi->statusLabel->setText(text);
}

bool MainDialog::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
        case QEvent::StatusTip: {
            const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
            // Qt sends an empty tip when the mouse leaves an entry; the lasting status text then
            // returns.
            statusUi->statusLabel->setText(tip.isEmpty() ? statusText : tip);
            event->setAccepted(true);
            // Returning true ends the event here, so no other widget handles the tip as well.
            return true;
        }
        case QEvent::ToolTip:
            // The tray icon's own tool tip goes through; tool tips of other objects are swallowed
            // below, so their help shows in the status line only.
            if (watched == trayIcon)
                break;
            event->setAccepted(false);
            return true;
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}

// Puts the rescan off until the events have been quiet for the interval. With 100 ms, an event at
// 0 starts the timer; another at 60 finds 40 left, and setInterval on a running timer starts it
// over, so it fires at 160.
void MainDialog::restartUsbDebounce()
{
    if (!usbDebounceTimer->isActive())
        usbDebounceTimer->start(debounceInterval);
    else if (usbDebounceTimer->remainingTime() < debounceInterval)
        usbDebounceTimer->setInterval(debounceInterval);
}

void MainDialog::usbListChangedTimeout_slot()
{
    logFormat(QtInfoMsg, "Emitting usbListChanged() %d milliseconds after WM_DEVICECHANGE message was received.",
              debounceInterval);
    emit usbListChanged();
}

void MainDialog::hidDeviceChanged(bool, quint16 vendorId, quint16, const QString&)
{
    // Arrival and removal count alike and the product number is not looked at, since the rescan
    // finds out itself which pads are there.
    if (vendorId == kPadVendorId)
        restartUsbDebounce();
}

// To be called once for each screen; a second connection would report every change twice. Qt drops
// the connection when the screen object goes.
void MainDialog::watchScreen(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, this, &MainDialog::displayChanged);
}

void MainDialog::displayChanged()
{
    emit DisplayManger::slaveWindowDisplayManger()->numbOfDetectedDisplaysHasChanged_signal();
}

// Turns session changes into calls on serverapi: a remote connection is reopened at once, a
// console connection after the delay, and both kinds of disconnect are reported straight away.
// Other changes are only logged.
void MainDialog::sessionChanged(int change)
{
    logDebugFormat("WM_WTSSESSION_CHANGE %xd", change);
    switch (change) {
        case Platform::Session::ConsoleConnect:
            // Bound to this dialog, so a pending call is dropped if the dialog is destroyed first.
            QTimer::singleShot(kConsoleReconnectDelayMs, Qt::PreciseTimer, this, &MainDialog::reconnectSession);
            break;
        case Platform::Session::RemoteConnect:
            reconnectSession();
            break;
        case Platform::Session::ConsoleDisconnect:
        case Platform::Session::RemoteDisconnect:
            logDebugFormat("Remote session disconnected.");
            serverapi::instance().sessionDisconnected();
            break;
        default:
            break;
    }
}

void MainDialog::reconnectSession()
{
    logFormat(QtInfoMsg, "Remote session reconnected.");
    serverapi::instance().sessionConnected();
}
