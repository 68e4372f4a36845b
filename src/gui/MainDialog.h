#pragma once

#include <QDialog>
#include <QSystemTrayIcon>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

class FoldablePanel;
class QAction;
class QActionGroup;
class QMenu;
class QScreen;
class UpdateManager;
namespace Ui {
class MainDialog;
class StatusbarForm;
}  // namespace Ui
namespace Platform {
namespace Devices {
class HidDeviceMonitor;
}
namespace Session {
class SessionMonitor;
}
}  // namespace Platform

// The tray program's main object on the GUI thread: the tray icon and its menu, the per-user
// settings of the tray program, the reactions to signature pads plugged in or out, display
// changes and the desktop session coming and going, and a small dialog of two foldable
// panels ("Tablets" with the device list, "Settings") above a status line. The dialog
// itself shows only where no system tray exists.
class MainDialog : public QDialog {
    Q_OBJECT
public:
    // What the dialog asks of the service host, registered by start-up before the dialog is
    // made: the hourly certificate check tests the HTTPS listener's certificate and restarts
    // the listener (which renews it) when it is no longer valid.
    struct HostServices {
        std::function<bool()> isServerCertificateValid;
        std::function<void()> restartHttpsListener;
    };
    static void setHostServices(HostServices services);

    static MainDialog* createInstance();
    static MainDialog* instance();
    ~MainDialog() override;

    // The remote-session channel is up (any thread); shown in the tray's mode entry.
    void setConnected(bool isConnected);
    // Greys the tray icon and disables the "Toolbox" entry (the synchronized windows).
    void setTrayDisabled(bool disabled);
    // The mode entry's text: the configured and session modes, or the unknown or invalid text.
    QString modeName() const;
    void setStatusText(const QString& text);

    // The tray menu, which the synchronized windows also show as their context menu.
    QMenu* trayMenu = nullptr;
    // The "Toolbox" entry, which the synchronized windows hide while they show the menu.
    QAction* activateAction() const;

signals:
    void set_mode_text_in_tray_menu_signal();
    void usbListChanged();

public slots:
    void createPanels();
    void ipcMessage(const QString& str);
    void sigUsr1Recieved();
    void sysTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void appQuit();
    void checkUpdatesCompleted(bool updatesAvailable);
    void updateError(QString err);
    void checkUpdates();
    void autoUpdateChecked(bool checked);
    void autoStartChecked(bool checked);
    void panelAnimationStarted(bool& fold);
    void panelAnimationCompleted(bool& fold);
    void checkServerCert();
    void reconnectSession();
    void showBrowser();
    void updateDevicesTrayMenu_slot();
    void set_mode_text_in_tray_menu_slot();
    void usbListChangedTimeout_slot();
    void activate();
    void selectTabletAction(QAction* action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MainDialog();
    void setupActions();
    void setupUpdates();
    // Offers the update (or goes ahead without asking with auto-update on), starts the update
    // program and quits.
    void startUpdater(const QString& question);
    void createTrayIcon();
    void loadSettings();
    void saveSettings();
    void startDeviceNotifications();
    void startSessionNotifications();
    void watchScreen(QScreen* screen);
    void restartUsbDebounce();
    // What the desktop tells about pads, displays and the session.
    void hidDeviceChanged(bool added, quint16 vendorId, quint16 productId, const QString& sysPath);
    void displayChanged();
    void sessionChanged(int change);

    bool updatesAvailable = false;
    bool autoUpdate = false;
    bool userRequestedCheck = false;
    bool autoStart = true;
    bool showExpired = true;
    bool showDuplicate = true;
    QTimer updateTimer;
    QTimer certificateTimer;
    UpdateManager* updateManager = nullptr;
    QWidget* statusBar;
    std::unique_ptr<Ui::MainDialog> ui;
    std::unique_ptr<Ui::StatusbarForm> statusUi;
    FoldablePanel* tabletsPanel = nullptr;
    FoldablePanel* settingsPanel = nullptr;
    QObject* pendingPanel = nullptr;
    QObject* openPanel = nullptr;
    QString statusText;
    QSystemTrayIcon* trayIcon = nullptr;
    QAction* modeAction = nullptr;
    bool showUpdateActions = false;
    QActionGroup* deviceActions = nullptr;
    QAction* deviceSeparator = nullptr;
    int debounceInterval;
    QTimer* usbDebounceTimer = nullptr;
    std::atomic<bool> connected;
    Platform::Devices::HidDeviceMonitor* deviceMonitor = nullptr;
    Platform::Session::SessionMonitor* sessionMonitor = nullptr;
    bool noTrayLogged = false;
};
