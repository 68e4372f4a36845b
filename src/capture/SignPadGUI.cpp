/*
 * Runs the GUI side of signing: it finds the attached pads, keeps the user's choice of one, and
 * builds, shows and closes the windows a signature is drawn in. Detection runs on the GUI thread,
 * feeds the combo box, the tray menu and the no-tablet warning, and repeats by timer while no
 * tablet is there. A request thread fixes its device, hands over the capture device and then calls
 * createWindows, showWindows and closeWindows; these pass through postAndWait to event() on the
 * GUI thread and block until it is done. The finished pad windows are left in widgetsHolder.
 * Button clicks reach the capture device through a weak pointer, so a click after the device is
 * gone does nothing to it.
 */
#include "capture/SignPadGUI.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "api/RequestMapper.h"
#include "base/BriefLock.h"
#include "base/LogFormat.h"
#include "base/SettingsRegistry.h"
#include "base/Translator.h"
#include "capture/BackgroundWidget.h"
#include "capture/FakeLectornWindow.h"
#include "capture/Loader.h"
#include "capture/SignPadBackground.h"
#include "capture/SignPadGuiEvent.h"
#include "capture/SignWidget.h"
#include "channels/VCMessageType.h"
#include "channels/serverapi.h"
#include "platform/desktop/GuiThread.h"
#include "records/CaptureNames.h"
#include "shared/QtSingleApplication.h"
#include "signpad/CaptureDevice.h"
#include "signpad/MessageAsyncCommand.h"
#include "signpad/MessageDeviceList.h"
#include "signpad/MonitorEnumerator.h"
#include "signpad/Stopwatch.h"
#include "signpad/Synchronizator.h"
#include "signpad/TabletDisplayNames.h"
#include "signpad/TabletInfo.h"
#include "signpad/gui/WCaptureWindow.h"
#include "signpad/gui/WRenderWindow.h"
#include "signpad/gui/Widgets.h"
#include "signpad/remote/Serializer.h"
#include "syncview/CustomMouseSimulator.h"
#include "syncview/DisplayManger.h"
#include "syncview/QWarningWidget.h"
#include "syncview/WebApi.h"
#include "viewer/LectornModule.h"

