/*
 * Serves the web requests that capture a signature, view and sign documents, or print.
 * handleRequest reads the body, runs dispatch on a thread of its own and waits for it, then turns
 * the CaptureResult that all steps share into the JSON reply. dispatch parses the request and
 * calls execute, executeViewAndSign or print, or forwards captures when the split mode is None.
 * execute connects a device, shows the windows, runs the event loop in sign and collects picture
 * and biometric text. The device stays in captureDevice until releaseCaptureDevice, and
 * stopRequested is polled along the way so that a quit ends waiting work.
 */
#include "capture/SignPadController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>
#include <QThread>
#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "api/WebRequest.h"
#include "base/GuiQuestionsWithheld.h"
#include "base/LogFormat.h"
#include "base/Settings.h"
#include "base/SettingsRegistry.h"
#include "biometrics/BiometricalDataCrypto.h"
#include "capture/CaptureRequestReader.h"
#include "capture/LongJsonTexts.h"
#include "capture/PrintRequest.h"
#include "capture/SignPadGUI.h"
#include "capture/ViewAndSignFlow.h"
#include "channels/VCMessageType.h"
#include "channels/serverapi.h"
#include "platform/memory/Allocator.h"
#include "platform/memory/LargeWork.h"
#include "platform/msgloop/MessageLoop.h"
#include "records/CaptureNames.h"
#include "records/CaptureResult.h"
#include "records/Configuration.h"
#include "records/PdfConfiguration.h"
#include "signpad/CaptureDevice.h"
#include "signpad/EarlyPictures.h"
#include "signpad/EventAction.h"
#include "signpad/ImageConverter.h"
#include "signpad/MessageAsyncCommand.h"
#include "signpad/MonitorEnumerator.h"
#include "signpad/PenMouseSimulator.h"
#include "signpad/PictureBudget.h"
#include "signpad/Synchronizator.h"
#include "signpad/TabletInfo.h"
#include "signpad/remote/DynamicChannelId.h"
#include "signpad/remote/Serializer.h"
#include "signpad/remote/VC_Communicator.h"
#include "syncview/WebApi.h"
#include "viewer/LectornModule.h"

using TORVEX::SignPad::CaptureDevice;
using TORVEX::SignPad::EventAction;
using TORVEX::SignPad::TabletInfo;

namespace {

// Module levels of logMessage.
constexpr int logInformation = 0;
constexpr int logCritical = 2;

// Event-log codes of the pad library's event log.
constexpr int eventImage = 2000;
constexpr int eventSignatureImage = 5000;
constexpr int eventTransfer = 6000;

// Event types of the pad library beside ACTION and TERMINATE.
constexpr std::int32_t eventNone = 0;
constexpr std::int32_t eventError = 3;

// Fitting modes of the signature picture: into the background picture's size, or into the
// signing view of zoom to sign.
constexpr unsigned fitToBackground = 1;
constexpr unsigned fitToSigningView = 3;

const char* const jsonContentType = "application/json";
// Compared with startsWith in dispatch, so a longer path with the same beginning is served the
// same way.
const char* const capturePath = "/captureSignature";
const char* const viewAndSignPath = "/viewAndSign";
const char* const printPath = "/printPDF";  // also "/printPDFTo"

// The names of the pen-display models by tablet type; other pads report their own name.
const char* const penDisplayTypes[] = {"DTU1031", "DTU1141", "DTU1031X", "DTH1152", "DTC121", "DTH134"};

// Replaces both the code and the text of an earlier step, so the last call decides the answer.
// execute relies on this: it sets Success first, and a failed encryption in getBiometricalData
// then overwrites it.
void setResult(CaptureResult& result, CaptureErrorCode code, const std::string& text)
{
    result.error = errorValue(code);
    result.errorMessage = text;
}

void logEvent(int code, const std::string& prefix, const char* text)
{
    CaptureDevice::log_event(code, prefix, text);
}

// The two values belong to the command: a connect sends the pad's client instance and the number
// of the channel to open, a disconnect leaves both at 0.
void sendOverCommandChannel(std::int32_t command, std::int32_t value1 = 0, std::int32_t value2 = 0)
{
    using TORVEX::SignPad::MessageAsyncCommand;
    SignPadGUI::send_data_to_remote_side_over_command_channel(
        TORVEX::SignPad::Serializer::instance().serialize(
            std::make_unique<MessageAsyncCommand>(command, value1, value2)),
        VC_TYPE_DATA);
}

// Used for the single signature of a reply as well as for the image inside each entry of
// "signatures", so a change of keys here shows in both places.
QJsonObject imageObject(const Image& image)
{
    QJsonObject object;
    object.insert("filepath", QString::fromStdString(image.filepath));
    object.insert("format", QString::fromStdString(image.format));
    // The length is passed along, so the text is taken whole and not searched for a terminating
    // zero.
    object.insert("image", QString::fromUtf8(image.image.data(), int(image.image.size())));
    object.insert("posX", image.posX);
    object.insert("posY", image.posY);
    object.insert("scaleX", image.scaleX);
    object.insert("scaleY", image.scaleY);
    // The biometric text sits one level deeper than the other values. The inner object is written
    // whether or not biometry was captured, so a page can read the same path in every reply.
    object.insert("biometrical_data", QJsonObject{{"data", QString::fromStdString(image.biometrical_data)}});
    return object;
}

QJsonObject signatureObject(const SignatureEntry& entry)
{
    QJsonObject object;
    object.insert("id", QString::fromStdString(entry.id));
    object.insert("page", entry.page);
    object.insert("status", entry.status);
    object.insert(
        "rectangle",
        QJsonObject{
            {"x", entry.rectangle.x}, {"y", entry.rectangle.y}, {"w", entry.rectangle.w}, {"h", entry.rectangle.h}});
    object.insert("image", imageObject(entry.image));
    return object;
}

// The picture files of a request in the picture cache: those its reading wrote (handed to the
// pad by path) and the pad GUI's snapshots of a zoomed capture. A picture the request only
// named, outside the cache, is not among them.
class CacheFileList {
public:
    // Must be built after the reader has filled cfg. The paths are copied, so later changes to cfg
    // do not alter what gets removed.
    explicit CacheFileList(const Configuration& cfg)
    {
        for (const Image* image :
             {&cfg.backgroundImage, &cfg.postSignImage, &cfg.renderWndBackgroundImage, &cfg.idleImage})
            add(*image);
        for (const Button& button : cfg.buttons)
            add(button.image);
        // The names are appended without a separator, so the cache folder's text has to end with
        // one. They are listed whether or not a snapshot was taken, because removing an absent
        // file does no harm.
        for (const char* snapshot : {"snapshot.png", "render_snapshot.png"})
            files.insert(folder + QLatin1String(snapshot));
    }
    // The other constructor runs to its end first and lists the pictures every capture can have;
    // only the pages and signature images, of the request itself and of each document, are added
    // here.
    explicit CacheFileList(const PdfConfiguration& cfg) : CacheFileList(static_cast<const Configuration&>(cfg))
    {
        addAll(cfg.pdfPages, cfg.signatures);
        for (const DocumentEntry& document : cfg.documents)
            addAll(document.pdfPages, document.signatures);
    }
    // Removes them; a file already gone is fine.
    void remove() const
    {
        // The outcome of each removal is dropped: a file that cannot be deleted stays behind and
        // does not fail the request.
        for (const QString& file : files)
            QFile::remove(file);
    }

private:
    void add(const Image& image)
    {
        const QFileInfo file(QString::fromStdString(image.filepath));
        // Takes only files that lie directly in the cache folder: with the folder C:/cache/,
        // C:/cache/a.png is listed, while C:/cache/sub/a.png and D:/forms/a.png are left alone.
        // QDir compares directories and not their spelling, so a trailing slash makes no
        // difference. The empty path needs its own test because a QDir made from an empty path
        // stands for the working directory.
        if (!image.filepath.empty() && QDir(file.absolutePath()) == QDir(folder))
            files.insert(file.absoluteFilePath());
    }
    void addAll(const std::vector<Image>& pages, const std::vector<SignatureEntry>& signatures)
    {
        for (const Image& page : pages)
            add(page);
        for (const SignatureEntry& entry : signatures)
            add(entry.image);
    }

