// syncview-demo: loads a page into a content view that publishes the toolbox's JavaScript API
// object, prints every API call the page makes with its answer (and, indented, what reached
// the stand-in preview and display windows), then calls the page's function onToolboxCall
// from another thread the way a registered HTTP path does, and prints that result too.
//
//   syncview-demo [--page URL] [--screenshot FILE.png] [--timeout MS]
//
// The default page is the built-in qrc:///web/apitest.html, which calls every operation once.
// Run it on an X server (xvfb-run -a). Files the page writes go to a temporary folder that is
// the current folder while it runs. Exit status 0 when the page finished, 1 when it did not
// within the time, 2 for a usage error.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <atomic>
#include <cstdio>
#include <thread>

#include "PrintingWindow.h"
#include "syncview/ContentView.h"
#include "syncview/WebApi.h"
#include "syncview/WebApi4jsFull.h"

namespace {

enum ExitCode { Finished = 0, NotFinished = 1, UsageError = 2 };

int usage()
{
    std::fputs("Usage: syncview-demo [--page URL] [--screenshot FILE.png] [--timeout MS]\n", stderr);
    return UsageError;
}

// Runs script in the view's page and waits for its result.
QVariant evaluate(ContentView* view, const QString& script)
{
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return result;
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QUICK_BACKEND", "software");
    ContentView::prepareApplication();
    QApplication app(argc, argv);
    // The page's files are looked up in the usual configuration folders first; say nothing of it.
    QLoggingCategory::setFilterRules("zentrel.config.warning=false");

    QString page = "qrc:///web/apitest.html";
    QString screenshot;
    int timeoutMs = 30000;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--page" && hasValue)
            page = args[++i];
        else if (args[i] == "--screenshot" && hasValue)
            screenshot = args[++i];
        else if (args[i] == "--timeout" && hasValue)
            timeoutMs = args[++i].toInt();
        else
            return usage();
    }
    if (!screenshot.isEmpty())
        screenshot = QFileInfo(screenshot).absoluteFilePath();

    QTemporaryDir folder;
    QDir::setCurrent(folder.path());

    WebApi* api = WebApi::webapi();
    api->findWindow("display") = new PrintingWindow("display", QPoint(1920, 0), 0.5);
    api->findWindow("preview") = new PrintingWindow("preview", QPoint(400, 0), 1.0);
    PrintingWindow owner("toolbox", QPoint(100, 200), 1.25);
    WebApi4jsFull object(&owner);

    QWidget window;
    window.setWindowTitle("syncview-demo");
    window.resize(900, 700);
    auto* view = new ContentView(&object, &window);
    view->resize(window.size());
    window.show();
    std::printf("Loading %s\n", qPrintable(page));
    view->load(QUrl(page));

    QElapsedTimer clock;
    clock.start();
    int printed = 0;
    bool finished = false;
    while (!finished && clock.elapsed() < timeoutMs) {
        pause(50);
        const QStringList log = evaluate(view, "window.apiLog || []").toStringList();
        for (; printed < log.size(); ++printed)
            std::printf("page: %s\n", qPrintable(log[printed]));
        std::fflush(stdout);
        finished = evaluate(view, "window.apiDone === true").toBool();
    }
    if (!finished) {
        std::printf("The page did not finish its calls within %d ms.\n", timeoutMs);
        return NotFinished;
    }

    // What a request to a registered HTTP path does: a request thread calls into the page.
    const QString body = "{\"document\":\"x.pdf\",\"quote\":\"');alert(1);//\"}";
    QString answer;
    std::atomic<bool> done{false};
    std::thread request([&] {
        answer = view->callAPI("onToolboxCall", body);
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    request.join();
    const QStringList log = evaluate(view, "window.apiLog").toStringList();
    for (; printed < log.size(); ++printed)
        std::printf("page: %s\n", qPrintable(log[printed]));
    std::printf("callAPI(\"onToolboxCall\", %s) from another thread -> \"%s\"\n", qPrintable(body), qPrintable(answer));
    std::printf("callAPI(\"alert(1);onToolboxCall\", ...) -> \"%s\" (refused name)\n",
                qPrintable(view->callAPI("alert(1);onToolboxCall", body)));

    if (!screenshot.isEmpty()) {
        pause(300);
        window.grab().save(screenshot);
        std::printf("Screenshot: %s\n", qPrintable(screenshot));
    }
    delete view;
    WebApi::destroyInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return Finished;
}