namespace {

using TORVEX::SignPad::CaptureDevice;
using TORVEX::SignPad::Color;
using TORVEX::SignPad::RelativeRect;
using TORVEX::SignPad::TabletInfo;
using TORVEX::SignPad::WCaptureWindow;
using TORVEX::SignPad::WindowRect;
using TORVEX::SignPad::WRenderWindow;

// Interval of the detection retry while no tablet is attached.
constexpr int kRetryMs = 5000;
// How long the server waits for the client to switch its pen-to-mouse simulation.
constexpr int kRemoteMouseSimulatorMs = 5000;

// Catalogue texts of the no-tablet warning and the loader.
constexpr int kNoTabletText = 520;
constexpr int kLoaderText = 522;
constexpr int kRestartHintText = 523;

// The loader: at least this wide, this far from the screen's right and bottom edges, its
// animation this large, and off screen while it takes its natural size.
constexpr int kLoaderMinWidth = 190;
constexpr int kLoaderRightInset = 35;
constexpr int kLoaderBottomInset = 85;
constexpr int kLoaderAnimationSide = 30;
constexpr int kLoaderTextGap = 25;
constexpr int kLoaderTrailingGap = 10;
constexpr int kOffScreen = 10000;

// How long after the display window was put on top its remote session's client redraws it.
constexpr int kDisplayRefreshDelayMs = 50;

// The owner name of the pen display's connection held by the simulation.
const char* const kMouseSimulatorOwner = "MOUSE_SIMULATOR";

// Guards the sender below, which one thread may replace while another sends. Callers of
// commandChannelSender() take this lock first, because the function hands out a plain reference.
std::mutex senderLock;
SignPadGUI::CommandChannelSender& commandChannelSender()
{
    static SignPadGUI::CommandChannelSender sender;
    return sender;
}

// The default clock of the warning schedule, in seconds since startup as the pad library's
// stopwatch counts them; setWarningSources can put another clock in its place.
std::uint64_t startupSeconds()
{
    return TORVEX::SignPad::Stopwatch::startup().elapsed_seconds();
}

// Signing and render rectangles are at least this high (without zoom to sign).
constexpr int kMinSignHeight = 180;
// The signing window of a pen display or the mouse keeps this distance from its monitor's corner.
constexpr int kMonitorInset = 10;
// The event-log code of window creation.
constexpr int kInitEventCode = 1000;
// Label placement codes of the pad library: on the signing window, or on the render window.
constexpr int kLabelOnSigningWindow = 2;
constexpr int kLabelOnRenderWindow = 0;

// Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, and ignores the bits
// above. 0xFF8000 gives 255, 128, 0.
Color colorOf(std::int32_t rgb)
{
    return Color{static_cast<std::uint8_t>((rgb >> 16) & 0xFF), static_cast<std::uint8_t>((rgb >> 8) & 0xFF),
                 static_cast<std::uint8_t>(rgb & 0xFF)};
}

// The four numbers go over unscaled, so a configuration must already give them relative to the
// window, where {0, 0, 1, 1} is the whole of it.
RelativeRect relativeOf(const Rectangle& r)
{
    return RelativeRect{r.x, r.y, r.w, r.h};
}

// Grows (or shrinks) a rectangle vertically about its centre by -2 d.
void growVertically(QRect& rect, int d)
{
    // setTop and setBottom move one edge and leave the other in place. With d = -40 a rectangle
    // 100 high gains 40 above and 40 below and becomes 180 high; a positive d shrinks it the same
    // way.
    rect.setTop(rect.top() + d);
    rect.setBottom(rect.bottom() - d);
}

// The picture of a screen rectangle: the screen that holds its top-left corner, grabbed from
// the desktop; an empty picture when no screen holds it.
QPixmap grabScreenRect(const QRect& rect)
{
    QScreen* screen = QGuiApplication::screenAt(rect.topLeft());
    if (!screen)
        return QPixmap();
    const QRect geometry = screen->geometry();
    // The grab counts from the screen's own corner, not the desktop's: a rectangle at x 2000 on a
    // screen that begins at 1920 is taken from x 80.
    return screen->grabWindow(0, rect.x() - geometry.x(), rect.y() - geometry.y(), rect.width(), rect.height());
}

// A picture's size, made smaller (keeping its proportions) until it fits within room: a window
// takes the size of the screen it is shown on, never a larger one of a picture.
QSize fittedWithin(int width, int height, const QSize& room)
{
    // Negative sizes count as 0. An empty room, as when no primary screen is known, sets no limit
    // and the picture keeps its own size.
    const QSize own(std::max(width, 0), std::max(height, 0));
    if (room.isEmpty() || (own.width() <= room.width() && own.height() <= room.height()))
        return own;
    // A picture of 2000 x 1000 in a room of 1000 x 800 becomes 1000 x 500. A very flat one could
    // be rounded down to a height of 0, so each side is kept at 1 or more.
    return own.scaled(room, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// The size of the primary screen (where the render window is shown).
QSize primaryScreenSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->size() : QSize();
}

// The position block of a pad-library window inside a frame: the picture centred where it is
// smaller than the frame.
WindowRect centredIn(const QRect& frame, int width, int height)
{
    // A picture 100 high in a frame 180 high starts at 40. One that is as large as the frame or
    // larger starts at 0, so the offset is not negative.
    return WindowRect{width < frame.width() ? (frame.width() - width) / 2 : 0,
                      height < frame.height() ? (frame.height() - height) / 2 : 0, width, height};
}

// Starts the program again when the process ends, if restartApp asked for it: after the
// single-instance guard of this process is gone, so the new one does not take it for a
// running instance.
struct RestartAtExit {
    // Filled in by restartApp; the destructor reads these when the process tears down its static
    // objects, so they must hold copies and not refer to the application object, which may be gone
    // by then.
    QString program;
    QStringList arguments;
    bool wanted = false;
    ~RestartAtExit()
    {
        if (wanted)
            QProcess::startDetached(program, arguments);
    }
};

RestartAtExit& restartAtExit()
{
    // Built at the first call, which SignPadGUI::instance() makes before it creates the GUI
    // object. Static objects are destroyed in reverse order of construction, so an earlier first
    // call means a later destructor.
    static RestartAtExit restart;
    return restart;
}

// One detection pass of the pad library and the devices it lists.
QVector<SignPadGUI::Device> padLibraryDevices()
{
    using TORVEX::SignPad::CaptureDevice;
    CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(true);
    QVector<SignPadGUI::Device> devices;
    // Copies the few fields the GUI needs into plain records, which lets the detection compare a
    // new list with the last one by value.
    for (const auto& info : CaptureDevice::get_plugged_in_devices())
        devices.append(
            {info->instance_id, info->device_type, QString::fromStdString(info->tablet_name), info->is_remote});
    return devices;
}

}  // namespace

// Wires the object but detects nothing yet; the first detection comes with setDevicesComboBox or a
// direct call of the slot. The timer and the background are children, so they change threads
// together with this object.
SignPadGUI::SignPadGUI()
    : lister(padLibraryDevices),
      retryTimer(new QTimer(this)),
      customMouseSimulator(std::make_shared<TORVEX::SignPad::CustomMouseSimulator>()),
      background_(new SignPadBackground(this))
{
    noTabletWarningEnabled = Setting::read(Setting::noDeviceWarning);
    setWarningSources({}, {});
    // The three signals can be emitted from a request thread: with Qt's automatic connection the
    // slot then runs in this object's thread, where its widgets belong.
    connect(this, &SignPadGUI::showFakeLectornWindow_signal, this, &SignPadGUI::showFakeLectornWindow_slot);
    connect(this, &SignPadGUI::bringLectornOnTop_signal, this, &SignPadGUI::bringLectornOnTop_slot);
    connect(this, &SignPadGUI::bringLectornOverQalm_signal, this, &SignPadGUI::bringLectornOverQalm_slot);
    QWarningWidget::setRestartFunction([this] { restartApp(); });
    // Single shot, because each detection pass that finds no tablet starts it again. The polling
    // thus ends by itself on the first pass that finds one.
    retryTimer->setSingleShot(true);
    retryTimer->setInterval(kRetryMs);
    connect(retryTimer, &QTimer::timeout, this, &SignPadGUI::detectPluggedInDevices_slot);
}

SignPadGUI* SignPadGUI::instance()
{
    // The first caller may be a request thread. call_once makes the others wait for the finished
    // object, which is then moved to the application's thread; Qt lets only the thread an object
    // lives in push it to another, so the move has to happen here in the creating thread. Without
    // an application yet, the object stays where it is and postAndWait moves it later.
    static std::once_flag once;
    static SignPadGUI* gui = nullptr;
    std::call_once(once, [] {
        restartAtExit();  // made first, so that it is destroyed after everything made later
        gui = new SignPadGUI;
        if (QCoreApplication::instance())
            gui->moveToThread(QCoreApplication::instance()->thread());
    });
    return gui;
}

void SignPadGUI::setDeviceLister(DeviceLister newLister)
{
    // An empty function brings the pad library's own lister back.
    lister = newLister ? std::move(newLister) : DeviceLister(padLibraryDevices);
}

void SignPadGUI::setCommandChannelSender(CommandChannelSender sender)
{
    std::lock_guard<std::mutex> lock(senderLock);
    commandChannelSender() = std::move(sender);
}

void SignPadGUI::send_data_to_remote_side_over_command_channel(const std::vector<std::uint8_t>& bytes,
                                                               std::uint16_t type)
{
    CommandChannelSender sender;
    {
        // The sender is copied under the lock and called after it is released, so a slow channel
        // does not hold up setCommandChannelSender, and a sender may even replace itself without a
        // deadlock.
        std::lock_guard<std::mutex> lock(senderLock);
        sender = commandChannelSender();
    }
    if (sender)
        sender(bytes, type);
    else
        logFormat(QtWarningMsg, "SignPadGUI: no command channel; %zu bytes not sent", bytes.size());
}

// Empty arguments select the startup clock and the service probe. The warning state begins afresh
// as well: both windows are hidden and their flags cleared, so the next detection without a tablet
// decides anew what to show.
void SignPadGUI::setWarningSources(NoTabletWarningSchedule::Clock clock, NoTabletWarningSchedule::UnitProbe probe)
{
    warningSchedule = std::make_unique<NoTabletWarningSchedule>(
        clock ? std::move(clock) : NoTabletWarningSchedule::Clock(startupSeconds),
        probe ? std::move(probe) : NoTabletWarningSchedule::UnitProbe(Platform::Services::unitState),
        NoTabletWarningSchedule::configuredUnits());
    noTabletWarningShown = false;
    loaderShown = false;
    connectionLost = false;
    if (warningWidget)
        warningWidget->hide();
    if (loader_)
        loader_->hide();
}

QWarningWidget* SignPadGUI::noTabletWarning() const
{
    return warningWidget.data();
}

// Read by every "/version" request of every handler thread.
QStringList SignPadGUI::deviceTexts() const
{
    BriefLock<QMutex> lock(mutex);
    return deviceKinds;
}

int SignPadGUI::selectedDeviceIndex() const
{
    // The index is written on the GUI thread under the same mutex, so a reader on another thread
    // gets a whole value.
    BriefLock<QMutex> lock(mutex);
    return selectedIndex;
}

void SignPadGUI::setDevicesComboBox(QComboBox* box, int deviceId)
{
    if (!box)
        return;
    // A box that is replaced must no longer change the selection, so its connections to this
    // object go before the new box is stored.
    if (devicesComboBox_)
        disconnect(devicesComboBox_, nullptr, this, nullptr);
    devicesComboBox_ = box;
    connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SignPadGUI::currentIndexChanged);
    // Set before the detection, because publishing the list looks for this id in it. An id of -1
    // stands for the first device listed.
    selectedDeviceId = deviceId;
    detectPluggedInDevices_slot();
}