    // Initialised before either constructor's body runs, so add can already compare against it.
    // The set beside it lists a picture used on several pages just once.
    const QString folder = Image::cacheFolder();
    QSet<QString> files;
};

// What a view-and-sign request needs of this controller and the pad GUI.
ViewAndSignFlow::Steps viewAndSignSteps(SignPadController& controller, const QJsonObject& body,
                                        ILectornInterface* viewer)
{
    // The returned steps are called after this function has ended. They therefore hold their own
    // copy of body and of the viewer pointer, while the controller may be held by reference: the
    // one from instance() is never deleted.
    ViewAndSignFlow::Steps s;
    SignPadGUI* gui = SignPadGUI::instance();
    s.connect = [&controller, gui](const PdfConfiguration& cfg) {
        return controller.connectCaptureDevice(gui->selectedDevice(), cfg.debugComment,
                                               cfg.hasOption(OptionCode::CAPTURE_BIOMETRY));
    };
    // A PdfConfiguration is a Configuration, so a field is captured by the same execute as a plain
    // capture. Unless CACHE_CONNECTION is set, execute releases the device at its end, so
    // deviceHeld can be false after a field.
    s.captureField = [&controller, body](CaptureResult& result, PdfConfiguration& cfg) {
        return controller.execute(body, result, cfg);
    };
    s.deviceHeld = [&controller] { return controller.heldDevice() != nullptr; };
    s.deviceIsStu = [&controller] {
        const auto device = controller.heldDevice();
        return device && device->api_type() == TORVEX::SignPad::STU;
    };
    s.clearSignatureData = [&controller] {
        if (const auto device = controller.heldDevice())
            device->clear_signature_data();
    };
    s.release = [&controller] { controller.releaseCaptureDevice(); };
    s.eraseGuiOption = [gui](std::int32_t code) { gui->eraseRequestOption(code); };
    s.bringDisplayOnTop = [gui] { gui->bringDisplayOnTop(); };
    s.viewerOnTopWanted = [] {
        const serverapi& session = serverapi::instance();
        return session.sessionMode == serverapi::ClientMode && session.getSplitMode() == serverapi::SplitMode::Both;
    };
    // What the pad GUI's bring-on-top signal does: the request to the viewer is posted.
    s.bringViewerOnTop = [viewer] {
        logDebugFormat("Will post BringOnTopEvent to bring lectorn on top.");
        if (viewer)
            viewer->BringRenderWindowToFront();
    };
    return s;
}

}  // namespace

SignPadController::SignPadController() : VarNookController(nullptr), gui(SignPadGUI::instance()) {}

SignPadController::~SignPadController() = default;

SignPadController* SignPadController::instance()
{
    // call_once lets one thread make the controller while others that ask at the same moment wait
    // for it. The object is never deleted, so pointers and references to it hold until the process
    // ends.
    static std::once_flag once;
    static SignPadController* controller = nullptr;
    std::call_once(once, [] { controller = new SignPadController; });
    return controller;
}

// ---- The request

