// lectorn-demo [--close-after MS] [--cancel-after MS] [--tap N] REQUEST.json
//
// Opens the view-and-sign request of REQUEST.json ("configuration" with the viewer window
// keys, "sigrect_color" and "sigrect_width", and "options" by name, "pdfDocument", "pdfPages",
// "signatures", "documents") in the
// document viewer, through its interface on a viewer thread of its own as the service would,
// and prints where the windows are and every event the viewer hands out. --close-after closes
// the render window after MS milliseconds (as a user would; default 2000, 0: never);
// --cancel-after cancels the viewer from another thread instead. --tap N brings the N-th field
// of the request into view and taps its middle with the X pointer (xdotool), so that the
// viewer raises its sign request (half a second after the windows appear, well before the
// window closes).
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <thread>

#include "records/CaptureNames.h"
#include "records/PdfConfiguration.h"
#include "viewer/CImageDoc.h"
#include "viewer/CLectorn.h"
#include "viewer/CSecondWindow.h"

namespace {

// Time the windows get to appear before a tap.
const int tapDelayMs = 500;

// The position in the table is the event's number, so the order must follow the values of the ET_
// constants. A number outside 0 to 5 gives "?" instead of reading past the table.
const char* typeName(int type)
{
    static const char* const names[] = {"ET_DONE",         "ET_CANCELLED", "ET_SIGN_REQUEST",
                                        "ET_PAGE_CHANGED", "ET_LOCK",      "ET_UNLOCK"};
    return type >= 0 && type <= 5 ? names[type] : "?";
}

// Missing keys do not fail: an entry without them gets an empty id, page 1, status 0 and a
// rectangle of zeros.
SignatureEntry entryOf(const QJsonObject& object)
{
    SignatureEntry entry;
    entry.id = object.value("id").toString().toStdString();
    entry.page = object.value("page").toInt(1);
    entry.status = object.value("status").toInt();
    const QJsonObject r = object.value("rectangle").toObject();
    entry.rectangle =
        Rectangle{r.value("x").toDouble(), r.value("y").toDouble(), r.value("w").toDouble(), r.value("h").toDouble()};
    return entry;
}

// Returns false when the file cannot be opened, holds no JSON object or an empty one, or names an
// unknown option. In the last case the request is already partly filled, so the caller must not go
// on with it.
bool readRequest(const QString& path, PdfConfiguration& request)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Text that does not parse gives a null document, whose object is empty, so the one test below
    // catches both bad JSON and "{}".
    const QJsonObject body = QJsonDocument::fromJson(file.readAll()).object();
    if (body.isEmpty())
        return false;
    const QJsonObject configuration = body.value("configuration").toObject();
    request.viewerWindowWidth = configuration.value("viewerWindowWidth").toDouble(0.0);
    request.viewerWindowX = configuration.value("viewerWindowX").toDouble(-1.0);
    request.viewerWindowY = configuration.value("viewerWindowY").toDouble(-1.0);
    // The field frames: a number, or a text such as "0xFF0000" as in the INI file.
    const QJsonValue colour = configuration.value("sigrect_color");
    // Base 0 lets the prefix choose the base: "0xFF0000" is read as hexadecimal, 16711680, and
    // "255" as decimal. Text that is no number gives 0; a missing key leaves the record's own
    // default in place.
    if (colour.isString())
        request.sigrect_color = colour.toString().toUInt(nullptr, 0);
    else if (colour.isDouble())
        request.sigrect_color = static_cast<std::uint32_t>(colour.toDouble());
    request.sigrect_width = configuration.value("sigrect_width").toInt(request.sigrect_width);
    for (const QJsonValue& name : configuration.value("options").toArray()) {
        const std::optional<std::int32_t> code = CaptureNames::lookup(CaptureNames::optionCodes(), name.toString());
        if (!code) {
            std::fprintf(stderr, "lectorn-demo: unknown option %s\n", qPrintable(name.toString()));
            return false;
        }
        request.insertOption(*code);
    }
    request.pdfDocument = body.value("pdfDocument").toString().toStdString();
    for (const QJsonValue& page : body.value("pdfPages").toArray()) {
        Image image;
        image.image = page.toObject().value("image").toString().toStdString();
        request.pdfPages.push_back(image);
    }
    for (const QJsonValue& entry : body.value("signatures").toArray())
        request.signatures.push_back(entryOf(entry.toObject()));
    // Each document brings its own signature list, apart from the top-level one, and both go
    // through entryOf so that the same defaults apply.
    for (const QJsonValue& value : body.value("documents").toArray()) {
        const QJsonObject object = value.toObject();
        DocumentEntry document;
        document.pdfDocument = object.value("pdfDocument").toString().toStdString();
        for (const QJsonValue& entry : object.value("signatures").toArray())
            document.signatures.push_back(entryOf(entry.toObject()));
        request.documents.push_back(document);
    }
    return true;
}