QComboBox* SignPadGUI::devicesComboBox() const
{
    return devicesComboBox_.data();
}

// An index outside the box falls back to the first entry: 5 in a box of three selects 0. The
// change reaches currentIndexChanged through the box's signal. Returns -1 when there is no box.
int SignPadGUI::selectDevice(int index)
{
    if (!devicesComboBox_)
        return -1;
    devicesComboBox_->setCurrentIndex(index >= 0 && index < devicesComboBox_->count() ? index : 0);
    return devicesComboBox_->currentIndex();
}

void SignPadGUI::shutdown()
{
    // Set first: from here on a detection returns at once and connectMouseSimulator_slot finds no
    // device, so nothing below is undone by a timer or a late request.
    shuttingDown = true;
    retryTimer->stop();
    disconnectMouseSimulator();
    if (loader_)
        loader_->close();
    if (fakeLectornWindow_)
        fakeLectornWindow_->close();
    if (warningWidget)
        warningWidget->deleteLater();
    if (windowsShown_) {
        closeSignWindow();
        windowsShown_ = false;
    }
    // Ends a capture still in flight the way the Cancel button does. The lock yields nothing when
    // no request holds a device.
    if (std::shared_ptr<CaptureDevice> device = captureDevice.lock())
        device->cancel_signing();
    CaptureDevice::reset_connection_with_prolonged_life();
    // Removes the folder with everything in it, snapshots included, so it comes after the windows
    // are closed and the capture is cancelled.
    QDir(Image::cacheFolder()).removeRecursively();
    disconnect(this, &SignPadGUI::showFakeLectornWindow_signal, this, &SignPadGUI::showFakeLectornWindow_slot);
    disconnect(this, &SignPadGUI::bringLectornOnTop_signal, this, &SignPadGUI::bringLectornOnTop_slot);
    disconnect(this, &SignPadGUI::bringLectornOverQalm_signal, this, &SignPadGUI::bringLectornOverQalm_slot);
    if (devicesComboBox_)
        disconnect(devicesComboBox_, nullptr, this, nullptr);
    devicesComboBox_ = nullptr;
}

void SignPadGUI::detectPluggedInDevices_slot()
{
    if (shuttingDown)
        return;
    const QVector<Device> found = lister ? lister() : QVector<Device>();
    // The first pass counts as a change even if it finds nothing; an empty list equals the initial
    // one, and without detectedOnce the combo box would not get its placeholder.
    const bool changed = !detectedOnce || found != devices;
    detectedOnce = true;
    devices = found;
    int tablets = 0;
    bool dtu = false;
    for (const Device& device : found) {
        // The mouse is listed as a device but is no tablet: a list holding just the mouse gives 0
        // here, so the warning and the retry timer still run.
        if (device.type != MOUSE)
            ++tablets;
        if (device.type == DTU)
            dtu = true;
    }
    tabletCount_ = tablets;
    // The display manager is told only when a pen display comes or goes, not on each pass.
    if (dtu != dtuPresent) {
        dtuPresent = dtu;
        emit DisplayManger::slaveWindowDisplayManger()->dtuDetected_signal(dtu);
    }
    if (changed)
        publishDeviceList();
    updateDeviceWarnings(tablets);
    if (tablets == 0)
        retryTimer->start();
}

// Called when the list has changed. In client mode the program at the other end of the session
// gets the tablets first; then the local box and the tray menu are brought up to date.
void SignPadGUI::publishDeviceList()
{
    if (serverapi::instance().sessionMode == serverapi::ClientMode) {
        logFormat(QtInfoMsg, "Sending device list to remote side (to master)");
        auto message = std::make_unique<TORVEX::SignPad::MessageDeviceList>();
        message->devices = CaptureDevice::get_plugged_in_tablets();
        send_data_to_remote_side_over_command_channel(
            TORVEX::SignPad::Serializer::instance().serialize(std::move(message)), VC_TYPE_DATA);
    }
    // Passing the present id keeps the user's choice while that device is still listed, even if
    // its position has changed.
    fillDevicesComboBox(selectedDeviceId);
    emit updateDevicesTrayMenu_signal();
    // A pen display that is present gets the simulation set again after a change of the list; if
    // its connection is already held, no second one is opened.
    if (dtuPresent)
        setMouseSimulator(true);
}

// ---- The no-tablet warning and the loader

void SignPadGUI::updateDeviceWarnings(int count)
{
    // Works as a small state machine fed by each detection. With a tablet both windows are hidden;
    // without one the loader is shown until the schedule says the warning is due, and the warning
    // then takes its place. The two flags keep later passes from opening the same window again.
    if (count > 0) {
        loaderShown = noTabletWarningShown = false;
        if (warningWidget)
            warningWidget->hide();
        hideLoader();
        // Despite its name this means that a tablet was there at this pass. The next pass without
        // one logs the loss and clears it, so a loss is logged once and not every five seconds.
        connectionLost = true;
        return;
    }
    if (warningSchedule->isNoTabletWarningDue()) {
        if (!noTabletWarningShown) {
            showNoTabletWarning();
            noTabletWarningShown = true;
        }
        hideLoader();
    } else if (!loaderShown) {
        showLoader();
        loaderShown = true;
    }
    if (connectionLost) {
        logFormat(QtWarningMsg, "Connection with tablet was lost!");
        connectionLost = false;
    }
}

void SignPadGUI::showNoTabletWarning()
{
    if (!noTabletWarningEnabled)
        return;
    const QString text =
        Translator::translate(kNoTabletText, QString::fromUtf8("<b>WARNING!</b><br>TORVEX Quorvane\u00aeZentrel does "
                                                               "not recognize any signing devices!<br><br>")) +
        Translator::translate(kRestartHintText, QStringLiteral("Try restart the application by pressing the button "
                                                               "\"Restart\".<br>"));
    // deleteLater leaves the old window alive until control is back in the event loop, so it may
    // still finish an event it is handling.
    if (warningWidget)
        warningWidget->deleteLater();
    warningWidget = QWarningWidget::showWarningWidget(text, QWarningWidget::NoTablet);
}