WebReply SignPadController::handleRequest(const WebRequest& request)
{
    const QByteArray path = request.path;
    CaptureResult result;
    QJsonObject body;
    WebReply forwarded;
    QByteArray contentType;
    // The body's long texts stay in it: the object holds markers for them, which the readers
    // resolve on the request thread. A request forwarded to the other side is sent as it came.
    const LongJsonTexts texts(request.body);
    // Anything but 1 means an unreadable body. No thread is started then, and the reply is made
    // from result as the reader left it.
    const bool readable = CaptureRequestReader::readBody(texts, body, result) == 1;
    if (readable) {
        // Looked at before a thread, a window or a device is involved, so giving up here leaves
        // nothing to undo.
        if (request.isAbandoned()) {
            logFormat(QtWarningMsg, "SignPadController: request aborted");
            return WebReply::none();
        }
        contentType = jsonContentType;
        // Runs on the connection's thread before the worker starts, so it is finished by the time
        // execute asks for the selected device.
        gui->fixRequestDevice();
        // The request runs on a thread of its own; this (the connection's) thread waits for it.
        std::unique_ptr<QThread> thread(QThread::create([&] {
            // Done for a web page: no dialog but the pad's windows.
            GuiQuestionsWithheld withheld;
            // Opened inside the lambda because the markers are resolved on this thread; it has to
            // outlast dispatch, whose readers meet them.
            const LongJsonTexts::Scope scope(texts);
            // Pictures decoded while the body arrived are taken by the readers of their texts, and
            // the request's other pictures decoded under the same budget.
            std::unique_ptr<TORVEX::SignPad::EarlyPictures::Scope> early;
            std::unique_ptr<TORVEX::SignPad::PictureBudget::Scope> earlyBudget;
            // Both scopes are held by pointer because they are opened only for a request that
            // brought early pictures. They live until the lambda ends and so span the whole of
            // dispatch.
            if (request.earlyPictures != nullptr) {
                early = std::make_unique<TORVEX::SignPad::EarlyPictures::Scope>(*request.earlyPictures, request.body);
                earlyBudget = std::make_unique<TORVEX::SignPad::PictureBudget::Scope>(request.earlyPictures->budget());
            }
            // Whatever the request's work throws ends this request, not the service.
            try {
                // An exception must not leave a thread's function, as that would end the process.
                // Both handlers turn it into an Unknown error in result, replacing whatever a
                // half-finished step had put there.
                dispatch(body, path, request, result, forwarded);
            } catch (const std::exception& e) {
                logFormat(QtCriticalMsg, "SignPadController: exception while serving %s: %s", path.constData(),
                          escapeForLog(std::string(e.what())).c_str());
                // The reply gets the message as thrown, unlike the log line above: writing it as
                // JSON does the escaping.
                setResult(result, CaptureErrorCode::Unknown, e.what());
            } catch (...) {
                logFormat(QtCriticalMsg, "SignPadController: unknown exception while serving %s", path.constData());
                setResult(result, CaptureErrorCode::Unknown, "Unknown signing error!");
            }
        }));
        QThread* caller = QThread::currentThread();
        // The worker runs at the priority of the thread that waits for it.
        thread->start(caller ? caller->priority() : QThread::InheritPriority);
        // A short request can be over before this line is reached, so "not running" alone proves
        // nothing. Only a thread that is neither running nor finished was never started.
        if (!thread->isRunning() && !thread->isFinished()) {
            // The system gave no thread (Qt has logged its reason): answered now, never waited for.
            logFormat(QtCriticalMsg, "SignPadController: no thread for %s", path.constData());
            setResult(result, CaptureErrorCode::Unknown,
                      "The request could not be started: the system gave no thread for it.");
        }
        // The lambda works on locals of this function by reference, so the function must not go on
        // before the thread has ended. After the wait, result and forwarded can be read without a
        // lock. For a thread that never started, wait returns at once.
        thread->wait();
    }

    // A forwarded capture was answered by the other side; anything this side could not read
    // is answered here, also when it would have gone to the other side.
    const serverapi::SplitMode split = serverapi::instance().getSplitMode();
    const bool forwarding = split == serverapi::SplitMode::None;
    // A print is left out because dispatch prints on this side in every split mode; its reply is
    // made from result further down.
    if (forwarding && readable && !path.startsWith(printPath)) {
        if (request.fromListener) {
            // Copied into the hook, which runs once the reply is written. By then this function
            // has returned, and another connection may have changed eventPrefix.
            const std::string prefix = eventPrefix;
            forwarded.afterWrite = [prefix] {
                logEvent(eventTransfer, prefix, "Signature data HTTP transfer completed");
            };
        }
        return forwarded;
    }

    QJsonObject reply;
    writeResultJson(result, reply);
    if (result.error == errorValue(CaptureErrorCode::Success)) {
        // Three levels of outcome: success goes to the event log, a cancel is an ordinary ending
        // and logged as information, and everything else is logged as critical.
        logEvent(eventTransfer, eventPrefix, "Signature data HTTP transfer started");
    } else if (result.error == errorValue(CaptureErrorCode::Cancelled)) {
        logMessage(logInformation, escapeForLog(result.errorMessage));
    } else {
        logMessage(logCritical, "Error:" + escapeForLog(result.errorMessage));
    }
    WebReply answer = WebReply::json(reply, contentType);
    logDebugFormat("Preppared http response! (%d bytes)", int(answer.body.size()));

    const bool succeeded = result.error == errorValue(CaptureErrorCode::Success);
    // Only a listener's request carries the hook that reports the completed transfer. For another
    // caller the log can say no more than that the data is prepared.
    if (request.fromListener) {
        logDebugFormat("Writing prepared data!");
        // With split mode None the completion is logged for failures too, for example for an
        // unreadable body that was answered here instead of being forwarded.
        if (succeeded || forwarding) {
            const std::string prefix = eventPrefix;
            answer.afterWrite = [prefix] { logEvent(eventTransfer, prefix, "Signature data HTTP transfer completed"); };
        }
    } else if (succeeded) {
        logEvent(eventTransfer, eventPrefix, "Signature data HTTP transfer prepared but not yet written!");
    } else {
        logDebugFormat("Result != SP_OK!");
    }
    return answer;
}

