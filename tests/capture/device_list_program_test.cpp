// The device list of the real zentrel follows simulated STU pads that tools/stupad.py plugs and
// unplugs: "/version" (curl), and the tray menu rebuilt from the device combo box, whose
// entries the program logs each time it rebuilds the menu.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

#include "ServiceGet.h"
#include "TestEnv.h"
#include "ZentrelUnderTest.h"
#include "signpad/TabletDisplayNames.h"

namespace {

struct Listing {
    QStringList devices;
    int selected = -1;
};

// The "devices" and "selectedDeviceIndex" of "/version".
Listing version(quint16 port)
{
    const QJsonObject object = QJsonDocument::fromJson(TestEnv::serviceGet(port, "/version")).object();
    Listing listing;
    for (const QJsonValue& device : object.value("devices").toArray())
        listing.devices << device.toString();
    listing.selected = object.value("selectedDeviceIndex").toString().toInt();  // a number in a string
    return listing;
}

// The entries of the last tray menu the program built, as it logged them.
QString lastTrayMenu(const QString& log)
{
    const QString tag = "MainDialog::updateDevicesTrayMenu_slot(): ";
    const int at = log.lastIndexOf(tag);
    if (at < 0)
        return QString();
    const int start = at + tag.size();
    return log.mid(start, log.indexOf('\n', start) - start);
}

QJsonObject stupad(const QStringList& args)
{
    QByteArray out;
    TestEnv::run("python3", QStringList{ZENTREL_SOURCE_DIR "/tools/stupad.py"} + args, &out, 30000);
    return QJsonDocument::fromJson(out).object();
}

}  // namespace

// One pad from the start; unplugged, the menu falls back to what remains and the lost
// connection is logged once, however many detection passes follow; plugged again, the pad is
// back in both.
TEST(DeviceListProgram, ComboTrayMenuAndVersionFollowThePads)
{
    ZentrelUnderTest app("device-list", "[signpad]\nstuSimulatorControl=true\nstuSimulatorPads=0xA5\n");
    const QString lost = "Connection with tablet was lost!";
    Listing listing;
    QString menu;
    auto settle = [&](const std::function<bool()>& done) {
        return TestEnv::waitFor(
            [&] {
                listing = version(app.port);
                menu = lastTrayMenu(app.log());
                return done();
            },
            15000);
    };
    // The pad listed first and chosen, under its display name; the mouse after it.
    const QString withPad = QString("[x] 1: %1, [ ] 2: Mouse")
                                .arg(QString::fromStdString(TORVEX::SignPad::TabletDisplayNames::instance().second));
    const QString withoutPad = "[x] 1: Mouse";

    ASSERT_TRUE(settle([&] { return listing.devices.value(0) == "STU_530" && menu == withPad; }))
        << listing.devices.join(',').toStdString() << "\n"
        << menu.toStdString() << "\n"
        << app.log().toStdString();
    EXPECT_EQ(listing.devices, (QStringList{"STU_530", "MOUSE"}));
    EXPECT_EQ(listing.selected, 0);

    ASSERT_TRUE(stupad({"unplug", "1"}).value("ok").toBool());
    ASSERT_TRUE(settle([&] { return listing.devices == QStringList{"MOUSE"} && menu == withoutPad; }))
        << listing.devices.join(',').toStdString() << "\n"
        << menu.toStdString();
    EXPECT_EQ(listing.selected, 0);
    // Further passes (the 5-s retry while no tablet is there) say it no more.
    TestEnv::processEventsFor(6000);
    EXPECT_EQ(app.log().count(lost), 1) << app.log().toStdString();

    ASSERT_TRUE(stupad({"plug", "0xA5"}).value("ok").toBool());
    EXPECT_TRUE(settle([&] { return listing.devices.value(0) == "STU_530" && menu == withPad; }))
        << listing.devices.join(',').toStdString() << "\n"
        << menu.toStdString();
    EXPECT_EQ(app.log().count(lost), 1);
}
