/*
 * Checks the pad kit from both ends: a test plugs a simulated pad into the Simulator, opens it
 * through UsbInterface and Tablet, acts on one side and looks at the other. Pen samples sent by
 * the simulator come back through the interface queue and the Collector, which decrypts them with
 * the tablet's help; images written through the tablet are read back as the pad's screen. The last
 * tests cover the control socket's folder rules and the JSON requests that drive the same pads.
 * The Simulator is one instance for the whole process, so pads have to be cleared between tests.
 */
#include "platform/stukit/StuKit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/stukit/ControlServer.h"
#include "platform/stukit/Simulator.h"

// The pad kit and its simulated pads: the contracts the STU driver and detection rely on.
using namespace WacomGSS::STU;
using Platform::StuKit::PadOptions;
using Platform::StuKit::SerialText;
using Platform::StuKit::Simulator;

namespace {

// Pads left plugged in would appear in the next test's getUsbDevices(), where several tests count
// the entries. Clearing in TearDown as well covers a test that left early on a failed ASSERT.
class StuKit : public ::testing::Test {
protected:
    void SetUp() override { Simulator::instance().unplugAll(); }
    void TearDown() override { Simulator::instance().unplugAll(); }

    // Finds the listed device whose file name is the simulator's path for the pad. The pad has to
    // be plugged in, as the state is dereferenced without a check. If it is not listed, the test
    // is marked as failed and goes on with an empty device.
    static UsbDevice deviceOf(int pad)
    {
        for (const UsbDevice& d : getUsbDevices()) {
            if (d.fileName == Simulator::instance().state(pad)->path)
                return d;
        }
        ADD_FAILURE() << "pad " << pad << " is not listed";
        return {};
    }

    // Opens the pad shared, so one test can hold several tablets on it. connect returns an error
    // code, which is false on success. The tablet takes over the interface. Tests that start a
    // capture need the handlers; the others can pass false.
    static std::unique_ptr<Tablet> open(int pad, bool withHandlers = true)
    {
        auto intf = std::make_unique<UsbInterface>();
        EXPECT_FALSE(intf->connect(deviceOf(pad), false));
        return std::make_unique<Tablet>(std::move(intf),
                                        withHandlers ? std::make_shared<OpenSSL_EncryptionHandler>() : nullptr,
                                        withHandlers ? std::make_shared<OpenSSL_EncryptionHandler2>() : nullptr);
    }
};

// Collects what the decoder hands out, decrypting through the tablet (if any).
class Collector : public ProtocolHelper::ReportHandler {
public:
    // The tablet is borrowed: it has to outlive each drain that decrypts. With null, encrypted
    // blocks stay as they came.
    explicit Collector(Tablet* tablet) : tablet(tablet) {}

    struct Sample {
        // 0 for plain reports, which carry no session.
        std::uint32_t session;
        ProtocolHelper::PenData pen;
        // Set by the onReport overload that ran, so a test can tell in which kind of report a
        // sample arrived.
        int report;
    };
    std::vector<Sample> samples;