void SignPadController::stopRequests()
{
    // exchange gives back the earlier value, so only the first call goes on. The flag is set
    // before viewing is read, the mirror image of executeViewAndSign, which sets viewing before it
    // reads the flag. Swapping either pair would open a gap in which neither side notices the
    // other.
    if (stopRequested.exchange(true))
        return;
    logFormat(QtInfoMsg, "SignPadController: quitting, requests in flight are cancelled");
    // The capture loop sees the flag within one pass; the viewer's session waits for its own
    // events and is told; a capture forwarded to the other side stops waiting for its answer.
    if (viewing) {
        if (ILectornInterface* viewer = lectornViewer())
            viewer->Cancel();
    }
    if (WebApi* api = WebApi::existing())
        api->unlockAllResponses();
}

// Runs on the request's thread and picks the work by the beginning of the path. Captures and
// view-and-sign either fill result here or, in split mode None, put the other side's answer into
// forwarded. A path that fits none of the three leaves both as they were.
void SignPadController::dispatch(const QJsonObject& body, const QByteArray& path, const WebRequest& request,
                                 CaptureResult& result, WebReply& forwarded)
{
    ++running;
    // A shared_ptr made from nullptr with a deleter still calls that deleter when it goes. The
    // count is thus lowered on every way out of dispatch, early returns and exceptions included.
    const std::shared_ptr<void> done(nullptr, [this](void*) { --running; });
    // Prints are not turned away here; they get the flag through the callback that print hands to
    // PrintRequest.
    if (stopRequested && (path.startsWith(capturePath) || path.startsWith(viewAndSignPath))) {
        setResult(result, CaptureErrorCode::Cancelled, "Signing cancelled");
        return;
    }
    const serverapi::SplitMode split = serverapi::instance().getSplitMode();
    const bool capturesHere = split != serverapi::SplitMode::None;
    QSettings ini(Setting::iniFilePath(), QSettings::IniFormat);
    CaptureRequestReader reader(ini);
    if (path.startsWith(capturePath)) {
        WebApi* api = WebApi::webapi();
        api->notifyVarnookEvent(true);
        if (capturesHere) {
            // A capture's pictures are megabytes decoded and scaled on this thread: its heap's top
            // goes back with them rather than staying with the thread for good.
            const Platform::Memory::LargeWork large;
            Configuration cfg;
            const int read = reader.parseConfiguration(body, cfg, result);
            // Reading may have written pictures also when it failed half-way.
            const CacheFileList files(cfg);
            // When reading failed, result keeps the reader's error and no device is touched, but
            // the clean-up below still runs.
            if (read == 1)
                execute(body, result, cfg);
            // Not before execute has returned, since the pictures reach the pad by their paths.
            files.remove();
            TORVEX::SignPad::ImageConverter::instance().forget_files();
            gui->releaseWindows();
            // What the request's pictures took, on whatever thread, goes back to the system.
            Platform::Memory::trimFreeMemorySoon();
        } else {
            forwarded = api->forwardHttpRequest(request);
        }
        api->notifyVarnookEvent(false);
    } else if (path.startsWith(viewAndSignPath)) {
        WebApi* api = WebApi::webapi();
        api->notifyVarnookEvent(true);
        if (capturesHere) {
            // One budget for all the request's pictures: the pad's, read here, and the pages the
            // viewer is given as pictures, decoded as it loads them.
            const Platform::Memory::LargeWork large;
            TORVEX::SignPad::PictureBudget pictures;
            // Makes pictures the budget that executeViewAndSign finds through
            // PictureBudget::current() and passes to the viewer. If the request brought early
            // pictures, this scope lies inside the one opened in handleRequest.
            const TORVEX::SignPad::PictureBudget::Scope scope(pictures);
            PdfConfiguration cfg;
            const int read = reader.parsePdfConfiguration(body, cfg, result);
            // Taken before the viewer rewrites the request's entries.
            const CacheFileList files(cfg);
            if (read == 1) {
                logDebugFormat("Executing normal Pdf mode. SplitMode=%d", static_cast<int>(split));
                executeViewAndSign(body, result, cfg);
            }
            // As with a capture, the files have to last until the session is over, because each
            // field captured in it may hand them to the pad.
            files.remove();
            TORVEX::SignPad::ImageConverter::instance().forget_files();
            gui->releaseWindows();
            // What the request's pictures took, on whatever thread, goes back to the system.
            Platform::Memory::trimFreeMemorySoon();
        } else {
            // The window stays for as long as the other side works, because forwardHttpRequest
            // waits for that side's answer.
            emit gui->showFakeLectornWindow_signal(true);
            forwarded = api->forwardHttpRequest(request);
            emit gui->showFakeLectornWindow_signal(false);
        }
        api->notifyVarnookEvent(false);
    } else if (path.startsWith(printPath)) {
        // Printed on this side whatever the split mode.
        print(body, path, result);
    }
}

// ---- Print requests

void SignPadController::print(const QJsonObject& body, const QByteArray&, CaptureResult& result)
{
    // A print of many files ends at the next file or plug-in once the program quits, so that
    // the shutdown does not wait for the rest.
    PrintRequest(PrintRequest::printingPlugins(), unzipper::Limits::fromSettings(), [this] {
        return stopRequested.load();
    }).run(body, result);
}

// ---- View and sign

