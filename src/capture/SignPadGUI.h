#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSemaphore>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "capture/NoTabletWarningSchedule.h"
#include "records/Configuration.h"
#include "signpad/WidgetsHolder.h"

class FakeLectornWindow;
class Loader;
class QComboBox;
class QTimer;
class QWarningWidget;
class SignPadBackground;
namespace TORVEX {
namespace SignPad {
class CaptureDevice;
class MouseSimulator;
class Synchronizator;
class TabletInfo;
class WCaptureWindow;
class WRenderWindow;
}  // namespace SignPad
}  // namespace TORVEX

// The pad-side GUI controller, living in the GUI thread: the list of attached capture devices,
// shown in the tray dialog's device combo box, and the device the user selected there; the two
// windows of a capture (the signing window on the pad's display, the render window on the PC
// screen) and their buttons; the restart of the program.
//
// Request threads drive the windows through the posting operations (createWindows …
// processPendingEvents): each hands its SignPadGuiEvent to the GUI thread and waits until it
// was handled. Every handled event type above 1000 releases the GUI semaphore exactly once,
// which the posting operation takes back.
class SignPadGUI : public QObject {
    Q_OBJECT
public:
    enum DeviceType { MOUSE = 0, STU = 1, DTU = 2 };

    // One attached capture device as the pad library reports it.
    struct Device {
        int instanceId = 0;
        int type = MOUSE;
        QString name;         // the tablet's name
        bool remote = false;  // attached on the other side of a remote session
        bool operator==(const Device& other) const
        {
            return instanceId == other.instanceId && type == other.type && name == other.name && remote == other.remote;
        }
    };
    // Lists the attached devices in their order; by default one detection pass of the pad
    // library. Tests put a list of their own in its place.
    using DeviceLister = std::function<QVector<Device>()>;

    // The process-wide object, created on first use and living in the GUI thread.
    static SignPadGUI* instance();

    // An empty lister restores the pad library's detection.
    void setDeviceLister(DeviceLister lister);

    // Sends a serialized pad message to the other side of a remote session over the command
    // channel, as a packet of `type`. Registered by the channel backend; unregistered, the
    // message is logged and dropped.
    using CommandChannelSender = std::function<void(const std::vector<std::uint8_t>& bytes, std::uint16_t type)>;
    static void setCommandChannelSender(CommandChannelSender sender);
    static void send_data_to_remote_side_over_command_channel(const std::vector<std::uint8_t>& bytes,
                                                              std::uint16_t type);

    // The no-tablet warning starts over with this clock (seconds since start-up) and these
    // service states; empty ones restore the start-up stopwatch and systemd.
    void setWarningSources(NoTabletWarningSchedule::Clock clock, NoTabletWarningSchedule::UnitProbe probe);
    // Whether the loader and the no-tablet warning are shown at all (INI
    // "show_warning_if_no_external_tablet").
    void setNoTabletWarningEnabled(bool enabled) { noTabletWarningEnabled = enabled; }
    QWarningWidget* noTabletWarning() const;
    Loader* loader() const { return loader_; }
    FakeLectornWindow* fakeLectornWindow();
    bool isDtuPresent() const { return dtuPresent; }
    int tabletCount() const { return tabletCount_; }

    // The first pen display among the attached devices; empty (logged) when there is none.
    std::shared_ptr<TORVEX::SignPad::TabletInfo> findDtuDevice() const;
    // Switches the pen display's pen-to-mouse simulation on or off: here (on the GUI thread,
    // which alone touches the simulation's device; a caller on another thread waits for it), or
    // on the client side of a remote session when this is the server.
    void setMouseSimulator(bool connect);
    // Asks the client side to switch its simulation and waits for its answer, at most 5000 ms.
    void connectRemoteMouseSimulator(bool connect);
    // The channel backend's wake-ups: the client switched its simulation; a remote connect
    // ended.
    // (Called by name from the backend's thread.)
    Q_INVOKABLE void remoteMouseSimulatorConnected();
    Q_INVOKABLE void releaseRemoteWait();
    void setRemoteConnectWait(std::shared_ptr<TORVEX::SignPad::Synchronizator> wait);
    // Drops the simulation's hold on the pen display; false when someone else still holds it.
    bool disconnectMouseSimulator();
    bool mouseSimulatorConnected() const { return mouseSimulatorDevice != nullptr; }