    // Takes what is queued now and does not wait for more, so samples have to be sent before the
    // call. Each report has to be accepted by handleReport, which leads to the overloads below.
    void drain(InterfaceQueue& queue)
    {
        Report report;
        while (queue.try_getReport(report))
            EXPECT_TRUE(handleReport(report));
    }

protected:
    void onReport(const ProtocolHelper::PenData& p) override { samples.push_back({0, p, 0x10}); }
    // Only the PenData part is kept; the option value is dropped.
    void onReport(const ProtocolHelper::PenDataOption& p) override { samples.push_back({0, p, 0x11}); }
    void onReport(const ProtocolHelper::PenDataTimeCountSequence& p) override { samples.push_back({0, p, 0x12}); }
    // One encrypted report of this kind holds two pens and so adds two samples, both under the
    // report's session.
    void onReport(const ProtocolHelper::PenDataEncrypted& p) override
    {
        samples.push_back({p.sessionId, p.penData[0], 0x13});
        samples.push_back({p.sessionId, p.penData[1], 0x13});
    }
    void onReport(const ProtocolHelper::PenDataEncryptedOption& p) override
    {
        samples.push_back({p.sessionId, p.penData[0], 0x14});
        samples.push_back({p.sessionId, p.penData[1], 0x14});
    }
    void onReport(const ProtocolHelper::PenDataTimeCountSequenceEncrypted& p) override
    {
        // This kind holds a single pen, the report itself, so it adds one sample.
        samples.push_back({p.sessionId, p, 0x15});
    }
    // Works in place on the 16 bytes.
    void decrypt(std::uint8_t block[16]) override
    {
        if (tablet)
            tablet->decrypt(block);
    }

private:
    Tablet* tablet;
};

// Pressure comes first: pen(300, 1000, 2000) is pressure 300 at x 1000, y 2000.
ProtocolHelper::PenData pen(std::uint16_t pressure, std::uint16_t x, std::uint16_t y)
{
    ProtocolHelper::PenData p;
    p.rdy = 1;
    p.pressure = pressure;
    p.x = x;
    p.y = y;
    return p;
}

// True only if the call throws E or a class derived from it. Another exception, or none, gives
// false, so the expectation fails instead of the exception ending the test. Each instance is a
// plain function, which lets the failure table further down store it as a check.
template <typename E>
bool throws(const std::function<void()>& call)
{
    try {
        call();
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
    return false;
}

}  // namespace

TEST_F(StuKit, EnumerationKeepsPlugOrderUntilPadsComeOrGo)
{
    Simulator& sim = Simulator::instance();
    // The initialisers run from left to right, which fixes the plug order. The models are in
    // neither rising nor falling order, so a list sorted by product id would fail the checks
    // below.
    const int a = sim.plug(0xA5), b = sim.plug(0xA1), c = sim.plug(0xA3);
    EXPECT_EQ(sim.plug(0x42), 0);  // no such model
    std::vector<UsbDevice> devices = getUsbDevices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].idProduct, 0xA5);
    EXPECT_EQ(devices[1].idProduct, 0xA1);
    EXPECT_EQ(devices[2].idProduct, 0xA3);
    EXPECT_EQ(devices[0].idVendor, VendorId_Wacom);
    EXPECT_FALSE(devices[0].bulkFileName.empty());  // the 0xA5 has a bulk endpoint
    EXPECT_TRUE(devices[1].bulkFileName.empty());
    EXPECT_EQ(getUsbDevices()[2].fileName, devices[2].fileName);  // stable while nothing changes

    ASSERT_TRUE(sim.unplug(b));
    // The gap closes: the third pad moves from index 2 to index 1, and the order of the others is
    // kept.
    devices = getUsbDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].fileName, sim.state(a)->path);
    EXPECT_EQ(devices[1].fileName, sim.state(c)->path);
    const int d = sim.plug(0xA1);
    // A pad of the same model as the removed one goes to the end of the list, not into the old
    // place.
    EXPECT_EQ(getUsbDevices().back().fileName, sim.state(d)->path);
    EXPECT_NE(sim.state(d)->path, devices[0].fileName);
}