int SignPadController::executeViewAndSign(const QJsonObject& body, CaptureResult& result, PdfConfiguration& cfg)
{
    // ViewAndSignFlow leads the session and comes back to this controller through the steps built
    // below: connecting, capturing a field with execute, and releasing the device.
    ILectornInterface* viewer = lectornViewer();
    // Marked before the quit flag is read: a quit either sees the session and cancels it, or
    // this sees the quit.
    viewing = true;
    if (stopRequested) {
        viewing = false;
        setResult(result, CaptureErrorCode::Cancelled, "Lectorn was cancelled!");
        return result.error;
    }
    // The viewer decodes on threads of its own: the request's budget is handed to it.
    const int error =
        ViewAndSignFlow(viewer, viewAndSignSteps(*this, body, viewer), TORVEX::SignPad::PictureBudget::current())
            .run(result, cfg);
    viewing = false;
    return error;
}

// ---- One capture

int SignPadController::execute(const QJsonObject&, CaptureResult& result, Configuration& cfg)
{
    const bool zoom = cfg.hasOption(OptionCode::ZOOM_TO_SIGN);
    const bool biometric = cfg.hasOption(OptionCode::CAPTURE_BIOMETRY);
    // A lambda, so that each failed check can leave with a plain return while the post-sign screen
    // and the release after the call still follow. setResult returns void, which is why its call
    // can stand in the return statement.
    auto capture = [&] {
        // The areas are checked before anything is connected or shown, so a request with, say, w =
        // 300 and h = 0 is answered with BadValues without the pad being involved.
        if (zoom && (cfg.signingArea.w == 0 || cfg.signingArea.h == 0))
            return setResult(result, CaptureErrorCode::BadValues, "Empty signing area");
        if (zoom && (cfg.renderArea.w == 0 || cfg.renderArea.h == 0))
            return setResult(result, CaptureErrorCode::BadValues, "Empty render area");
        if (zoom && !SignPadGUI::zoomAreaProblem(cfg).isEmpty())
            return setResult(result, CaptureErrorCode::BadValues, SignPadGUI::zoomAreaProblem(cfg).toStdString());
        // Asked before connecting, because that can take several attempts with pauses in between.
        if (stopRequested)
            return setResult(result, CaptureErrorCode::Cancelled, "Signing cancelled");
        // A device may still be held, either kept by CACHE_CONNECTION or connected by the
        // view-and-sign flow, and is then used again. The return value can be ignored because the
        // next test looks at captureDevice itself.
        if (!captureDevice)
            connectCaptureDevice(gui->selectedDevice(), cfg.debugComment, biometric);
        if (!captureDevice)
            return setResult(result, CaptureErrorCode::PadOrSigningError, "Cannot connect tablet");

        logDebugFormat("Creating varnook gui");
        // The windows come first because the device is given their widgets; they are shown only
        // after the device has accepted them.
        if (!gui->createWindows(cfg))
            return setResult(result, CaptureErrorCode::BadValues, gui->lastError().toStdString());
        logDebugFormat("Creating CaptureDevice widgets");
        if (!captureDevice->create_widgets(gui->widgets())) {
            logFormat(QtCriticalMsg, "CaptureDevice could not create widgets!");
            // A refused background is why: the answer names its reason. (A zoomed capture shows
            // the screen instead.)
            const std::string refused = zoom ? std::string() : cfg.backgroundImage.reason;
            return setResult(result, CaptureErrorCode::PadOrSigningError,
                             refused.empty() ? std::string("Error creating widgets")
                                             : "Error creating widgets: background picture refused: " + refused);
        }
        // Done between creating and showing the widgets, so that they are already turned when they
        // appear.
        if (cfg.hasOption(OptionCode::ORIENTATION_REVERSE))
            captureDevice->rotate_pressed();
        logDebugFormat("Showing widgets");
        gui->showWindows();
        logDebugFormat("Entering sign!");

        SignResult outcome = SignError;
        // Caught here rather than left to handleRequest, so that the windows are closed and the
        // post-sign screen and the release still follow.
        try {
            outcome = sign(cfg.signingType == SignTypeCode::WithButtons);
        } catch (const std::exception& e) {
            logFormat(QtCriticalMsg, "SignPadController::execute std::exception thrown while executing sign: %s",
                      e.what());
            outcome = SignError;
        }
        gui->closeWindows();

        // Only Confirmed goes on to the picture. Every other outcome returns with an error, and
        // sign has by then erased the strokes it recorded.
        switch (outcome) {
            case Confirmed:
                break;
            case SignError:
                return setResult(result, CaptureErrorCode::PadOrSigningError, "Signing error ocurred!");
            case Terminated:
                return setResult(result, CaptureErrorCode::ConnectionReset,
                                 "Connection had to be terminated. Signing cancelled!");
            case Cancelled:
                return setResult(result, CaptureErrorCode::Cancelled, "Signing cancelled");
            case UnhandledEvent:
                return setResult(result, CaptureErrorCode::PadOrSigningError, "Undefined signing error ocurred!");
            default:
                return setResult(result, CaptureErrorCode::Unknown, "Unknown signing error!");
        }

        std::string tooFew;
        // A confirmation alone is not enough: with fewer points than the minimum the capture
        // fails, and the device's own text explains why.
        if (!captureDevice->is_signature_valid(minimumPoints, tooFew))
            return setResult(result, CaptureErrorCode::PadOrSigningError, tooFew);
        // Set before the data is fetched, so that a failure in getBiometricalData can replace it.
        // The picture already stored in result stays there in that case.
        setResult(result, CaptureErrorCode::Success, std::string());
        result.signature.format = "PNG";
        logEvent(eventSignatureImage, eventPrefix, "Signature image transfer started");
        const QRect view = gui->signRect();
        // Negative sizes are raised to 0 before the cast, since -1 as an unsigned number would ask
        // for a picture 4294967295 pixels wide.
        const std::pair<unsigned, unsigned> size =
            zoom ? std::make_pair(unsigned(std::max(0, view.width())), unsigned(std::max(0, view.height())))
                 : std::make_pair(unsigned(std::max(0, cfg.backgroundImage.width)),
                                  unsigned(std::max(0, cfg.backgroundImage.height)));
        // Cuts one byte out of a colour. A backgroundColor of 0x80FFEE10 gives 80, FF, EE and 10
        // with the shifts 24, 16, 8 and 0. The pen colour's top byte is not used, so 0x80102030
        // and 0x00102030 draw the same ink.
        const auto byte = [](std::uint32_t value, int shift) { return std::uint8_t((value >> shift) & 0xFF); };
        const auto ink = std::uint32_t(cfg.penColor);
        const auto paper = std::uint32_t(cfg.backgroundColor);
        result.signature.image = captureDevice->get_signature_image_base64(
            size, zoom ? fitToSigningView : fitToBackground, {byte(ink, 16), byte(ink, 8), byte(ink, 0)},
            {byte(paper, 24), byte(paper, 16), byte(paper, 8), byte(paper, 0)}, cfg.penWidth);
        if (biometric)
            getBiometricalData(result, captureDevice);
        // Only after the picture and the biometric text have been taken, as both come from the
        // data erased here.
        if (zoom) {
            captureDevice->clear_screens();
            captureDevice->clear_signature_data();
        }
        // Reached only by a successful signature; a capture that ended earlier leaves device_info
        // as it was.
        if (const std::shared_ptr<TabletInfo> pad = gui->selectedDevice())
            result.device_info = deviceInfoOf(*pad);
        // The picture and the biometric text are the signer's: only their sizes are logged.
        logDebugFormat("Signature picture: %zu Base64 bytes; biometric data: %zu bytes", result.signature.image.size(),
                       result.signature.biometrical_data.size());
        logEvent(eventSignatureImage, eventPrefix, "Signature image transfer finished");
    };
    capture();

    // Has to come before the release: without a held device showPostSignScreen returns at once and
    // the pad would keep its last picture.
    showPostSignScreen(cfg);
    // With CACHE_CONNECTION the device stays in captureDevice, and the next execute skips
    // connecting.
    if (!cfg.hasOption(OptionCode::CACHE_CONNECTION))
        releaseCaptureDevice();
    return result.error;
}

