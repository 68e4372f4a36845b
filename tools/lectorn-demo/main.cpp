// lectorn-demo [--close-after MS] [--cancel-after MS] REQUEST.json
//
// Opens the view-and-sign request of REQUEST.json ("configuration" with the viewer window
// keys, "pdfDocument", "pdfPages", "signatures", "documents") in the document viewer of
// libLectorn.so, on a viewer thread of its own as the service would, and prints where the
// windows are and every event the viewer hands out. --close-after closes the render window
// after MS milliseconds (as a user would; default 2000, 0: never); --cancel-after cancels the
// viewer from another thread instead.
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <thread>

#include "records/PdfConfiguration.h"
#include "viewer/ILectornInterface.h"

extern "C" ILectornInterface* GetLectorn();

namespace {

const char* typeName(int type)
{
    static const char* const names[] = {"ET_DONE",         "ET_CANCELLED", "ET_SIGN_REQUEST",
                                        "ET_PAGE_CHANGED", "ET_LOCK",      "ET_UNLOCK"};
    return type >= 0 && type <= 5 ? names[type] : "?";
}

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

bool readRequest(const QString& path, PdfConfiguration& request)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject body = QJsonDocument::fromJson(file.readAll()).object();
    if (body.isEmpty())
        return false;
    const QJsonObject configuration = body.value("configuration").toObject();
    request.viewerWindowWidth = configuration.value("viewerWindowWidth").toDouble(0.0);
    request.viewerWindowX = configuration.value("viewerWindowX").toDouble(-1.0);
    request.viewerWindowY = configuration.value("viewerWindowY").toDouble(-1.0);
    request.pdfDocument = body.value("pdfDocument").toString().toStdString();
    for (const QJsonValue& page : body.value("pdfPages").toArray()) {
        Image image;
        image.image = page.toObject().value("image").toString().toStdString();
        request.pdfPages.push_back(image);
    }
    for (const QJsonValue& entry : body.value("signatures").toArray())
        request.signatures.push_back(entryOf(entry.toObject()));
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

void printWindows()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->objectName().startsWith("Lectorn") || !widget->isVisible())
            continue;
        const QRect r = widget->geometry();
        std::printf("window %s %d,%d %dx%d\n", qPrintable(widget->objectName()), r.x(), r.y(), r.width(), r.height());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    int closeAfter = 2000;
    int cancelAfter = 0;
    while (arguments.size() > 1 && arguments.first().startsWith("--")) {
        const QString option = arguments.takeFirst();
        const int value = arguments.takeFirst().toInt();
        if (option == "--close-after")
            closeAfter = value;
        else if (option == "--cancel-after")
            cancelAfter = value;
    }
    PdfConfiguration request;
    if (arguments.size() != 1 || !readRequest(arguments.first(), request)) {
        std::fprintf(stderr, "usage: lectorn-demo [--close-after MS] [--cancel-after MS] REQUEST.json\n");
        return 2;
    }

    ILectornInterface* viewer = GetLectorn();
    int status = 0;
    std::thread session([&] {
        if (!viewer->Open(&request, false)) {
            std::printf("Open failed\n");
            status = 1;
            QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
            return;
        }
        QMetaObject::invokeMethod(&app, printWindows, Qt::QueuedConnection);
        if (cancelAfter > 0) {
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
            const int type = event->type;
            std::printf("event %s\n", typeName(type));
            if (type == Lectorn::ET_SIGN_REQUEST && event->entry) {
                const Lectorn::EventRect& s = event->signingRect;
                const Lectorn::EventRect& r = event->renderRect;
                std::printf("  field %s signing %.1f,%.1f %.1fx%.1f render %.1f,%.1f %.1fx%.1f\n",
                            event->entry->id.c_str(), s.x, s.y, s.width, s.height, r.x, r.y, r.width, r.height);
            }
            std::fflush(stdout);
            event->Destroy();
            if (type == Lectorn::ET_DONE || type == Lectorn::ET_CANCELLED)
                break;
            viewer->Refresh();
        }
        viewer->Close();
        for (const SignatureEntry& entry : request.signatures)
            std::printf("entry %s page %d status %d\n", entry.id.c_str(), entry.page, entry.status);
        std::fflush(stdout);
        QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    session.join();
    return status;
}