void SignPadGUI::showLoader()
{
    if (!noTabletWarningEnabled)
        return;
    // The loader is built once and later just shown again at the place and size it was given.
    if (loader_) {
        loader_->show();
        return;
    }
    // Registers the compiled-in resources of that name, which Qt needs when they are linked from a
    // static library, and has to run before a path in them is opened.
    Q_INIT_RESOURCE(loader);
    loader_ = new Loader(nullptr, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowStaysOnTopHint);
    loader_->setObjectName(QStringLiteral("loader"));
    loader_->setWindowTitle(QStringLiteral("%1").arg(QString::fromUtf8(RequestMapper::productTitle)));
    loader_->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    auto* layout = new QHBoxLayout(loader_);
    layout->addWidget(
        new QLabel(Translator::translate(kLoaderText, QStringLiteral("Initializing signing <br>devices...")), loader_));
    layout->addSpacing(kLoaderTextGap);
    auto* animation = new QLabel(loader_);
    animation->setObjectName(QStringLiteral("loaderAnimation"));
    auto* movie = new QMovie(QStringLiteral(":/src/resource/loader.gif"), QByteArray(), animation);
    movie->setScaledSize(QSize(kLoaderAnimationSide, kLoaderAnimationSide));
    animation->setFixedSize(kLoaderAnimationSide, kLoaderAnimationSide);
    animation->setMovie(movie);
    movie->start();
    layout->addWidget(animation);
    layout->addSpacing(kLoaderTrailingGap);

    loader_->move(kOffScreen, kOffScreen);
    loader_->show();
    // The width and height are reliable only after show() has run the layout, so the size is fixed
    // here and the corner computed from it. On a 1920 x 1080 screen a loader of 190 x 60 goes to x
    // 1920 - 190 - 35 = 1695 and y 1080 - 60 - 85 = 935.
    loader_->setFixedSize(std::max(loader_->width(), kLoaderMinWidth), loader_->height());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        loader_->move(s.x() + s.width() - loader_->width() - kLoaderRightInset,
                      s.y() + s.height() - loader_->height() - kLoaderBottomInset);
    }
}

void SignPadGUI::hideLoader()
{
    if (loader_ && loader_->isVisible())
        loader_->hide();
}

FakeLectornWindow* SignPadGUI::fakeLectornWindow()
{
    // Created on first use, without a parent widget. As a widget it has to be made on the GUI
    // thread, so call this from there.
    if (!fakeLectornWindow_)
        fakeLectornWindow_ = new FakeLectornWindow;
    return fakeLectornWindow_;
}

void SignPadGUI::bringLectornOnTop_slot()
{
    logDebugFormat("Will post BringOnTopEvent to bring lectorn on top.");
    if (ILectornInterface* viewer = lectornViewer())
        viewer->BringRenderWindowToFront();
}

void SignPadGUI::bringLectornOverQalm_slot()
{
    logDebugFormat("Will post PutOverCommercialsEvent to bring lectorn on top.");
    if (ILectornInterface* viewer = lectornViewer())
        viewer->BringSigningWindowToFront();
}

void SignPadGUI::showFakeLectornWindow_slot(bool show)
{
    FakeLectornWindow* window = fakeLectornWindow();
    if (show) {
        logDebugFormat("Show fakeLectornWindow");
        window->showMinimized();
        window->showNormal();
    } else {
        logDebugFormat("Hide fakeLectornWindow");
        window->hide();
    }
}

// ---- The pen-to-mouse simulation of a pen display

std::shared_ptr<TabletInfo> SignPadGUI::findDtuDevice() const
{
    // Takes the first pen display in the library's order; a second one would not be considered.
    const auto devices = CaptureDevice::get_plugged_in_devices();
    for (const auto& info : devices) {
        if (info->device_type == DTU)
            return info;
    }
    logFormat(QtInfoMsg, "No DTU device. Numb. of devices: %zu", devices.size());
    return nullptr;
}

void SignPadGUI::setMouseSimulator(bool connect)
{
    const int mode = serverapi::instance().sessionMode;
    switch (mode) {
        case serverapi::DesktopMode:
        case serverapi::ClientMode:
            // The simulation's device belongs to the GUI thread, as the detection and the
            // peer's command that switch it too: a request thread has it switched there and
            // waits, so that the pad is free before its own connect.
            if (!Platform::Desktop::runOnGui([this, connect] { connectMouseSimulator_slot(connect); })) {
                // runOnGui returns false in two cases. If a GUI exists but its thread has ended,
                // the device must not be touched from here and the switch is given up; if the
                // program has no GUI at all, no other thread owns the device and the switch is
                // made directly.
                if (Platform::Desktop::haveGui())
                    logFormat(QtWarningMsg, "MouseSimulator not switched: the GUI thread has ended");
                else
                    connectMouseSimulator_slot(connect);
            }
            break;
        case serverapi::ServerMode:
            connectRemoteMouseSimulator(connect);
            break;
        default:
            logFormat(QtCriticalMsg, "Unknown session mode when seting MouseSimulator! SessionMode: %d", mode);
            break;
    }
}

void SignPadGUI::connectMouseSimulator_slot(bool bConnect)
{
    if (!bConnect) {
        disconnectMouseSimulator();
        return;
    }
    // During shutdown this is empty on purpose, so the simulation cannot be connected again after
    // shutdown() has let it go. A display on the other side of a session is left to that side.
    const std::shared_ptr<TabletInfo> dtu = shuttingDown ? nullptr : findDtuDevice();
    if (!dtu || dtu->is_remote) {
        logFormat(QtWarningMsg, "Could not set MouseSimulator! No DTU tablet is present!");
        return;
    }
    // A connection that is already held is used again. If connecting throws, the exception is
    // logged, the pointer stays empty and the next call tries anew.
    if (!mouseSimulatorDevice) {
        try {
            mouseSimulatorDevice =
                CaptureDevice::connect(dtu->instance_id, kMouseSimulatorOwner, false, false, "", nullptr);
        } catch (const std::exception& e) {
            logFormat(QtCriticalMsg, "Exception while connecting to tablet for mouse simulator: %s", e.what());
        } catch (...) {
            logFormat(QtCriticalMsg, "Unknown exception while connecting to tablet for mouse simulator!");
        }
        if (!mouseSimulatorDevice)
            return;
    }
    mouseSimulatorDevice->set_mouse_simulator(customMouseSimulator);
    logFormat(QtInfoMsg, "Custom MouseSimulator is connected!");
}

// Returns true when no connection is left that this object knows of, which includes having had
// none. A use count of 2 means that someone else still holds the device: it is parked and this
// reference dropped all the same, but the result is false because the other holder keeps the
// object alive.
bool SignPadGUI::disconnectMouseSimulator()
{
    if (!mouseSimulatorDevice)
        return true;
    bool sole = true;
    const long holders = mouseSimulatorDevice.use_count();
    if (holders > 1) {
        logFormat(QtCriticalMsg, "When reseting MouseSimulator connection use count is%ld>1", holders);
        sole = false;
    }
    mouseSimulatorDevice->park();
    mouseSimulatorDevice.reset();
    if (sole)
        logFormat(QtInfoMsg, "Custom mouse simulator disconnected!");
    return sole;
}