// Makes at most connectAttempts tries and returns true once captureDevice is set and known to the
// GUI. A standard exception costs one attempt and a pause, an empty device costs one attempt
// without a pause, and an exception of another kind ends the tries at once. A missing pad is
// refused before the current device is touched.
bool SignPadController::connectCaptureDevice(const std::shared_ptr<TabletInfo>& pad, const std::string& prefix,
                                             bool biometric)
{
    using TORVEX::SignPad::MessageAsyncCommand;
    using TORVEX::SignPad::Synchronizator;
    if (!pad)
        return false;
    if (pad->device_type == TORVEX::SignPad::DTU)
        TORVEX::SignPad::MonitorEnumerator::instance().log_monitors();
    // Kept beyond this call: the later event-log lines of the capture and of its reply start with
    // this prefix.
    eventPrefix = prefix;
    if (captureDevice) {
        dropCaptureDevice();
        logFormat(QtWarningMsg,
                  "connectCaptureDevice: CaptureDevice already connected when trying to connect. Reseting previous "
                  "connection...");
    }
    for (int attempts = connectAttempts; !captureDevice && attempts >= 1;) {
        try {
            // Switched off before the device exists and switched on again by releaseCaptureDevice.
            gui->setMouseSimulator(false);
            logDebugFormat("MouseSimulator request to disable sent");
            // Asked for in each attempt, so a retry does not go on with the number of the attempt
            // that failed. A local pad makes no use of it.
            const std::uint32_t channel = TORVEX::SignPad::next_dynamic_channel_id();
            std::shared_ptr<TORVEX::SignPad::VC_Communicator> communicator;
            if (pad->is_remote) {
                logDebugFormat("Remote tablet");
                // The wait object is made and given to the GUI before the command goes out. In the
                // other order a quick answer could arrive with nothing there to receive it.
                const std::shared_ptr<Synchronizator> wait = Synchronizator::create(1);
                gui->setRemoteConnectWait(wait);
                sendOverCommandChannel(biometric ? MessageAsyncCommand::C_CONNECT_BIOMETRICAL_DEVICE
                                                 : MessageAsyncCommand::C_CONNECT_DEVICE,
                                       pad->client_instance_id, static_cast<std::int32_t>(channel));
                communicator = std::make_shared<TORVEX::SignPad::VC_Communicator>(channel);
                // A true result counts as failure here. The exception leads to the handler below,
                // which pauses and uses up an attempt.
                if (wait->wait(1, remoteConnectMs, "SignPadController::connectCaptureDevice()"))
                    throw std::runtime_error("Can not connect to remote tablet!");
            }
            // For a local pad the communicator is still empty at this point; only a remote one has
            // a channel.
            captureDevice =
                CaptureDevice::connect(pad->instance_id, "SIGNING", biometric, false, eventPrefix, communicator);
            logDebugFormat("Tablet connected");
            if (captureDevice) {
                captureDevice->set_mouse_simulator(std::make_shared<TORVEX::SignPad::PenMouseSimulator>());
                gui->setCaptureDevice(captureDevice);
                return true;
            }
            // No device and no exception counts as a failed attempt too: never try for ever.
            --attempts;
        } catch (const std::exception& e) {
            // The exception may have come after connect had already set captureDevice, from one of
            // the two set-up calls. If it were kept, the loop condition would end the tries and
            // the last line would report success with a half-prepared device.
            dropCaptureDevice();
            logFormat(QtCriticalMsg, "Exception while connecting to tablet: %s retrying after %dms pause ..  ",
                      e.what(), connectPauseMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(connectPauseMs));
            --attempts;
        } catch (...) {
            // Nothing is known about such an exception, so there is no retry, only the same
            // clean-up.
            dropCaptureDevice();
            logFormat(QtCriticalMsg, "Unknown exception while connecting to tablet!");
            return false;
        }
    }
    return captureDevice != nullptr;
}