    // Adopts box as the device list: follows its current index, remembers deviceId as the
    // wanted device (-1: the first) and runs a detection. A null box is ignored.
    void setDevicesComboBox(QComboBox* box, int deviceId);
    QComboBox* devicesComboBox() const;

    // Selects entry index of the combo box (0 when index is not below its item count) and
    // returns the resulting current index; -1 without a combo box.
    int selectDevice(int index);

    // Stops the GUI before the program quits: no more detections.
    void shutdown();

    // The kinds of the listed devices ("MOUSE", "DTU", or the pad's name) and the selected
    // entry; any thread may read them.
    QStringList deviceTexts() const;
    int selectedDeviceIndex() const;

    // Why the signing or render area of a zoomed capture cannot be used (names the value), or
    // empty text: each area must lie within the range of screen coordinates and be no larger
    // than the largest picture this service decodes (Image::longestSide a side,
    // Image::mostPixels in all), since the captured picture is drawn at the signing area's
    // size. Checked before the areas are turned into whole pixels.
    static QString zoomAreaProblem(const Configuration& configuration);

    // Posting operations (request threads; on the GUI thread itself they run at once).
    // createWindows builds the windows for the request's configuration: false with lastError
    // set when that failed.
    bool createWindows(const Configuration& configuration);
    void showWindows();
    void closeWindows();
    // A request ended: the closed windows give back what they drew at its pictures' size.
    void releaseWindows();
    void bringDisplayOnTop();
    // Shows or hides the buttons of an action that the request's configuration defines.
    void setButtonVisible(int action, bool visible);
    void processPendingEvents();
    // Takes an option out of the copy of the request's configuration that the windows were
    // made from (on the GUI thread, which reads that copy), and whether the copy holds one.
    void eraseRequestOption(std::int32_t code);
    bool requestHasOption(std::int32_t code) const;

    // The pad library's device chosen in the combo box; empty when there is none.
    std::shared_ptr<TORVEX::SignPad::TabletInfo> selectedDevice() const;
    // The device chosen now becomes the device of the running request.
    void fixRequestDevice();
    void setCaptureDevice(const std::weak_ptr<TORVEX::SignPad::CaptureDevice>& device);
    // The widget trees of the last window creation, for CaptureDevice::create_widgets.
    TORVEX::SignPad::WidgetsHolder& widgets() { return widgetsHolder; }

    // Results of the last window creation (read after createWindows returned).
    QString lastError() const { return lastError_; }
    QRect signRect() const { return signRect_; }
    QRect renderRect() const { return renderRect_; }
    // (0, 0, width, height of the request's background image): the signature image's size.
    QRect captureImageRect() const { return captureImageRect_; }
    bool windowsShown() const { return windowsShown_; }
    SignPadBackground* background() const { return background_; }
    // What restartApp recorded: the program's absolute path and its arguments.
    QString restartProgram() const { return restartProgram_; }
    QStringList restartArguments() const { return restartArguments_; }
    // Units of the GUI semaphore not yet taken back (for checks).
    int pendingReleases() const { return guiSemaphore.available(); }

    bool event(QEvent* event) override;

public slots:
    // Quits the program and starts it again, with the same arguments, once it has ended.
    void restartApp();
    void closeClicked();
    void cancelClicked();
    void rotateClicked();
    void retryClicked();
    void confirmClicked();
    void renderRepaint() {}