void SignPadGUI::connectRemoteMouseSimulator(bool connect)
{
    using TORVEX::SignPad::MessageAsyncCommand;
    using TORVEX::SignPad::Synchronizator;
    try {
        auto bytes = TORVEX::SignPad::Serializer::instance().serialize(std::make_unique<MessageAsyncCommand>(
            MessageAsyncCommand::C_CONNECT_REMOTE_MOUSE_SIMULATOR, connect ? 1 : 0));
        // The wait object is made and published before the command is sent. An answer that comes
        // back at once then finds it; in the reverse order it could be missed and this thread
        // would sit out the full five seconds.
        std::shared_ptr<Synchronizator> wait = Synchronizator::create(1);
        {
            QMutexLocker lock(&waitMutex);
            mouseSimulatorWait = wait;
        }
        send_data_to_remote_side_over_command_channel(bytes, VC_TYPE_DATA);
        // A true result means that the time ran out. This is logged and the caller goes on, so a
        // silent client delays a request but does not fail it here.
        if (wait->wait(1, kRemoteMouseSimulatorMs, "SignPadGUI::connectRemoteMouseSimulator()"))
            logFormat(QtCriticalMsg, "Could not set MouseSimulator in specified time: %dms", kRemoteMouseSimulatorMs);
    } catch (...) {
        logFormat(QtCriticalMsg, "Unknown exception was thrown in SignPadGUI::connectRemoteMouseSimulator()");
    }
}

// Called when the client has answered; wakes the thread in connectRemoteMouseSimulator. The mutex
// keeps the pointer from being replaced between the test and the call.
void SignPadGUI::remoteMouseSimulatorConnected()
{
    QMutexLocker lock(&waitMutex);
    if (mouseSimulatorWait)
        mouseSimulatorWait->release_all();
}

// Lets a request thread go that waits for the pad on the other side of the session, without an
// answer having come. Nothing happens when no wait is registered.
void SignPadGUI::releaseRemoteWait()
{
    QMutexLocker lock(&waitMutex);
    if (remoteConnectWait)
        remoteConnectWait->release_all();
}

void SignPadGUI::setRemoteConnectWait(std::shared_ptr<TORVEX::SignPad::Synchronizator> wait)
{
    QMutexLocker lock(&waitMutex);
    remoteConnectWait = std::move(wait);
}

// Settles the selection first and fills the box, if there is one, afterwards. With the ids 7 and
// 9, a wanted 9 selects index 1; a wanted 4 is not found, so index 0 and id 7 are taken.
void SignPadGUI::fillDevicesComboBox(int wanted)
{
    QStringList kinds;
    int index = -1;
    if (!devices.isEmpty() && wanted == -1)
        wanted = devices.first().instanceId;
    for (int i = 0; i < devices.size(); ++i) {
        const Device& device = devices.at(i);
        // The first match wins, should an id occur twice.
        if (device.instanceId == wanted && index < 0)
            index = i;
        kinds << (device.type == DTU   ? QStringLiteral("DTU")
                  : device.type == STU ? device.name
                                       : QStringLiteral("MOUSE"));
    }
    if (index < 0)
        index = 0;
    selectedDeviceId = devices.isEmpty() ? 0 : devices.at(index).instanceId;
    {
        // deviceKinds and selectedIndex are read by request threads, so both change under one
        // lock. The lists are built beforehand to keep the lock short.
        QMutexLocker lock(&mutex);
        deviceKinds = kinds;
        selectedIndex = index;
    }
    if (!devicesComboBox_)
        return;
    // Refilling moves the current index; the selection made above stands.
    const QSignalBlocker quiet(devicesComboBox_.data());
    devicesComboBox_->clear();
    for (int i = 0; i < devices.size(); ++i) {
        const Device& device = devices.at(i);
        const QString name = device.type == STU
                                 ? QString::fromStdString(TORVEX::SignPad::TabletDisplayNames::instance().second)
                                 : device.name;
        QString text = QStringLiteral("%1: %2").arg(i + 1).arg(name);
        if (device.remote)
            text += QStringLiteral(" remote");
        devicesComboBox_->addItem(text, device.instanceId);
    }
    // The placeholder takes index 0 while the device list is empty; currentIndexChanged rejects
    // that index, so it cannot be chosen as a device.
    if (devices.isEmpty())
        devicesComboBox_->addItem(QStringLiteral("<No tablets found>"), QVariant());
    devicesComboBox_->setCurrentIndex(index);
    devicesComboBox_->update();
}

void SignPadGUI::currentIndexChanged(int index)
{
    // Qt reports -1 for a box without a current entry, and the placeholder has no device behind
    // it. Both are ignored and the former selection stands.
    if (index < 0 || index >= devices.size())
        return;
    {
        QMutexLocker lock(&mutex);
        if (index == selectedIndex)
            return;
        selectedIndex = index;
    }
    selectedDeviceId = devices.at(index).instanceId;
}

std::shared_ptr<TabletInfo> SignPadGUI::selectedDevice() const
{
    // Read once, so the whole search compares with the same id even if the user picks another
    // device meanwhile. The result is empty when the chosen device has been unplugged.
    const int id = selectedDeviceId;
    for (const auto& info : CaptureDevice::get_plugged_in_devices()) {
        if (info->instance_id == id)
            return info;
    }
    return nullptr;
}

void SignPadGUI::fixRequestDevice()
{
    // Holds on to the device chosen at this moment, so a later change in the combo box does not
    // alter the pad in the middle of a request. It must run before createWindows, which fails
    // without a request device.
    requestDevice = selectedDevice();
}

void SignPadGUI::setCaptureDevice(const std::weak_ptr<CaptureDevice>& device)
{
    // Kept as a weak pointer: the request owns the device and can let it go without the GUI
    // keeping the connection open.
    captureDevice = device;
}

// ---- Posting operations

void SignPadGUI::postAndWait(int type)
{
    // If this object was made before the application existed, it still belongs to the creating
    // thread. It is moved now, but only when that very thread is calling, as Qt does not allow
    // another one to do it.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && thread() != app->thread() && QThread::currentThread() == thread())
        moveToThread(app->thread());
    // Run on the GUI thread (at once when called there): the handler releases one unit.
    const bool ran = Platform::Desktop::runOnGui([this, type] {
        // The event can live on the stack because sendEvent returns only after event() has handled
        // it.
        SignPadGuiEvent event(type);
        QCoreApplication::sendEvent(this, &event);
    });
    // Without a run no unit was released, and acquiring one would block for good. The caller sees
    // this by the result it set beforehand, such as windowsCreated being false.
    if (!ran) {
        logFormat(QtCriticalMsg, "SignPadGUI: no GUI thread handled event %d", type);
        return;
    }
    guiSemaphore.acquire();
}

bool SignPadGUI::createWindows(const Configuration& configuration)
{
    // Reset before posting, so an event that is not handled or that throws midway counts as a
    // failure. The configuration is copied for the GUI thread to work on, and a zoomed capture
    // replaces pictures in that copy.
    windowsCreated = false;
    lastError_.clear();
    requestConfiguration = configuration;
    postAndWait(SignPadGuiEvent::CreateWindows);
    return windowsCreated;
}