// connectCaptureDevice gave the device to the GUI as well, so the GUI is told with an empty
// pointer whenever this side lets go. A caller that got the pointer from heldDevice keeps the
// device alive until it is done with it.
void SignPadController::dropCaptureDevice()
{
    captureDevice.reset();
    gui->setCaptureDevice({});
}

// Shows the signing picture and handles the pad's events until one of them settles the outcome.
// With buttons, confirm and retry work from the start and a time-out is ignored. Without them only
// "end signing" works at first; pressing it, or a time-out, switches to confirm and retry, and the
// loop goes on until the user decides. The strokes outlive this call only when it returns
// Confirmed.
SignPadController::SignResult SignPadController::sign(bool withButtons)
{
    if (!captureDevice)
        return SignError;
    CaptureDevice& device = *captureDevice;
    device.log_event(eventImage, "Image transfer started");
    device.set_capture_wnd_background_image(TORVEX::SignPad::SIGN_IMAGE);
    device.log_event(eventImage, "Image transfer completed");
    device.enable_button(EventAction::CONFIRMSIGNATURE, withButtons);
    device.enable_button(EventAction::RETRY, withButtons);
    device.enable_button(EventAction::ENDSIGNING, true);
    // Events left from before, for instance on a device kept from the last capture, must go first:
    // an old confirm or cancel would end this capture at once.
    device.flush_event_queue();
    device.start_capturing();
    logDebugFormat("SignPadController::sign(): capturing");

    // After a time-out or "end signing" the user confirms or cancels.
    auto confirmMode = [&] {
        device.enable_button(EventAction::CONFIRMSIGNATURE, true);
        device.enable_button(EventAction::RETRY, true);
        device.enable_button(EventAction::ENDSIGNING, false);
        // The device's buttons and those in the windows are separate, so both have to be switched.
        gui->setButtonVisible(ButtonActionCode::Confirm, true);
        gui->setButtonVisible(ButtonActionCode::Retry, true);
    };

    SignResult outcome = Confirmed;
    // This running is the loop's own flag and hides the member of the same name, with which
    // dispatch counts requests.
    for (bool running = true; running;) {
        if (stopRequested) {
            // The program quits: the page gets the answer of the pad's Cancel.
            outcome = Cancelled;
            logDebugFormat("SIGNRESULT: CANCELLED, THE PROGRAM QUITS");
            break;
        }
        // Waits for at most eventWaitMs and may come back with nothing, so the quit flag and the
        // windows get their turn even while the pen rests.
        const std::unique_ptr<TORVEX::SignPad::Event> event = device.get_event(eventWaitMs);
        gui->processPendingEvents();
        Platform::MsgLoop::Message message;
        // One message per pass at most, so a flood of them cannot keep the loop from the pad's
        // events.
        if (Platform::MsgLoop::peekMessage(message))
            Platform::MsgLoop::dispatchMessage(message);
        // Tested only after the GUI's events and the message were handled; testing it earlier
        // would leave the windows without service until the pad reports something.
        if (!event)
            continue;
        switch (event->type) {
            case eventNone:
                break;
            case TORVEX::SignPad::Event::ACTION: {
                // The cast is not checked at run time: it holds only as long as every event of
                // type ACTION is an EventAction.
                const std::int32_t action = static_cast<const EventAction&>(*event).action;
                switch (action) {
                    case EventAction::TIMEOUTTRIGGERED:
                        // With buttons the user can already confirm or retry, so a time-out
                        // changes nothing.
                        if (!withButtons) {
                            confirmMode();
                            logDebugFormat("SIGNRESULT: TIMEOUT TRIGGERED");
                        }
                        break;
                    case EventAction::CONFIRMSIGNATURE:
                        outcome = Confirmed;
                        logDebugFormat("SIGNRESULT: CONFIRM_SIGNATURE_PRESSED");
                        running = false;
                        break;
                    // Does not end the loop: the signer still has to confirm, retry or cancel.
                    case EventAction::ENDSIGNING:
                        confirmMode();
                        logDebugFormat("SIGNRESULT: END SIGNING PRESSED");
                        break;
                    case EventAction::CANCEL:
                        outcome = Cancelled;
                        logDebugFormat("SIGNRESULT: CANCEL PRESSED");
                        running = false;
                        break;
                    // The loop only logs this and goes on capturing. Buttons switched by
                    // confirmMode stay as they are, so the signer can confirm the next try
                    // directly.
                    case EventAction::RETRY:
                        logDebugFormat("SIGNRESULT: RETRY PRESSED");
                        break;
                    case EventAction::ROTATESCREEN:
                        logDebugFormat("SIGNRESULT: SCREEN ROTATED");
                        break;
                    default:
                        // An action without a case of its own ends the capture as an error, so a
                        // newly added button needs a case here before it is enabled.
                        outcome = SignError;
                        logFormat(QtCriticalMsg,
                                  "ERROR: Not supported event for signing application! EventAction::ACTIONTYPE: %d",
                                  action);
                        running = false;
                        break;
                }
                break;
            }
            case eventError:
                outcome = SignError;
                logFormat(QtCriticalMsg, "SignPadController::sign(): Unhandled error ERROR_");
                running = false;
                break;
            case TORVEX::SignPad::Event::TERMINATE:
                outcome = Terminated;
                logFormat(QtCriticalMsg,
                          "SignPadController::sign(): Event::TYPE::TERMINATE: CaptureDevice should reset!");
                running = false;
                break;
            default:
                outcome = UnhandledEvent;
                logFormat(QtCriticalMsg, "ERROR: Unhandled event!Event::TYPE: %d", event->type);
                running = false;
                break;
        }
    }

    // Every way out of the loop passes here, the quit included, so capturing is stopped once for
    // each start.
    device.stop_capturing();
    // Confirmed strokes stay in the device because execute still reads the picture and the
    // biometric text from it. All other outcomes erase them. A cancel leaves the screens alone
    // here; on an STU pad showPostSignScreen clears them in any case.
    if (outcome != Confirmed) {
        device.clear_signature_data();
        if (outcome != Cancelled)
            device.clear_screens();
    }
    return outcome;
}

