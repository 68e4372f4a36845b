// The reply JSON of the capture service: every key always there, the picture objects, the
// signed fields, and the pad's description.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include "TestEnv.h"
#include "capture/SignPadController.h"
#include "records/CaptureResult.h"
#include "signpad/TabletInfo.h"

using TORVEX::SignPad::TabletInfo;

// Two replies are written from records filled in by hand, so no pad or service runs: first one
// with only the error and its message set, then one with signed fields.
TEST(CaptureReply, EveryKeyIsThereAndPicturesAreObjects)
{
    CaptureResult cancelled;
    cancelled.error = 0;
    cancelled.errorMessage = "Signing cancelled";
    QJsonObject reply;
    SignPadController::writeResultJson(cancelled, reply);
    // The whole text can be compared because QJsonObject keeps its keys sorted, whatever order
    // they were inserted in. What the record leaves unset still has to appear: empty strings, an
    // empty signatures array, format PNG and scales of 100.
    EXPECT_EQ(QJsonDocument(reply).toJson(QJsonDocument::Compact),
              R"({"device_info":{"manufacturer":"","name":"","serial":"","type":"","zentrel_guid":""},"error":0,)"
              R"("errorMessage":"Signing cancelled","signature":{"biometrical_data":{"data":""},"filepath":"",)"
              R"("format":"PNG","image":"","posX":0,"posY":0,"scaleX":100,"scaleY":100},"signatures":[]})");

    CaptureResult signedFields;
    signedFields.error = 1;
    signedFields.errorMessage.clear();
    signedFields.signature.image = "iVBOR";
    signedFields.signature.biometrical_data = "2.6.14.469<xenc/>";
    SignatureEntry entry;
    // The two bytes are one character in UTF-8 (U+0161). Read as Latin-1 they would become two,
    // and the id check below would fail.
    entry.id = "field \xC5\xA1";
    entry.page = 3;
    entry.status = 1;
    entry.rectangle = {1.5, 2, 30, 40};
    entry.image.image = "AAAA";
    entry.image.posX = 7;
    // The same entry twice must give two array elements: entries are not merged by id.
    signedFields.signatures = {entry, entry};
    QJsonObject second;
    SignPadController::writeResultJson(signedFields, second);
    EXPECT_EQ(second.value("signature").toObject().value("biometrical_data").toObject().value("data").toString(),
              "2.6.14.469<xenc/>");
    const QJsonArray signatures = second.value("signatures").toArray();
    // An assertion that ends the test, since the checks below read element 0.
    ASSERT_EQ(signatures.size(), 2);
    const QJsonObject field = signatures.at(0).toObject();
    EXPECT_EQ(field.keys(), (QStringList{"id", "image", "page", "rectangle", "status"}));
    EXPECT_EQ(field.value("id").toString(), QString::fromUtf8("field \xC5\xA1"));
    EXPECT_EQ(field.value("page").toInt(), 3);
    EXPECT_EQ(field.value("status").toInt(), 1);
    // The fractional x shows that coordinates are not rounded to whole pixels.
    EXPECT_EQ(field.value("rectangle").toObject(), (QJsonObject{{"x", 1.5}, {"y", 2}, {"w", 30}, {"h", 40}}));
    EXPECT_EQ(field.value("image").toObject().value("posX").toDouble(), 7);
    // The entry's image was given no biometric data, yet the object with its data key is there.
    EXPECT_EQ(field.value("image").toObject().value("biometrical_data").toObject().keys(), QStringList{"data"});
}

// Pen displays by their model, every other pad by its name; the guid from the machine-wide
// settings, empty when they have none.
TEST(CaptureReply, DeviceTypesAndTheMachineGuid)
{
    // The path is built by appending to the variable, so it must name a single directory, not a
    // colon-separated list.
    const QString machine = QProcessEnvironment::systemEnvironment().value("XDG_CONFIG_DIRS") + "/TORVEX/zentrel.conf";
    // Written without a guid first, so that one left at this path by an earlier test cannot reach
    // the loop's empty-guid check.
    TestEnv::writeFile(machine, "[General]\n");
    // Types 0 to 5 map to models; 6 and -1 lie just outside on either side and fall back to the
    // pad's name.
    const struct {
        int tabletType;
        const char* type;
    } cases[] = {{0, "DTU1031"}, {1, "DTU1141"}, {2, "DTU1031X"}, {3, "DTH1152"},
                 {4, "DTC121"},  {5, "DTH134"},  {6, "STU-530"},  {-1, "STU-530"}};
    for (const auto& c : cases) {
        // Each pad has the same name, so a model can only come from the type: 4 must give DTC121
        // although the name says STU-530.
        const TabletInfo pad(1, c.tabletType, "STU-530", 800, 480, 0, false, 0, "SN-17");
        const DeviceInfo info = SignPadController::deviceInfoOf(pad);
        EXPECT_EQ(info.type, c.type) << c.tabletType;
        EXPECT_EQ(info.name, "STU-530");
        EXPECT_EQ(info.serial, "SN-17");
        EXPECT_EQ(info.manufacturer, "WACOM");
        EXPECT_EQ(info.zentrel_guid, "");
    }
    // The loop has already read this file in the same process, so the check below also shows that
    // a later change to the guid is picked up. The braces are part of the value.
    TestEnv::writeFile(machine, "[General]\nguid={6f1c2d3e-0000-4000-8000-00000000abcd}\n");
    const TabletInfo pad(2, 4, "DTU", 1920, 1080, 0, false, 0, "");
    EXPECT_EQ(SignPadController::deviceInfoOf(pad).zentrel_guid, "{6f1c2d3e-0000-4000-8000-00000000abcd}");
}
