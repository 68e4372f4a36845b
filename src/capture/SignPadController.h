#pragma once

#include <QJsonObject>
#include <atomic>
#include <memory>
#include <string>

#include "api/VarNookController.h"
#include "api/WebReply.h"
#include "records/DeviceInfo.h"

struct WebRequest;
struct CaptureResult;
struct Configuration;
struct PdfConfiguration;
class SignPadGUI;
namespace TORVEX {
namespace SignPad {
class CaptureDevice;
class TabletInfo;
}  // namespace SignPad
}  // namespace TORVEX

// The controller of "/captureSignature", "/printPDF", "/printPDFTo" and "/viewAndSign": reads
// the JSON body, runs the request on a thread of its own (or hands a capture to the other side
// of a remote session) and answers with the reply JSON, always with status 200.
//
// One request at a time: the router's service lock admits one, so the held device and the
// event prefix belong to the request thread that runs.
class SignPadController : public VarNookController {
    Q_OBJECT
public:
    // How the capture loop ended.
    enum SignResult { SignError = 0, Terminated = 1, Confirmed = 2, Cancelled = 3, UnhandledEvent = 4 };

    // The process-wide controller, created on first use.
    static SignPadController* instance();
    ~SignPadController() override;

    // The request's reply; none when the client went away before it was run.
    WebReply handleRequest(const WebRequest& request);
    // The program is quitting (any thread): a capture or view-and-sign in flight ends as the
    // pad's Cancel ends it, a print at its next file or plug-in, a request waiting for the other
    // side of a remote session is let go, and requests from now on are answered cancelled
    // without touching the pad (prints: -7, stopped). For good.
    void stopRequests();
    bool stopping() const { return stopRequested; }
    // Whether a capture, view-and-sign or print request is being run now (any thread).
    bool busy() const { return running > 0; }

    // One capture on the pad chosen in the pad GUI; the result's error.
    virtual int execute(const QJsonObject& body, CaptureResult& result, Configuration& cfg);
    virtual int executeViewAndSign(const QJsonObject& body, CaptureResult& result, PdfConfiguration& cfg);

    // Connects the pad (two attempts with a pause after each failure); true when a device is
    // held afterwards.
    bool connectCaptureDevice(const std::shared_ptr<TORVEX::SignPad::TabletInfo>& pad, const std::string& prefix,
                              bool biometric);
    // The capture loop, until the user confirms or cancels or the pad is lost.
    SignResult sign(bool withButtons);
    // Parks the held device for a quick reconnect and switches the pen-to-mouse simulation
    // back on.
    void releaseCaptureDevice();
    // The device of the running request; empty when none is held.
    std::shared_ptr<TORVEX::SignPad::CaptureDevice> heldDevice() const { return captureDevice; }
    bool getBiometricalData(CaptureResult& result, const std::shared_ptr<TORVEX::SignPad::CaptureDevice>& device);
    void showPostSignScreen(const Configuration& cfg);

    // The reply object of a result: "error", "errorMessage", "signature", "signatures",
    // "device_info", every key always present.
    static void writeResultJson(const CaptureResult& result, QJsonObject& object);
    // The "device_info" of a pad: name, serial, type, manufacturer and this machine's
    // "guid" from the machine-wide settings.
    static DeviceInfo deviceInfoOf(const TORVEX::SignPad::TabletInfo& pad);

    // The pause after a failed connect attempt and the number of attempts.
    static constexpr int connectPauseMs = 200;
    static constexpr int connectAttempts = 2;
    // How long the loop waits for a pad event in one pass.
    static constexpr int eventWaitMs = 200;
    // Fewest pen points of a signature that is accepted.
    static constexpr unsigned minimumPoints = 10;
    // How long a pad on the other side of a remote session has to answer a connect.
    static constexpr int remoteConnectMs = 5000;

private:
    SignPadController();
    // The body of the request thread, by path prefix.
    void dispatch(const QJsonObject& body, const QByteArray& path, const WebRequest& request, CaptureResult& result,
                  WebReply& forwarded);
    // Print requests are answered by the print handler.
    void print(const QJsonObject& body, const QByteArray& path, CaptureResult& result);
    void dropCaptureDevice();

    SignPadGUI* gui;
    std::atomic<bool> stopRequested{false};
    std::atomic<int> running{0};
    // A view-and-sign has its viewer session open (from Open to Close).
    std::atomic<bool> viewing{false};
    std::string eventPrefix;
    std::shared_ptr<TORVEX::SignPad::CaptureDevice> captureDevice;
};