// A failure shows in the return value and in result, which is overwritten with
// BiometricEncryptionFailed. execute drops the return value and depends on result alone. An
// encryption that reports an error and a device that throws end the same way.
bool SignPadController::getBiometricalData(CaptureResult& result, const std::shared_ptr<CaptureDevice>& device)
{
    try {
        const TORVEX::SignPad::BiometricalSignatureData data = device->get_biometrical_data_base64();
        TORVEX::SignPad::BiometricalDataCrypto crypto;
        std::string error;
        std::string text;
        // The text goes to a local first and reaches result only on success, so output of a failed
        // encryption never gets into the reply.
        if (crypto.encrypt(data, error, applicationVersion().toStdString(), text)) {
            result.signature.biometrical_data = std::move(text);
            return true;
        }
        logMessage(logCritical, error);
        setResult(result, CaptureErrorCode::BiometricEncryptionFailed, error);
    } catch (const std::exception& e) {
        const std::string error =
            std::string("Exception trhown while trying to get encoded biometrical data: ") + e.what();
        logMessage(logCritical, error);
        setResult(result, CaptureErrorCode::BiometricEncryptionFailed, error);
    }
    return false;
}

void SignPadController::showPostSignScreen(const Configuration& cfg)
{
    // Runs after every outcome of execute, so there may be no device at all if connecting failed.
    // Pads of another kind than STU are left as they are.
    if (!captureDevice || captureDevice->api_type() != TORVEX::SignPad::STU)
        return;
    captureDevice->clear_screens();
    // A time-out of 0 means no post-sign picture: the idle picture appears at once. With any other
    // value, say 5, the post-sign picture is set now and the idle picture is ordered to follow
    // after that time.
    if (cfg.postSignTimeout != 0) {
        captureDevice->set_capture_wnd_background_image(TORVEX::SignPad::AFTER_SIGN_IMAGE);
        captureDevice->set_delayed_background_image(TORVEX::SignPad::IDLE_IMAGE, cfg.postSignTimeout);
    } else {
        captureDevice->set_capture_wnd_background_image(TORVEX::SignPad::IDLE_IMAGE);
    }
}

// May be called without a device. With one, park has to come before the drop, which empties the
// pointer it is called through.
void SignPadController::releaseCaptureDevice()
{
    if (captureDevice) {
        logDebugFormat("SignPadController::releaseCaptureDevice()");
        captureDevice->park();
        dropCaptureDevice();
        // In server mode the other side is told as well; only the session mode decides this, not
        // whether the pad was a remote one.
        if (serverapi::instance().sessionMode == serverapi::ServerMode)
            sendOverCommandChannel(TORVEX::SignPad::MessageAsyncCommand::DISCONNECT_DEVICE);
    }
    // Stands outside the test because connectCaptureDevice switches the simulator off before it
    // has a device; after a failed connection it has to come back on too.
    gui->setMouseSimulator(true);
}

// ---- The reply

void SignPadController::writeResultJson(const CaptureResult& result, QJsonObject& object)
{
    // Every key is written whatever the outcome, so a page finds the same structure in a failure
    // as in a success. Without signature entries "signatures" is an empty array, not a missing
    // key.
    object.insert("error", result.error);
    object.insert("errorMessage", QString::fromStdString(result.errorMessage));
    object.insert("signature", imageObject(result.signature));
    QJsonArray signatures;
    for (const SignatureEntry& entry : result.signatures)
        signatures.append(signatureObject(entry));
    object.insert("signatures", signatures);
    const DeviceInfo& device = result.device_info;
    object.insert("device_info", QJsonObject{{"name", QString::fromStdString(device.name)},
                                             {"serial", QString::fromStdString(device.serial)},
                                             {"type", QString::fromStdString(device.type)},
                                             {"manufacturer", QString::fromStdString(device.manufacturer)},
                                             {"zentrel_guid", QString::fromStdString(device.zentrel_guid)}});
}

DeviceInfo SignPadController::deviceInfoOf(const TabletInfo& pad)
{
    DeviceInfo info;
    info.name = pad.tablet_name;
    info.serial = pad.serial_number;
    // The type serves as an index, so both ends are checked first: 0 gives "DTU1031" and 5 gives
    // "DTH134", while -1 or 6 falls back to the pad's own name. A model added to the table must
    // stand at the position of its type number.
    const bool penDisplay = pad.tablet_type >= 0 && pad.tablet_type < int(std::size(penDisplayTypes));
    info.type = penDisplay ? penDisplayTypes[pad.tablet_type] : pad.tablet_name;
    info.manufacturer = "WACOM";
    // The machine-wide settings of the program (written by its installation).
    const QSettings machine(QSettings::NativeFormat, QSettings::SystemScope, "TORVEX", "zentrel");
    // If the setting is missing, value gives an invalid QVariant, which becomes an empty text; the
    // key is still in the reply.
    info.zentrel_guid = machine.value("guid").toString().toStdString();
    return info;
}