    // Rescans the attached devices, refills the combo box and, when the list changed, emits
    // updateDevicesTrayMenu_signal. Without a tablet (only the mouse, or nothing) it runs
    // again after 5000 ms.
    void detectPluggedInDevices_slot();
    void currentIndexChanged(int index);
    void connectMouseSimulator_slot(bool bConnect);
    // Shows the viewer's placeholder as a minimized taskbar entry, or hides it.
    void showFakeLectornWindow_slot(bool show);
    // Raise the document viewer's render window, or its signing window above the display page.
    void bringLectornOnTop_slot();
    void bringLectornOverQalm_slot();

signals:
    void updateDevicesTrayMenu_signal();
    void showFakeLectornWindow_signal(bool show);
    // Raised from any thread; queued to the slots of the same stem on the GUI thread.
    void bringLectornOnTop_signal();
    void bringLectornOverQalm_signal();

private:
    SignPadGUI();
    void fillDevicesComboBox(int wanted);
    void publishDeviceList();
    void updateDeviceWarnings(int count);
    void showNoTabletWarning();
    void showLoader();
    void hideLoader();
    // Hands an event to the GUI thread and waits until it was handled.
    void postAndWait(int type);
    bool createSignWindow(Configuration& configuration);
    void showSignWindow();
    void closeSignWindow();
    void updateButtons();
    void applyButtonVisible();
    void addLabels(const Configuration& configuration, TORVEX::SignPad::WCaptureWindow* capture,
                   TORVEX::SignPad::WRenderWindow* render) const;
    void addButtons(const Configuration& configuration, TORVEX::SignPad::WCaptureWindow* capture,
                    TORVEX::SignPad::WRenderWindow* render) const;

    DeviceLister lister;
    QPointer<QComboBox> devicesComboBox_;
    QTimer* retryTimer;
    QVector<Device> devices;
    bool detectedOnce = false;
    std::atomic<bool> shuttingDown{false};
    std::atomic<int> selectedDeviceId{-1};
    std::atomic<bool> dtuPresent{false};
    int tabletCount_ = 0;

    // The no-tablet warning and the loader.
    std::unique_ptr<NoTabletWarningSchedule> warningSchedule;
    bool noTabletWarningEnabled = true;
    QPointer<QWarningWidget> warningWidget;
    bool noTabletWarningShown = false;
    Loader* loader_ = nullptr;
    bool loaderShown = false;
    bool connectionLost = false;
    FakeLectornWindow* fakeLectornWindow_ = nullptr;

    // The pen-to-mouse simulation of a pen display; the device is the GUI thread's.
    std::shared_ptr<TORVEX::SignPad::CaptureDevice> mouseSimulatorDevice;
    std::shared_ptr<TORVEX::SignPad::MouseSimulator> customMouseSimulator;
    std::shared_ptr<TORVEX::SignPad::Synchronizator> mouseSimulatorWait;
    std::shared_ptr<TORVEX::SignPad::Synchronizator> remoteConnectWait;
    QMutex waitMutex;  // guards the two waits, woken from the channel backend's thread

    // The windows of a capture.
    std::shared_ptr<TORVEX::SignPad::TabletInfo> requestDevice;
    std::weak_ptr<TORVEX::SignPad::CaptureDevice> captureDevice;
    SignPadBackground* background_;
    bool windowsShown_ = false;
    QSemaphore guiSemaphore{0};
    int pendingButtonAction = 0;
    bool pendingButtonVisible = false;
    bool windowsCreated = false;
    QRect signRect_;
    QRect captureImageRect_;
    QRect renderRect_;
    QString lastError_;
    TORVEX::SignPad::WidgetsHolder widgetsHolder;
    Configuration requestConfiguration;
    bool restartRequested = false;
    QStringList restartArguments_;
    QString restartProgram_;

    mutable QMutex mutex;  // guards the two below, read by request threads
    QStringList deviceKinds;
    int selectedIndex = 0;
};