void SignPadGUI::showWindows()
{
    postAndWait(SignPadGuiEvent::ShowWindows);
}

void SignPadGUI::closeWindows()
{
    postAndWait(SignPadGuiEvent::CloseWindows);
}

void SignPadGUI::releaseWindows()
{
    postAndWait(SignPadGuiEvent::ReleaseWindows);
}

void SignPadGUI::bringDisplayOnTop()
{
    postAndWait(SignPadGuiEvent::BringDisplayOnTop);
}

void SignPadGUI::setButtonVisible(int action, bool visible)
{
    // The event carries just its type, so the arguments travel in these two fields. They stay
    // valid because postAndWait does not return before the handler has read them.
    pendingButtonAction = action;
    pendingButtonVisible = visible;
    postAndWait(SignPadGuiEvent::SetButtonVisible);
}

void SignPadGUI::processPendingEvents()
{
    postAndWait(SignPadGuiEvent::ProcessPendingEvents);
}

void SignPadGUI::eraseRequestOption(std::int32_t code)
{
    // The options are read on the GUI thread, so they are changed there too; the direct access is
    // for when that thread cannot run the call.
    if (!Platform::Desktop::runOnGui([this, code] { requestConfiguration.eraseOption(code); }))
        requestConfiguration.eraseOption(code);
}

bool SignPadGUI::requestHasOption(std::int32_t code) const
{
    bool has = false;
    if (!Platform::Desktop::runOnGui([this, code, &has] { has = requestConfiguration.hasOption(code); }))
        has = requestConfiguration.hasOption(code);
    return has;
}

bool SignPadGUI::event(QEvent* event)
{
    const int type = event->type();
    // Qt's own events, deferred deletion and queued slot calls among them, must reach QObject, or
    // the connected slots would stop working.
    if (type <= QEvent::User)
        return QObject::event(event);
    try {
        switch (type) {
            case SignPadGuiEvent::CreateWindows:
                windowsCreated = createSignWindow(requestConfiguration);
                break;
            case SignPadGuiEvent::ShowWindows:
                showSignWindow();
                break;
            case SignPadGuiEvent::CloseWindows:
                closeSignWindow();
                break;
            case SignPadGuiEvent::ReleaseWindows:
                // Windows that are still shown keep their background; CloseWindows has to come
                // first.
                if (!windowsShown_)
                    background_->release();
                break;
            case SignPadGuiEvent::BringDisplayOnTop: {
                WebApi* web = WebApi::webapi();
                web->setWindowState(WebApi::OnTop, WebApi::OnTop, QStringLiteral("display"));
                // Once the window is on top, the session's client draws the pen display anew.
                QTimer::singleShot(kDisplayRefreshDelayMs, web, &WebApi::refreshTablet);
                break;
            }
            case SignPadGuiEvent::SetButtonVisible:
                applyButtonVisible();
                break;
            case SignPadGuiEvent::ProcessPendingEvents:
                QCoreApplication::processEvents();
                break;
            default:
                break;
        }
    } catch (...) {
        // No exception may leave an event handler in Qt. Catching it here also makes sure that the
        // release below runs, without which the request thread in postAndWait would not wake up.
        qDebug("Unknown exception in SignPadGUI::selectItem");
    }
    guiSemaphore.release();
    event->accept();
    return true;
}

// ---- Windows (GUI thread)

QString SignPadGUI::zoomAreaProblem(const Configuration& configuration)
{
    // Screen coordinates beyond this are no desktop's.
    constexpr double farthestCoordinate = double(1 << 24);
    const struct {
        const char* name;
        const Rectangle& area;
    } areas[] = {{"Signing area", configuration.signingArea}, {"Render area", configuration.renderArea}};
    for (const auto& a : areas) {
        const Rectangle& r = a.area;
        const auto number = [](double value) { return QString::number(value, 'g', 17); };
        // Finiteness and range are tested before anything else, because createSignWindow converts
        // these doubles to int, which is undefined for NaN or a value that does not fit. The limit
        // is 16777216, well inside int.
        for (double v : {r.x, r.y, r.w, r.h}) {
            if (!std::isfinite(v) || std::abs(v) > farthestCoordinate)
                return QStringLiteral("%1 out of bounds: x %2, y %3, w %4, h %5")
                    .arg(QLatin1String(a.name), number(r.x), number(r.y), number(r.w), number(r.h));
        }
        // The product is formed in double, where it cannot overflow as int could, and from whole
        // pixels, as the later conversion cuts the fractions off: 100.9 x 50.5 counts as 5000.
        if (r.w > Image::longestSide || r.h > Image::longestSide ||
            std::floor(std::abs(r.w)) * std::floor(std::abs(r.h)) > double(Image::mostPixels))
            return QStringLiteral("%1 too large: %2 x %3 (at most %4 a side and %5 pixels)")
                .arg(QLatin1String(a.name), number(r.w), number(r.h))
                .arg(Image::longestSide)
                .arg(Image::mostPixels);
    }
    return QString();
}

