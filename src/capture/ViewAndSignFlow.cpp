#include "capture/ViewAndSignFlow.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/LogFormat.h"
#include "records/CaptureErrorCode.h"
#include "records/CaptureNames.h"
#include "records/CaptureResult.h"
#include "records/PdfConfiguration.h"
#include "viewer/ILectornInterface.h"
#include "viewer/LectornEvent.h"

namespace {

void setResult(CaptureResult& result, CaptureErrorCode code, const std::string& text)
{
    result.error = errorValue(code);
    result.errorMessage = text;
}

Rectangle rectangleOf(const Lectorn::EventRect& rect)
{
    Rectangle r;
    r.x = rect.x;
    r.y = rect.y;
    r.w = rect.width;
    r.h = rect.height;
    return r;
}

// Frees a viewer event inside the viewer, whatever happens to it here.
struct EventRelease {
    void operator()(Lectorn::Event* event) const
    {
        if (event)
            event->Destroy();
    }
};
using EventHandle = std::unique_ptr<Lectorn::Event, EventRelease>;

// Lets the request thread's own events run once; false when there were none.
bool processPendingEvents()
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher && dispatcher->processEvents(QEventLoop::AllEvents);
}

}  // namespace

ViewAndSignFlow::ViewAndSignFlow(ILectornInterface* viewer, Steps steps, TORVEX::SignPad::PictureBudget* pictures)
    : viewer(viewer), steps(std::move(steps)), pictures(pictures)
{
}

int ViewAndSignFlow::run(CaptureResult& result, PdfConfiguration& cfg)
{
    // The pad stays connected from field to field, and shows its idle picture at once after
    // each.
    const bool cacheRequested = cfg.hasOption(OptionCode::CACHE_CONNECTION);
    cfg.insertOption(OptionCode::CACHE_CONNECTION);
    cfg.postSignTimeout = 0;

    auto releaseUnlessCached = [&] {
        if (!cacheRequested && steps.deviceHeld()) {
            // The windows' copy too, so that nothing made from it keeps the pad.
            cfg.eraseOption(OptionCode::CACHE_CONNECTION);
            steps.eraseGuiOption(OptionCode::CACHE_CONNECTION);
            steps.release();
        }
    };

    if (!steps.connect(cfg) || !steps.deviceHeld()) {
        setResult(result, CaptureErrorCode::PadOrSigningError, "Cannot connect tablet");
        return result.error;
    }
    if (!viewer || !viewer->OpenWithBudget(&cfg, true, pictures)) {
        // A refusal of the documents says why (a page picture beyond a bound names it).
        const std::string why = viewer ? viewer->OpenError() : "";
        setResult(result, CaptureErrorCode::PadOrSigningError,
                  why.empty() ? std::string("Error initializing Lectorn") : "Error initializing Lectorn: " + why);
        // The pad connected for this request does not stay held by nobody.
        releaseUnlessCached();
        return result.error;
    }
    // The viewer opens once its first page is there: the time to it is a document's cost to load.
    logDebugFormat("ViewAndSignFlow: the viewer shows the document");

    for (bool running = true; running;) {
        EventHandle event(viewer->WaitEvent());
        if (!event) {
            if (!processPendingEvents())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        switch (event->type) {
            case Lectorn::ET_DONE:
                result.error = errorValue(CaptureErrorCode::Success);
                running = false;
                break;
            case Lectorn::ET_CANCELLED:
                setResult(result, CaptureErrorCode::Cancelled, "Lectorn was cancelled!");
                running = false;
                break;
            case Lectorn::ET_SIGN_REQUEST:
                running = signField(*event, result, cfg);
                break;
            default:
                break;
        }
    }

    steps.bringDisplayOnTop();
    viewer->Close();
    releaseUnlessCached();
    return result.error;
}

bool ViewAndSignFlow::signField(const Lectorn::Event& event, CaptureResult& result, PdfConfiguration& cfg)
{
    cfg.insertOption(OptionCode::ZOOM_TO_SIGN);
    cfg.signingArea = rectangleOf(event.signingRect);
    // An STU pad shows the field as the signing view does.
    cfg.renderArea = rectangleOf(steps.deviceIsStu() ? event.signingRect : event.renderRect);

    std::this_thread::sleep_for(std::chrono::milliseconds(captureDelayMs));
    const int error = steps.captureField(result, cfg);
    if (error == errorValue(CaptureErrorCode::Success)) {
        if (event.entry) {
            event.entry->image = result.signature;
            event.entry->status = 1;
            result.signatures.push_back(*event.entry);
        }
        if (cfg.hasOption(OptionCode::CONFIRM_ON_LAST_SIGNATURE) && viewer->IsAllSigned())
            return false;
    } else {
        steps.clearSignatureData();
        if (error != errorValue(CaptureErrorCode::Cancelled))
            logFormat(QtWarningMsg, "result.error == %d", error);
    }
    viewer->Refresh();
    if (error == errorValue(CaptureErrorCode::BiometricEncryptionFailed)) {
        steps.clearSignatureData();
        return false;
    }
    if (steps.viewerOnTopWanted())
        steps.bringViewerOnTop();
    return true;
}