TEST_F(StuKit, OpensAreSharedUnlessExclusive)
{
    const int pad = Simulator::instance().plug(0xA5);
    const UsbDevice device = deviceOf(pad);
    UsbInterface first, second, exclusive;
    EXPECT_FALSE(first.connect(device, false));
    EXPECT_FALSE(second.connect(device, false));  // detection opens a pad that a driver holds
    // The simulator counts both handles, so a second open does not replace the first.
    EXPECT_EQ(Simulator::instance().state(pad)->openInterfaces, 2);
    // Exclusive access is refused while shared handles exist; after both are closed it succeeds
    // and in turn shuts out a shared open.
    EXPECT_EQ(exclusive.connect(device, true), std::errc::device_or_resource_busy);
    first.disconnect();
    second.disconnect();
    EXPECT_FALSE(exclusive.connect(device, true));
    EXPECT_EQ(first.connect(device, false), std::errc::device_or_resource_busy);

    // An injected connect failure answers once, with a readable message.
    exclusive.disconnect();
    // The exclusive handle was closed just before, so an error from the next connect comes from
    // the injection and not from a busy pad.
    ASSERT_TRUE(Simulator::instance().failNext(pad, "connect", "io"));
    const std::error_code failed = first.connect(device, false);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(failed.message().empty());
    EXPECT_FALSE(first.connect(device, false));
    EXPECT_EQ(first.getProductId(), 0xA5);

    UsbDevice gone = device;
    // The rest of the copy still describes a pad that is plugged in, so the file name alone
    // decides which pad is opened.
    gone.fileName = "stusim:999";
    EXPECT_EQ(second.connect(gone, false), std::errc::no_such_device);
}