bool SignPadGUI::createSignWindow(Configuration& c)
{
    using namespace TORVEX::SignPad;
    if (selectedDeviceId == -1 || !requestDevice) {
        lastError_ = QStringLiteral("Tablet was not selected or selection is empty.");
        logFormat(QtCriticalMsg, "%s", qUtf8Printable(lastError_));
        return false;
    }
    const bool zoom = c.hasOption(OptionCode::ZOOM_TO_SIGN);
    const bool stuZoom = c.hasOption(OptionCode::SHOW_ZOOM_ON_STU);

    // Holds the device for the whole build. With none held the window part is skipped, and an
    // empty set of widgets is stored and reported as created.
    std::shared_ptr<CaptureDevice> device = captureDevice.lock();
    std::shared_ptr<WCaptureWindow> capture;
    std::shared_ptr<WRenderWindow> render;
    if (device) {
        device->log_event(kInitEventCode, "Init started");
        const int deviceType = requestDevice->device_type;
        const bool dtuOrMouse = deviceType == DTU || deviceType == MOUSE;

        // The request's pictures as they are (their texts are megabytes: not copied), or the
        // snapshots a zoomed capture takes in their place.
        Image snapshot;
        Image renderSnapshot;
        const Image* s = &c.backgroundImage;
        // The render window has a picture of its own only if the request gives both its data and
        // its format; otherwise it shows the background.
        const Image* r = !c.renderWndBackgroundImage.image.empty() && !c.renderWndBackgroundImage.format.empty()
                             ? &c.renderWndBackgroundImage
                             : &c.backgroundImage;

        bool replaceImages = true;
        int scaleWidth = 0;
        int scaleHeight = 0;
        // Has to precede the conversions to int just below.
        if (zoom && !zoomAreaProblem(c).isEmpty()) {
            lastError_ = zoomAreaProblem(c);
            logFormat(QtCriticalMsg, "%s", qUtf8Printable(lastError_));
            return false;
        }
        if (zoom) {
            signRect_ = QRect(static_cast<int>(c.signingArea.x), static_cast<int>(c.signingArea.y),
                              static_cast<int>(c.signingArea.w), static_cast<int>(c.signingArea.h));
            renderRect_ = QRect(static_cast<int>(c.renderArea.x), static_cast<int>(c.renderArea.y),
                                static_cast<int>(c.renderArea.w), static_cast<int>(c.renderArea.h));
            if (deviceType == STU) {
                if (stuZoom && requestDevice->screen_width > 0) {
                    // The pad's screen has its own aspect ratio: both rectangles take it.
                    const double ratio = double(requestDevice->screen_height) / requestDevice->screen_width;
                    // With a pad of 800 x 480 the ratio is 0.6. A rectangle of 400 x 300 should
                    // then be 240 high, so (300 - 240) / 2 = 30 is taken off at the top and at the
                    // bottom, and its centre stays put.
                    for (QRect* rect : {&signRect_, &renderRect_})
                        growVertically(*rect, static_cast<int>((rect->height() - ratio * rect->width()) / 2));
                    scaleWidth = requestDevice->screen_width;
                    scaleHeight = requestDevice->screen_height;
                } else {
                    // Without the option, or without a known screen width to divide by, the pad
                    // keeps the request's own pictures. The snapshots are still taken, since the
                    // render window uses one.
                    replaceImages = false;
                }
            }
        } else {
            // The windows take the size of the screens they are shown on: a background larger
            // than its screen is shown scaled down, and the signature is drawn as if on the
            // background's own size (WCaptureWindow::picture_size).
            renderRect_ = QRect(QPoint(0, 0), fittedWithin(s->width, s->height, primaryScreenSize()));
            if (dtuOrMouse) {
                // A pen display or the mouse signs on a monitor, so the signing window is fitted
                // to that monitor. Other pads have a screen of their own, and the signing
                // rectangle just follows the render one.
                const MonitorRect monitor = MonitorEnumerator::instance().get_tablet_monitor();
                signRect_ = QRect(QPoint(monitor.x + kMonitorInset, monitor.y + kMonitorInset),
                                  fittedWithin(s->width, s->height, QSize(monitor.width, monitor.height)));
            } else {
                signRect_ = renderRect_;
            }
            // Raises low rectangles to the minimum: a height of 100 gives (100 - 180) / 2 = -40
            // and so 180, while 300 gives 0 and stays. A flat picture thus leaves room for the
            // strokes above and below it.
            for (QRect* rect : {&signRect_, &renderRect_})
                growVertically(*rect, (rect->height() - std::max(rect->height(), kMinSignHeight)) / 2);
        }

        if (zoom) {
            // Zoom to sign: the pad shows what lies under the signing rectangle on screen.
            snapshot = *s;
            // Both copies are made before the pointers are turned to them. The two file names
            // differ so that the pad's picture and the render window's do not overwrite each
            // other.
            renderSnapshot = *r;
            s = &snapshot;
            r = &renderSnapshot;
            snapshot.format = "PNG";
            snapshot.filepath = "snapshot.png";
            snapshot.assignCachePath();
            if (snapshot.savePixmap(grabScreenRect(signRect_).toImage(), scaleWidth, scaleHeight) != Image::written) {
                lastError_ = QStringLiteral("Could not take snapshot.");
                logFormat(QtCriticalMsg, "%s", qUtf8Printable(lastError_));
                return false;
            }
            renderSnapshot.format = "PNG";
            renderSnapshot.filepath = "render_snapshot.png";
            renderSnapshot.assignCachePath();
            if (renderSnapshot.savePixmap(grabScreenRect(renderRect_).toImage(), 0, 0) != Image::written) {
                lastError_ = QStringLiteral("Could not take render snapshot.");
                logFormat(QtCriticalMsg, "%s", qUtf8Printable(lastError_));
                return false;
            }
            // The idle and post-sign pictures are replaced as well, so the pad does not switch to
            // a picture of another size before or after signing.
            if (replaceImages)
                c.backgroundImage = c.idleImage = c.postSignImage = snapshot;
        }

        // Taken after the replacement above, so the sizes below are those of the picture that is
        // really shown.
        const Image& image = c.backgroundImage;
        captureImageRect_ = QRect(0, 0, image.width, image.height);
        // The widgets must exist before their window ids are asked for below, since the pad
        // library's windows are created inside them.
        background_->createSignWidget(renderRect_, signRect_, dtuOrMouse, zoom);
        background_->setLabelText(QString::fromStdString(c.windowTitle));
        updateButtons();

        BackgroundWidget* signing = background_->signingWindow();
        BackgroundWidget* renderWindow = background_->renderWindow();
        const WindowHandle parent = signing ? signing->signWidget()->winId() : 0;
        const QSize shownSize =
            zoom ? QSize(image.width, image.height) : fittedWithin(image.width, image.height, signRect_.size());
        capture = std::make_shared<WCaptureWindow>(parent, centredIn(signRect_, shownSize.width(), shownSize.height()),
                                                   c.idleImage.filepath, image.filepath, c.postSignImage.filepath, 0);
        // The window is smaller than the picture, so the library is told the true size. A
        // background of 2000 x 1000 shown at 1000 x 500 still gets its signature in 2000 x 1000.
        if (shownSize != QSize(image.width, image.height))
            capture->picture_size = {image.width, image.height};
        // With buttons the user ends the signature by Confirm, so the request's timeout is not
        // passed on.
        const int timeout = c.signingType == SignTypeCode::WithButtons ? 0 : c.signTimeout;
        capture->add_signing_area({0, 0, 1, 1}, colorOf(c.penColor), c.penWidth, timeout);

        // One widget can serve for both roles, or there may be no render widget. No render window
        // is made then, and addLabels and addButtons receive a null pointer for it.
        if (renderWindow && renderWindow != signing) {
            const QSize shownRender =
                zoom ? QSize(r->width, r->height) : fittedWithin(r->width, r->height, renderRect_.size());
            render = std::make_shared<WRenderWindow>(renderWindow->signWidget()->winId(),
                                                     centredIn(renderRect_, shownRender.width(), shownRender.height()),
                                                     r->filepath, 0);
            render->add_render_area({0, 0, 1, 1}, colorOf(c.penColor), c.penWidth);
        }
        addLabels(c, capture.get(), render.get());
        addButtons(c, capture.get(), render.get());
        device->log_event(kInitEventCode, "Init completed");
    }

    windowsCreated = true;
    auto made = std::make_unique<Widgets>();
    if (capture)
        made->set_capture_window(capture);
    if (render)
        made->set_render_window(render);
    // The widgets share ownership of the windows, which therefore outlive this function.
    WidgetsHolder holder(std::move(made));
    widgetsHolder.set(holder);
    logDebugFormat("createSignWindow");
    return true;
}

