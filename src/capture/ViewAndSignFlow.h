#pragma once

#include <QJsonObject>
#include <cstdint>
#include <functional>

class ILectornInterface;
struct CaptureResult;
struct PdfConfiguration;
namespace Lectorn {
class Event;
}
namespace TORVEX {
namespace SignPad {
class PictureBudget;
}
}  // namespace TORVEX

// A "/viewAndSign" request on this side: the documents open in the viewer on the PC screen and
// the pad's display, the pad stays connected, and every field the user chooses in the viewer
// is captured on the pad like a "/captureSignature" capture zoomed to the field; the picture
// goes back into the viewer's field and the signed field into the reply's "signatures".
//
// The viewer's windows are served while the request thread waits for the viewer's next event;
// the request (and so the viewer's pointer into it) stays where it is until the viewer is
// closed.
class ViewAndSignFlow {
public:
    // What the flow needs of the capture service (the capture controller hands in its own).
    struct Steps {
        // Connects the pad chosen in the pad GUI; true when a device is held afterwards.
        std::function<bool(const PdfConfiguration&)> connect;
        // One capture with the request's configuration; the result's error.
        std::function<int(CaptureResult&, PdfConfiguration&)> captureField;
        std::function<bool()> deviceHeld;
        std::function<bool()> deviceIsStu;
        std::function<void()> clearSignatureData;
        std::function<void()> release;
        // Takes an option out of the pad GUI's copy of the configuration.
        std::function<void(std::int32_t)> eraseGuiOption;
        // The pad GUI's "bring the display window on top", waited for.
        std::function<void()> bringDisplayOnTop;
        // The client side of a remote session that captures on both sides: the viewer's render
        // window comes to the front after each field.
        std::function<bool()> viewerOnTopWanted;
        std::function<void()> bringViewerOnTop;
    };

    // The pause between a sign request and its capture.
    static constexpr int captureDelayMs = 50;

    // The viewer decodes the request's pages and fields' pictures under pictures, the budget the
    // request's own pictures are decoded under (null: a budget of the viewer's own).
    ViewAndSignFlow(ILectornInterface* viewer, Steps steps, TORVEX::SignPad::PictureBudget* pictures = nullptr);

    // Runs the request; the result's error (1 done, 0 cancelled, -3 no pad or no viewer or the
    // viewer's pictures past their budget, -6 the biometric data of a field could not be
    // encrypted, or a field's error left in place).
    int run(CaptureResult& result, PdfConfiguration& cfg);

private:
    // Captures the field of a sign request; false when the request ends (all signed with
    // CONFIRM_ON_LAST_SIGNATURE, or -6).
    bool signField(const Lectorn::Event& event, CaptureResult& result, PdfConfiguration& cfg);

    ILectornInterface* viewer;
    Steps steps;
    TORVEX::SignPad::PictureBudget* pictures;
};