TEST_F(StuKit, SerialReportsArePresentOrThrow)
{
    Simulator& sim = Simulator::instance();
    struct Case {
        std::uint16_t model;
        PadOptions options;
        // Whether the pad is expected to answer each serial report; where false, reading it has to
        // throw.
        bool eserial, uid2;
    } cases[] = {
        {0xA5, {}, true, true},
        {0xA1, {}, false, true},  // a model without Eserial
        {0xA2, {}, false, false},
        {0xA5, {SerialText::given(""), SerialText::absent()}, true, false},
        {0xA5, {SerialText::given("ABCDEFGHIJKLMNOP"), SerialText::given("0123456789XYZ")}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // Pads of earlier rows stay plugged in; open() still picks the right one, by its path.
        const int pad = sim.plug(c.model, c.options);
        auto tablet = open(pad, false);
        EXPECT_EQ(tablet->getProductId(), c.model);
        EXPECT_EQ(tablet->getCapability().screenWidth, Simulator::modelCapability(c.model).screenWidth);
        if (c.eserial) {
            const std::string text = tablet->getEserial();
            EXPECT_LE(text.size(), 13u);
            if (c.options.eserial.kind == SerialText::Default) {
                EXPECT_EQ(text.size(), 13u);
            } else {
                // A given text is cut to 13 characters: the 16 of "ABCDEFGHIJKLMNOP" come back as
                // "ABCDEFGHIJKLM". An empty given text comes back empty and does not throw, unlike
                // an absent one.
                EXPECT_EQ(text, c.options.eserial.text.substr(0, 13));
            }
        } else {
            EXPECT_TRUE(throws<Interface::report_not_supported_error>([&] { tablet->getEserial(); }));
        }
        if (c.uid2) {
            // Only the length is checked: the 13 characters given as "0123456789XYZ" also come
            // back as 10.
            EXPECT_EQ(tablet->getUid2().size(), 10u);
        } else {
            EXPECT_TRUE(throws<Interface::report_not_supported_error>([&] { tablet->getUid2(); }));
        }
    }
}

TEST_F(StuKit, ReportsAreEncryptedForTheSessionAfterStartCapture)
{
    Simulator& sim = Simulator::instance();
    struct Case {
        std::uint16_t model;
        bool report80;
        bool prime;
        int type;
        // The report that carries samples before startCapture and the one that carries them after
        // it, numbered as in the Collector.
        int plainReport, encryptedReport;
    } cases[] = {
        {0xA5, true, true, 3, 0x10, 0x15},  // key transport
        {0xA1, true, true, 2, 0x10, 0x13},  // no list of reports: report 80 counts as there, DH is used
        {0xA3, false, true, 2, 0x10, 0x14},
        {0xA4, true, false, 3, 0x12, 0x15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const int pad = sim.plug(c.model);
        auto tablet = open(pad);
        auto bystander = open(pad);  // opened beside it, never starts a capture
        EXPECT_EQ(tablet->isSupported(ReportId_EncryptionCommand), c.report80);
        const auto prime = tablet->getDHprime();
        EXPECT_EQ(prime != decltype(prime){}, c.prime);

        ASSERT_TRUE(sim.sendSamples(pad, {pen(300, 1000, 2000)}, std::nullopt, 0));
        Collector plain(tablet.get());
        plain.drain(*tablet->interfaceQueue());
        ASSERT_EQ(plain.samples.size(), 1u);
        EXPECT_EQ(plain.samples[0].report, c.plainReport);
        EXPECT_EQ(plain.samples[0].pen.x, 1000);
        // The bystander's queue received the plain sample too. Emptying it here leaves only
        // encrypted reports for the outsider check below.
        Collector(nullptr).drain(*bystander->interfaceQueue());

        tablet->startCapture(4242);
        // Tablet and simulator each keep the type they settled on; both have to agree.
        EXPECT_EQ(tablet->encryptionType(), c.type);
        EXPECT_EQ(sim.state(pad)->encryptionType, c.type);
        ASSERT_TRUE(sim.sendSamples(pad, {pen(300, 1001, 2001), pen(400, 1002, 2002)}, std::nullopt, 0));
        // The 7 takes the place of the capture's session id for this sample only, which shows that
        // the id is read from the report and not remembered from startCapture.
        ASSERT_TRUE(sim.sendSamples(pad, {pen(500, 1003, 2003)}, 7, 0));
        Collector decrypted(tablet.get());
        decrypted.drain(*tablet->interfaceQueue());
        // Two-sample reports pair the third sample with the pen taken out of range.
        ASSERT_EQ(decrypted.samples.size(), c.type == 2 ? 4u : 3u);
        // Stops at three, as a fourth sample is only the filler. For i = 2 it expects x 1003, y
        // 2003, pressure 500 and session 7.
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(decrypted.samples[i].report, c.encryptedReport);
            EXPECT_EQ(decrypted.samples[i].pen.x, 1001 + i);
            EXPECT_EQ(decrypted.samples[i].pen.y, 2001 + i);
            EXPECT_EQ(decrypted.samples[i].pen.pressure, 300 + 100 * i);
            EXPECT_EQ(decrypted.samples[i].session, i < 2 ? 4242u : 7u);
        }
        // Without the session's key the same reports are noise.
        Collector outsider(bystander.get());
        // The same reports, decoded through a tablet that never started a capture. Equal counts
        // show that they were delivered in full; the first session id shows that they were not
        // readable.
        outsider.drain(*bystander->interfaceQueue());
        ASSERT_EQ(outsider.samples.size(), decrypted.samples.size());
        EXPECT_NE(outsider.samples[0].session, 4242u);

        // Closing the capturing interface ends the session: plain reports again.
        tablet.reset();
        // The capturing tablet has just been destroyed, so the collectors made with it hold a
        // dangling pointer and must not drain again. The bystander is still connected and receives
        // this sample.
        ASSERT_TRUE(sim.sendSamples(pad, {pen(300, 5, 6)}, std::nullopt, 0));
        Collector after(nullptr);
        after.drain(*bystander->interfaceQueue());
        ASSERT_EQ(after.samples.size(), 1u);
        EXPECT_EQ(after.samples[0].report, c.plainReport);
    }
    const int plainOnly = sim.plug(0xA2);
    auto tablet = open(plainOnly);
    EXPECT_FALSE(tablet->isSupported(ReportId_EncryptionCommand));
    EXPECT_EQ(tablet->getDHprime(), (std::array<std::uint8_t, 16>{}));
    // A pad without the encryption command refuses a capture; it does not fall back to sending
    // plain reports.
    EXPECT_TRUE(throws<Interface::write_not_supported_error>([&] { tablet->startCapture(1); }));
}

TEST_F(StuKit, WriteImageChecksTheLengthOfItsModeAndPaintsTheScreen)
{
    Simulator& sim = Simulator::instance();
    enum Outcome { Ok, NotSupported, IoError };
    struct Case {
        std::uint16_t model;
        EncodingMode mode;
        // -1 is one byte too short and 1 is one too long; both have to be refused.
        long delta;  // bytes more than the mode needs
        Outcome outcome;
    } cases[] = {
        {0xA5, EncodingMode::EncodingMode_24bit_Bulk, 0, Ok},
        {0xA5, EncodingMode::EncodingMode_24bit, 0, Ok},
        {0xA5, EncodingMode::EncodingMode_16bit_Bulk, 0, Ok},
        {0xA5, EncodingMode::EncodingMode_1bit, 0, Ok},
        {0xA5, EncodingMode::EncodingMode_24bit, -1, IoError},
        {0xA5, EncodingMode::EncodingMode_1bit, 1, IoError},
        {0xA3, EncodingMode::EncodingMode_16bit, 0, Ok},
        {0xA3, EncodingMode::EncodingMode_24bit, 0, NotSupported},       // deeper than the screen
        {0xA3, EncodingMode::EncodingMode_16bit_Bulk, 0, NotSupported},  // no bulk endpoint
        {0xA1, EncodingMode::EncodingMode_1bit, 0, Ok},
        {0xA1, EncodingMode::EncodingMode_1bit_Raw, 0, Ok},
        {0xA1, EncodingMode::EncodingMode_16bit, 0, NotSupported},
        {0xA1, static_cast<EncodingMode>(0x07), 0, NotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + " mode " + std::to_string(static_cast<int>(c.mode)));
        const int pad = sim.plug(c.model);
        auto tablet = open(pad, false);
        const Capability cap = tablet->getCapability();
        const std::size_t size = imageSize(static_cast<std::uint8_t>(c.mode), cap.screenWidth, cap.screenHeight);
        // The sum is signed so that -1 shortens the buffer. A negative delta larger than the size
        // would turn into a huge length when cast back.
        std::vector<std::uint8_t> data(static_cast<std::size_t>(static_cast<long>(size) + c.delta), 0);
        switch (c.outcome) {
            case Ok:
                EXPECT_NO_THROW(tablet->writeImage(c.mode, data));
                // The simulator has to have recorded the mode the tablet sent. Each row plugs in a
                // new pad, so the value cannot come from an earlier row.
                EXPECT_EQ(sim.state(pad)->lastImageMode, static_cast<int>(c.mode));
                break;
            case NotSupported:
                EXPECT_TRUE(throws<Interface::write_not_supported_error>([&] { tablet->writeImage(c.mode, data); }));
                break;
            case IoError:
                EXPECT_TRUE(throws<Interface::io_error>([&] { tablet->writeImage(c.mode, data); }));
                break;
        }
        sim.unplug(pad);
    }

    // What is written is what the screen shows: a red left half at 24 bits, then one bit.
    const int pad = sim.plug(0xA5);
    auto tablet = open(pad, false);
    QImage picture(800, 480, QImage::Format_RGB32);
    // A new QImage has undefined pixels; the fill also makes the right half white.
    picture.fill(Qt::white);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 400; ++x)
            picture.setPixel(x, y, qRgb(255, 0, 0));
    tablet->writeImage(EncodingMode::EncodingMode_24bit_Bulk,
                       ProtocolHelper::flatten(picture, 800, 480, EncodingMode::EncodingMode_24bit_Bulk));
    QImage screen = sim.screen(pad);
    // One point from each side of the edge at x = 400, both well away from it.
    EXPECT_EQ(screen.pixel(10, 10), qRgb(255, 0, 0));
    EXPECT_EQ(screen.pixel(700, 10), qRgb(255, 255, 255));
    tablet->writeImage(EncodingMode::EncodingMode_1bit,
                       ProtocolHelper::flatten(picture, 800, 480, EncodingMode::EncodingMode_1bit));
    // The first copy does not follow the pad, so the screen has to be fetched again after each
    // write.
    screen = sim.screen(pad);
    EXPECT_EQ(screen.pixel(10, 10), qRgb(0, 0, 0));  // red is dark at one bit
    // The picture is 800 wide; a width of 640 is refused, not scaled or cropped.
    EXPECT_THROW(ProtocolHelper::flatten(picture, 640, 480, EncodingMode::EncodingMode_1bit), std::invalid_argument);
    tablet->setClearScreen();
    EXPECT_EQ(sim.screen(pad).pixel(10, 10), qRgb(255, 255, 255));
}

