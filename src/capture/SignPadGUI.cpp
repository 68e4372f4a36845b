#include "capture/SignPadGUI.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QTimer>
#include <mutex>

#include "base/BriefLock.h"
#include "signpad/CaptureDevice.h"
#include "signpad/TabletDisplayNames.h"

namespace {

// Interval of the detection retry while no tablet is attached.
constexpr int kRetryMs = 5000;

// One detection pass of the pad library and the devices it lists.
QVector<SignPadGUI::Device> padLibraryDevices()
{
    using TORVEX::SignPad::CaptureDevice;
    CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(true);
    QVector<SignPadGUI::Device> devices;
    for (const auto& info : CaptureDevice::get_plugged_in_devices())
        devices.append(
            {info->instance_id, info->device_type, QString::fromStdString(info->tablet_name), info->is_remote});
    return devices;
}

}  // namespace

SignPadGUI::SignPadGUI() : lister(padLibraryDevices), retryTimer(new QTimer(this))
{
    retryTimer->setSingleShot(true);
    retryTimer->setInterval(kRetryMs);
    connect(retryTimer, &QTimer::timeout, this, &SignPadGUI::detectPluggedInDevices_slot);
}

SignPadGUI* SignPadGUI::instance()
{
    static std::once_flag once;
    static SignPadGUI* gui = nullptr;
    std::call_once(once, [] {
        gui = new SignPadGUI;
        if (QCoreApplication::instance())
            gui->moveToThread(QCoreApplication::instance()->thread());
    });
    return gui;
}

void SignPadGUI::setDeviceLister(DeviceLister newLister)
{
    lister = std::move(newLister);
}

// Read by every "/version" request of every handler thread.
QStringList SignPadGUI::deviceTexts() const
{
    BriefLock<QMutex> lock(mutex);
    return deviceKinds;
}

int SignPadGUI::selectedDeviceIndex() const
{
    BriefLock<QMutex> lock(mutex);
    return selectedIndex;
}

void SignPadGUI::setDevicesComboBox(QComboBox* box, int deviceId)
{
    if (!box)
        return;
    if (devicesComboBox_)
        disconnect(devicesComboBox_, nullptr, this, nullptr);
    devicesComboBox_ = box;
    connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SignPadGUI::currentIndexChanged);
    selectedDeviceId = deviceId;
    detectPluggedInDevices_slot();
}

QComboBox* SignPadGUI::devicesComboBox() const
{
    return devicesComboBox_.data();
}

int SignPadGUI::selectDevice(int index)
{
    if (!devicesComboBox_)
        return -1;
    devicesComboBox_->setCurrentIndex(index >= 0 && index < devicesComboBox_->count() ? index : 0);
    return devicesComboBox_->currentIndex();
}

void SignPadGUI::shutdown()
{
    shuttingDown = true;
    retryTimer->stop();
}

void SignPadGUI::detectPluggedInDevices_slot()
{
    if (shuttingDown)
        return;
    const QVector<Device> found = lister ? lister() : QVector<Device>();
    const bool changed = !detectedOnce || found != devices;
    detectedOnce = true;
    devices = found;
    int tablets = 0;
    for (const Device& device : found) {
        if (device.type != MOUSE)
            ++tablets;
    }
    if (changed) {
        fillDevicesComboBox(selectedDeviceId);
        emit updateDevicesTrayMenu_signal();
    }
    if (tablets == 0)
        retryTimer->start();
}

void SignPadGUI::fillDevicesComboBox(int wanted)
{
    QStringList kinds;
    int index = -1;
    if (!devices.isEmpty() && wanted == -1)
        wanted = devices.first().instanceId;
    for (int i = 0; i < devices.size(); ++i) {
        const Device& device = devices.at(i);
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
    if (devices.isEmpty())
        devicesComboBox_->addItem(QStringLiteral("<No tablets found>"), QVariant());
    devicesComboBox_->setCurrentIndex(index);
    devicesComboBox_->update();
}

void SignPadGUI::currentIndexChanged(int index)
{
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