void SignPadGUI::addLabels(const Configuration& c, WCaptureWindow* capture, WRenderWindow* render) const
{
    // A label whose window was not made is dropped without an error; the request goes on without
    // it.
    for (const Label& label : c.textFields) {
        const int place =
            label.position != SignPadWindowCode::RenderWindow ? kLabelOnSigningWindow : kLabelOnRenderWindow;
        const int style = CaptureNames::mapFontStyle(label.fontStyle);
        if (CaptureNames::isOnSigningWindow(label.position)) {
            if (capture)
                capture->add_label(label.text, relativeOf(label.rectangle), place, label.fontSize, label.fontFace,
                                   style, colorOf(label.color));
        } else if (render) {
            render->add_label(label.text, relativeOf(label.rectangle), place, label.fontSize, label.fontFace, style,
                              colorOf(label.color));
        }
    }
}

void SignPadGUI::addButtons(const Configuration& c, WCaptureWindow* capture, WRenderWindow* render) const
{
    for (const Button& button : c.buttons) {
        // Translates the request's action code into the library's, so that a press on the pad is
        // reported in the library's terms.
        const int action = CaptureNames::mapButtonAction(button.action);
        if (CaptureNames::isOnSigningWindow(button.position)) {
            if (capture)
                capture->add_button(relativeOf(button.rectangle), action);
        } else if (render) {
            render->add_button(relativeOf(button.rectangle), action);
        }
    }
}

// Sets the buttons to their starting state, also after a retry or a cancel. It reads
// requestConfiguration, so it depends on createWindows having stored the request.
void SignPadGUI::updateButtons()
{
    const Configuration& c = requestConfiguration;
    const bool withButtons = c.signingType == SignTypeCode::WithButtons;
    const bool zoom = c.hasOption(OptionCode::ZOOM_TO_SIGN);
    for (int window : {SignPadBackground::RenderWindow, SignPadBackground::SigningWindow}) {
        for (const Button& button : c.buttons) {
            // Each button is handled in the pass of its own window only; the comparison skips it
            // in the other pass.
            if (CaptureNames::isOnSigningWindow(button.position) != (window == SignPadBackground::SigningWindow))
                continue;
            switch (button.action) {
                case ButtonActionCode::Cancel:
                    background_->setButtonVisible(button.action, window, true);
                    break;
                case ButtonActionCode::Confirm:
                case ButtonActionCode::Retry:
                    background_->setButtonVisible(button.action, window, withButtons);
                    break;
                case ButtonActionCode::RotateScreen:
                    background_->setButtonVisible(button.action, window, !zoom);
                    break;
                default:
                    break;
            }
        }
    }
    // The render window offers Cancel even if the request lists no such button, so the user at the
    // screen can end the signing.
    background_->setButtonVisible(ButtonActionCode::Cancel, SignPadBackground::RenderWindow, true);
}

void SignPadGUI::applyButtonVisible()
{
    for (int window : {SignPadBackground::RenderWindow, SignPadBackground::SigningWindow}) {
        for (const Button& button : requestConfiguration.buttons) {
            // Changes a button only where the request placed one with this action. The break ends
            // the search in one window; the other is still looked at, as the same action may stand
            // on both.
            if (button.action == pendingButtonAction &&
                CaptureNames::isOnSigningWindow(button.position) == (window == SignPadBackground::SigningWindow)) {
                background_->setButtonVisible(pendingButtonAction, window, pendingButtonVisible);
                break;
            }
        }
    }
}

void SignPadGUI::showSignWindow()
{
    // Zoomed windows must lie exactly over the screen rectangles their snapshots were taken from.
    // The rectangles come from createSignWindow, which has to run first.
    if (requestConfiguration.hasOption(OptionCode::ZOOM_TO_SIGN))
        background_->placeForms(renderRect_.x(), renderRect_.y(), signRect_.x(), signRect_.y());
    else
        background_->centerForms();
    windowsShown_ = true;
}

void SignPadGUI::closeSignWindow()
{
    background_->close();
    windowsShown_ = false;
}

// ---- Buttons of the pad windows

void SignPadGUI::confirmClicked()
{
    // A second click after the windows have closed no longer reaches the device, so one signature
    // is confirmed once.
    if (windowsShown_) {
        if (std::shared_ptr<CaptureDevice> device = captureDevice.lock())
            device->confirm_pressed();
    }
    closeSignWindow();
}

void SignPadGUI::cancelClicked()
{
    if (std::shared_ptr<CaptureDevice> device = captureDevice.lock()) {
        // Cleared before the device is told, so that a close event following the cancel finds the
        // windows marked as gone and does not cancel a second time. Unlike Confirm, Cancel works
        // even when the windows are not marked as shown.
        windowsShown_ = false;
        device->cancel_signing();
        updateButtons();
    }
    closeSignWindow();
}

void SignPadGUI::closeClicked()
{
    // Closing a shown window counts as a cancel; after Confirm or Cancel the flag is already false
    // and only the windows are closed.
    if (windowsShown_) {
        if (std::shared_ptr<CaptureDevice> device = captureDevice.lock()) {
            qDebug("close clicked");
            device->cancel_signing();
        }
    }
    closeSignWindow();
}

void SignPadGUI::retryClicked()
{
    std::shared_ptr<CaptureDevice> device = captureDevice.lock();
    if (!windowsShown_ || !device)
        return;
    // The windows stay open: the device starts over, the buttons return to their starting state
    // and everything is painted again.
    device->retry_pressed();
    updateButtons();
    background_->updateAll();
}

void SignPadGUI::rotateClicked()
{
    std::shared_ptr<CaptureDevice> device = captureDevice.lock();
    if (!windowsShown_ || !device)
        return;
    // Pad and screen windows are turned together, so that the picture on both keeps the same
    // orientation.
    device->rotate_pressed();
    background_->rotate();
    background_->updateAll();
}

// ---- Restart

void SignPadGUI::restartApp()
{
    qDebug("Stopping app");
    restartRequested = true;
    // The absolute path of this program and its own arguments (without the program name),
    // started directly, never through a shell.
    restartProgram_ = QCoreApplication::applicationFilePath();
    restartArguments_ = QCoreApplication::arguments().mid(1);
    // Only the single-instance program quits on "Quit"; nothing else is started again.
    auto* app = qobject_cast<QtSingleApplication*>(QCoreApplication::instance());
    // The record is complete before "Quit" is emitted, because the slots connected to that signal
    // may end the program. Emitting it has the same effect as a second instance sending the
    // message.
    RestartAtExit& restart = restartAtExit();
    restart.program = restartProgram_;
    restart.arguments = restartArguments_;
    restart.wanted = app && !restartProgram_.isEmpty();
    if (app)
        emit app->messageReceived(QStringLiteral("Quit"));
}