// Needs no pad, hence no fixture. In the table the flags 0, 0x01 and 0x10 give way to a value that
// follows from the product, while 0x02, 0x08 and 0x0C come back unchanged: 0xA5 gives 15 for flag
// 0 but 2 for flag 0x02.
TEST(StuKitRules, EncodingFlagRule)
{
    const struct {
        std::uint16_t product;
        std::uint8_t flag, expected;
    } cases[] = {{0xA3, 0, 6},    {0xA5, 0, 15},      {0xA8, 0x01, 15},   {0xA1, 0, 2},
                 {0xA7, 0x10, 2}, {0xA5, 0x02, 0x02}, {0xA3, 0x08, 0x08}, {0xA1, 0x0C, 0x0C}};
    for (const auto& c : cases)
        EXPECT_EQ(ProtocolHelper::simulateEncodingFlag(c.product, c.flag), c.expected)
            << std::hex << c.product << " " << int(c.flag);
}

TEST_F(StuKit, InkingDrawsTheStrokeOnTheScreen)
{
    Simulator& sim = Simulator::instance();
    const int pad = sim.plug(0xA5);
    auto tablet = open(pad, false);
    // The stroke is accepted with inking off too; only the drawing is left out.
    ASSERT_TRUE(sim.stroke(pad, {{100, 100}, {200, 100}, {300, 100}}));
    EXPECT_EQ(qGray(sim.screen(pad).pixel(200, 100)), 255);  // inking off: nothing drawn
    tablet->setInkingMode(1);
    ASSERT_TRUE(sim.stroke(pad, {{100, 100}, {200, 100}, {300, 100}}));
    const QImage screen = sim.screen(pad);
    EXPECT_LT(qGray(screen.pixel(200, 100)), 100);
    // x = 150 lies halfway between the first two points of the stroke, so it is dark only if a
    // line joins them.
    EXPECT_LT(qGray(screen.pixel(150, 100)), 100);  // joined, not dots
    // 50 pixels below the line the screen has to stay white.
    EXPECT_EQ(qGray(screen.pixel(200, 150)), 255);
    EXPECT_EQ(sim.state(pad)->inkingMode, 1);
}