// Touches widgets, so it has to run on the GUI thread; the session thread posts it there rather
// than calling it.
void printWindows()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->objectName().startsWith("Lectorn") || !widget->isVisible())
            continue;
        const QRect r = widget->geometry();
        std::printf("window %s %d,%d %dx%d\n", qPrintable(widget->objectName()), r.x(), r.y(), r.width(), r.height());
    }
    // Standard output is buffered in blocks when it goes to a pipe or file; flushing lets a script
    // following the run see the lines at once.
    std::fflush(stdout);
}

// Brings the viewer's n-th field (1-based) into view, as a user scrolling there would, and taps
// its middle with the X pointer.
void tapField(int n)
{
    CLectorn& viewer = CLectorn::instance();
    CSecondWindow* window = viewer.signingWindow() ? viewer.signingWindow() : viewer.renderWindow();
    CImageDoc* document = viewer.document();
    // Checked before the list is indexed with n - 1: with three fields, 1 to 3 pass, and 0 or 4
    // end in the message.
    if (!window || !document || n < 1 || n > static_cast<int>(document->entries().size())) {
        std::printf("tap: no field %d\n", n);
        std::fflush(stdout);
        return;
    }
    CSecondView* view = window->view();
    const SignatureEntry& entry = document->entries()[static_cast<std::size_t>(n - 1)];
    QRectF field = view->FieldToClient(entry.rectangle, view->scrollPosition(), entry.page);
    // A field whose middle is already visible is tapped where it is; scrolling happens just for
    // one out of view.
    if (!view->viewport()->rect().contains(field.center().toPoint())) {
        const QSize scaled = view->scaledDocumentSize();
        const QPoint scroll = view->scrollPosition();
        // The field's middle is relative to the viewport, so adding the scroll offset gives its
        // place in the document, and taking off half the viewport height centres it. With scroll
        // 200, middle 900 and height 600 the new top is 800; in a scaled document 2000 high that
        // is passed on as 0.4.
        const double middle = scroll.y() + field.center().y() - view->viewport()->height() / 2.0;
        view->ScrollToRelative(static_cast<double>(scroll.x()) / scaled.width(), middle / scaled.height(), true);
        view->viewport()->repaint();
        // The rectangle depends on the scroll position, so the one computed before the scroll
        // would put the tap in the wrong place.
        field = view->FieldToClient(entry.rectangle, view->scrollPosition(), entry.page);
    }
    const QPoint at = view->viewport()->mapToGlobal(field.center().toPoint());
    std::printf("tap %s at %d,%d\n", entry.id.c_str(), at.x(), at.y());
    std::fflush(stdout);
    // Waits for xdotool to end. This runs on the GUI thread, so the click is handled after the
    // function has returned to the event loop.
    const int status = QProcess::execute(QStringLiteral("xdotool"),
                                         {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                          QStringLiteral("click"), QStringLiteral("1")});
    if (status != 0)
        std::printf("tap: xdotool failed (%d)\n", status);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    int closeAfter = 2000;
    int cancelAfter = 0;
    int tap = 0;
    // Each round takes an option and its value, and the size test keeps takeFirst from an empty
    // list. With "--tap 2 r.json" the file name remains; with "--tap r.json" both are taken,
    // nothing remains and the usage text follows. A value that is no number counts as 0.
    while (arguments.size() > 1 && arguments.first().startsWith("--")) {
        const QString option = arguments.takeFirst();
        const int value = arguments.takeFirst().toInt();
        if (option == "--close-after")
            closeAfter = value;
        else if (option == "--cancel-after")
            cancelAfter = value;
        else if (option == "--tap")
            tap = value;
    }
    PdfConfiguration request;
    if (arguments.size() != 1 || !readRequest(arguments.first(), request)) {
        std::fprintf(stderr, "usage: lectorn-demo [--close-after MS] [--cancel-after MS] [--tap N] REQUEST.json\n");
        return 2;
    }

    ILectornInterface* viewer = &CLectorn::instance();
    int status = 0;
    // The main thread keeps the GUI loop while this one opens the viewer and waits for its events.
    // The lambda uses main's locals by reference, which holds because main joins the thread before
    // returning.
    std::thread session([&] {
        if (!viewer->Open(&request, false)) {
            std::printf("Open failed\n");
            status = 1;
            // Queued because this may come before app.exec() has started, when a direct quit would
            // have no effect; the posted call waits for the loop.
            QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
            return;
        }
        QMetaObject::invokeMethod(&app, printWindows, Qt::QueuedConnection);
        if (tap > 0) {
            // The timer is started from the GUI thread because it needs a running event loop; this
            // thread has none and will be blocked in WaitEvent.
            QMetaObject::invokeMethod(
                &app, [tap] { QTimer::singleShot(tapDelayMs, [tap] { tapField(tap); }); }, Qt::QueuedConnection);
        }
        // Cancelling takes precedence: when it is asked for, the close timer is not set, not even
        // with its default of 2000.
        if (cancelAfter > 0) {
            // The thread is detached and outlives this block, so it takes the pointer and the
            // delay by value.
            std::thread([viewer, cancelAfter] {
                std::this_thread::sleep_for(std::chrono::milliseconds(cancelAfter));
                std::printf("Cancel: %d\n", viewer->Cancel());
                std::fflush(stdout);
            }).detach();
        } else if (closeAfter > 0) {
            QMetaObject::invokeMethod(
                &app,
                [closeAfter] {
                    QTimer::singleShot(closeAfter, [] {
                        // The window is looked up by name when the timer fires instead of being
                        // remembered, so one that has gone by then is simply not found.
                        for (QWidget* widget : QApplication::topLevelWidgets()) {
                            if (widget->objectName() == "LectornRenderWindow")
                                widget->close();
                        }
                    });
                },
                Qt::QueuedConnection);
        }
        for (;;) {
            Lectorn::Event* event = viewer->WaitEvent();
            // Copied because the event is destroyed before the test that ends the loop.
            const int type = event->type;
            std::printf("event %s\n", typeName(type));
            if (type == Lectorn::ET_SIGN_REQUEST && event->entry) {
                const Lectorn::EventRect& s = event->signingRect;
                const Lectorn::EventRect& r = event->renderRect;
                // Either window of a sign request may be null, which prints as "none".
                auto name = [](const QWidget* window) {
                    return window ? window->objectName().toStdString() : std::string("none");
                };
                std::printf("  field %s signing %.1f,%.1f %.1fx%.1f in %s render %.1f,%.1f %.1fx%.1f in %s\n",
                            event->entry->id.c_str(), s.x, s.y, s.width, s.height, name(event->signingWindow).c_str(),
                            r.x, r.y, r.width, r.height, name(event->renderWindow).c_str());
            }
            std::fflush(stdout);
            // Everything needed from the event has been printed or copied by now; it must not be
            // touched after this.
            event->Destroy();
            if (type == Lectorn::ET_DONE || type == Lectorn::ET_CANCELLED)
                break;
            viewer->Refresh();
        }
        viewer->Close();
        // The viewer was given a pointer to this request, so the entries are printed after it has
        // been closed. Those of "documents" are not listed.
        for (const SignatureEntry& entry : request.signatures)
            std::printf("entry %s page %d status %d\n", entry.id.c_str(), entry.page, entry.status);
        std::fflush(stdout);
        QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    // status is written by the session thread and read here after the join, so it needs no lock.
    session.join();
    return status;
}
