#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVector>
#include <functional>

class QComboBox;
class QTimer;

// The pad-side GUI controller. Here: the list of attached capture devices, shown in the tray
// dialog's device combo box, and the device the user selected there.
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

    void setDeviceLister(DeviceLister lister);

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

public slots:
    // Rescans the attached devices, refills the combo box and, when the list changed, emits
    // updateDevicesTrayMenu_signal. Without a tablet (only the mouse, or nothing) it runs
    // again after 5000 ms.
    void detectPluggedInDevices_slot();
    void currentIndexChanged(int index);

signals:
    void updateDevicesTrayMenu_signal();

private:
    SignPadGUI();
    void fillDevicesComboBox(int wanted);

    DeviceLister lister;
    QPointer<QComboBox> devicesComboBox_;
    QTimer* retryTimer;
    QVector<Device> devices;
    bool detectedOnce = false;
    bool shuttingDown = false;
    int selectedDeviceId = -1;

    mutable QMutex mutex;  // guards the two below, read by request threads
    QStringList deviceKinds;
    int selectedIndex = 0;
};