TEST_F(StuKit, StatusUnplugAndInjectedFailures)
{
    Simulator& sim = Simulator::instance();
    const int pad = sim.plug(0xA5);
    auto tablet = open(pad);
    EXPECT_EQ(tablet->getStatus().statusCode, Status::Ready);
    // The codes have to come through unchanged, up to 255, the largest that fits the byte.
    for (std::uint8_t code : {1, 2, 255}) {
        ASSERT_TRUE(sim.setStatus(pad, code));
        EXPECT_EQ(tablet->getStatus().statusCode, code);
    }

    // Each injected failure fires once, on its own operation.
    struct Case {
        const char* op;
        const char* error;
        // Holds the tablet by reference, so the tablet has to live as long as the table.
        std::function<void()> call;
        // An instance of throws for the exception type that the error name in the same row stands
        // for.
        std::function<bool(const std::function<void()>&)> check;
    } cases[] = {
        {"capability", "timeout", [&] { tablet->getCapability(); }, throws<Interface::timeout_error>},
        {"eserial", "io", [&] { tablet->getEserial(); }, throws<Interface::io_error>},
        {"inking", "write_not_supported", [&] { tablet->setInkingMode(1); },
         throws<Interface::write_not_supported_error>},
        {"clear", "not_connected", [&] { tablet->setClearScreen(); }, throws<Interface::not_connected_error>},
        {"status", "system", [&] { tablet->getStatus(); }, throws<std::system_error>},
        {"image", "other", [&] { tablet->writeImage(EncodingMode::EncodingMode_1bit, {}); }, throws<std::logic_error>},
        {"startCapture", "device_removed", [&] { tablet->startCapture(3); }, throws<Interface::device_removed_error>},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        ASSERT_TRUE(sim.failNext(pad, c.op, c.error));
        // The image row passes no data, which on its own would be an io_error for the wrong
        // length. It expects a logic_error, so the injected failure has to come before the length
        // check.
        EXPECT_TRUE(c.check(c.call));
    }
    // The first row made this same call fail; now it works again.
    EXPECT_NO_THROW(tablet->getCapability());
    // An unknown operation or error name is refused when the failure is requested, so a misspelt
    // row would stop at the ASSERT above.
    EXPECT_FALSE(sim.failNext(pad, "nothing", "io"));
    EXPECT_FALSE(sim.failNext(pad, "status", "nothing"));

    // A system error may come without any text.
    ASSERT_TRUE(sim.failNext(pad, "status", "system", ""));
    try {
        tablet->getStatus();
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
        // std::system_error normally builds its text from the error code, so code that shows or
        // logs the message has to cope with an empty one.
        EXPECT_STREQ(e.what(), "");
    }

    // A reader failure reaches the waiting reader at once.
    ASSERT_TRUE(sim.failNext(pad, "read", "io", "pipe broke"));
    Report report;
    // No samples were sent, so only the injected failure can end this wait; without it the test
    // would hang.
    EXPECT_TRUE(throws<Interface::io_error>([&] { tablet->interfaceQueue()->wait_getReport(report); }));

    // Pulling the pad out: every open interface learns it, and the pad is gone.
    auto other = open(pad);
    // Taken before the pad is pulled, and shared, so the queue stays valid whatever becomes of the
    // interface.
    std::shared_ptr<InterfaceQueue> queue = other->interfaceQueue();
    ASSERT_TRUE(sim.unplug(pad));
    // The removal reaches a reader through the queue and a caller through the next request, as the
    // same exception.
    EXPECT_TRUE(throws<Interface::device_removed_error>([&] { queue->wait_getReport(report); }));
    EXPECT_TRUE(throws<Interface::device_removed_error>([&] { other->getStatus(); }));
    EXPECT_TRUE(getUsbDevices().empty());
    EXPECT_FALSE(sim.stroke(pad, {{1, 1}}));

    // The stop predicate ends a waiting reader without a report.
    const int next = sim.plug(0xA1);
    auto third = open(next);
    // Set before the notification, so that a woken reader finds the predicate already true. Here
    // the wait starts afterwards and has to return without sleeping.
    third->getInterface().queueSetPredicateAll(true);
    third->getInterface().queueNotifyAll();
    // Being told to stop is a plain false, unlike a failure or a removed pad, which throw.
    EXPECT_FALSE(third->interfaceQueue()->wait_getReport(report));
}

