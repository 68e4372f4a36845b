#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;
struct udev;
struct udev_monitor;

// Reports human-interface devices (signature pads, tablets, keyboards, mice) as they are
// plugged in and pulled out, from the kernel's device events as udev passes them on. Each
// event names the device's USB (or Bluetooth) vendor and product numbers. Where udev does
// not run (a container), start() fails and nothing is ever reported.
namespace Platform {
namespace Devices {

class HidDeviceMonitor : public QObject {
    Q_OBJECT
public:
    explicit HidDeviceMonitor(QObject* parent = nullptr);
    ~HidDeviceMonitor() override;

    // Starts listening in the calling thread's event loop. False, with the reason in *error,
    // when no device events can be received.
    bool start(QString* error = nullptr);
    void stop();
    bool isListening() const;

signals:
    // A device was added (true) or removed (false). vendorId and productId are 0 when the
    // event does not name them; sysPath identifies the device.
    void hidDeviceChanged(bool added, quint16 vendorId, quint16 productId, const QString& sysPath);

private slots:
    void readEvents();

private:
    struct UdevDeleter {
        void operator()(udev* handle) const;
    };
    struct MonitorDeleter {
        void operator()(udev_monitor* handle) const;
    };
    std::unique_ptr<udev, UdevDeleter> context;
    std::unique_ptr<udev_monitor, MonitorDeleter> monitor;
    QSocketNotifier* notifier = nullptr;
};

}  // namespace Devices
}  // namespace Platform