TEST_F(StuKit, ControlSocketOnlyInAFolderOfThisUserAlone)
{
    const std::string base = QDir::tempPath().toStdString() + "/stukit-control-" + std::to_string(::getpid());
    // mkdir fails on a folder that exists, so remains of an earlier run with the same process id
    // have to go first.
    QDir(QString::fromStdString(base)).removeRecursively();
    ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
    Platform::StuKit::ControlServer server;
    std::string error;

    // A folder others may enter, and a file that is not a socket under the socket's name, are
    // left alone.
    const std::string shared = base + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask: under 077, a requested 0755 would become 0700 and the
    // refusal would not be tested. chmod sets the exact bits.
    ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
    EXPECT_FALSE(server.start(shared, &error));
    EXPECT_NE(error.find("is not a folder private to this user"), std::string::npos) << error;
    const std::string occupied = base + "/occupied";
    ASSERT_EQ(::mkdir(occupied.c_str(), 0700), 0);
    // Has to be the name the server gives its socket, or the two would not collide; the fresh case
    // below looks for the same name.
    QFile file(QString::fromStdString(occupied + "/control"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(server.start(occupied, &error));
    // The refused start must not have deleted the file to make room for the socket.
    EXPECT_TRUE(QFile::exists(file.fileName()));

    // A missing folder is made private; the socket is the user's alone.
    const std::string fresh = base + "/fresh";
    ASSERT_TRUE(server.start(fresh, &error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits, with setuid, setgid and sticky,
    // so a stray special bit would fail too.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // lstat looks at the entry itself, so a symbolic link to a socket would not pass.
    ASSERT_EQ(::lstat(server.socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    server.stop();
    // Stopping removes the socket file, so nothing is left under that name for a later start to
    // meet.
    EXPECT_NE(::lstat((fresh + "/control").c_str(), &info), 0);
    QDir(QString::fromStdString(base)).removeRecursively();
}

TEST_F(StuKit, ControlRequestsDriveThePads)
{
    using Platform::StuKit::ControlServer;
    // execute() is called directly, without a server or a socket. The null eserial asks for a pad
    // without that serial, and its state then holds an empty text.
    const QJsonObject plugged =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(ControlServer::execute(R"({"cmd":"plug","model":"0xA2","eserial":null})")))
            .object();
    ASSERT_TRUE(plugged.value("ok").toBool());
    const int pad = plugged.value("pad").toInt();
    EXPECT_TRUE(Simulator::instance().state(pad)->eserial.empty());
    // The rows run in order on one pad: "screen" says "no such pad" because the row before it
    // unplugged the pad. Answers are compared as text, so the order of the keys counts, "error"
    // before "ok".
    const struct {
        std::string request;
        std::string answer;
    } cases[] = {
        {R"({"cmd":"status","pad":PAD,"code":255})", R"({"ok":true})"},
        {R"({"cmd":"status","pad":PAD,"code":256})", R"({"error":"code: 0 to 255","ok":false})"},
        {R"({"cmd":"fail","pad":PAD,"op":"image","error":"io"})", R"({"ok":true})"},
        {R"({"cmd":"fail","pad":PAD,"op":"image","error":"melted"})", R"({"error":"unknown op or error","ok":false})"},
        {R"({"cmd":"stroke","pad":PAD,"points":[[10,10],[20]]})",
         R"({"error":"points: each point is [x, y]","ok":false})"},
        {R"({"cmd":"stroke","pad":PAD,"points":[[10,10],[100,100]]})", R"({"ok":true})"},
        {R"({"cmd":"tap","pad":PAD,"x":"1","y":2})", R"({"error":"x and y are numbers","ok":false})"},
        {R"({"cmd":"dance","pad":PAD})", R"({"error":"unknown command","ok":false})"},
        {R"({"cmd":"plug","model":"0xB0"})", R"({"error":"unknown model","ok":false})"},
        {R"([1,2])", R"({"error":"not a JSON object","ok":false})"},
        {R"({"cmd":"unplug","pad":PAD})", R"({"ok":true})"},
        {R"({"cmd":"screen","pad":PAD})", R"({"error":"no such pad","ok":false})"},
    };
    for (const auto& c : cases) {
        std::string request = c.request;
        // Puts the number from the plug answer in place of PAD. Requests without it, such as plug
        // or the bare array, are sent as they stand.
        const auto at = request.find("PAD");
        if (at != std::string::npos)
            request.replace(at, 3, std::to_string(pad));
        EXPECT_EQ(ControlServer::execute(request), c.answer) << request;
    }
    // The state of an unplugged pad is an empty optional, so code that may meet such a pad has to
    // check before it dereferences.
    EXPECT_FALSE(Simulator::instance().state(pad).has_value());
}
