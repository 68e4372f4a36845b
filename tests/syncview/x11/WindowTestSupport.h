#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QVariant>
#include <QWebEnginePage>
#include <QWindow>
#include <memory>

#include "ScreenShot.h"
#include "TestEnv.h"
#include "syncview/ContentView.h"

namespace WindowTest {

// A page the windows show: it records the input that reaches it (window.events) and counts
// its clicks in its title.
inline const char* const kSyncPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>sync</title>
<style>
body { margin: 0; height: 6000px; font: 32px sans-serif;
       background: repeating-linear-gradient(#ffffff 0 100px, #dde6ff 100px 200px); }
#k { position: fixed; left: 20px; top: 60px; width: 300px; }
</style></head>
<body><div>synchronized page</div><input id="k">
<script>
window.events = [];
['mousedown', 'mouseup', 'click', 'wheel', 'keydown'].forEach(function (name) {
  document.addEventListener(name, function (e) {
    window.events.push({t: name, x: e.clientX, y: e.clientY, key: e.key || '', dy: e.deltaY || 0});
    if (name === 'click')
      document.title = 'click ' + window.events.filter(function (v) { return v.t === 'click'; }).length;
  }, true);
});
</script></body></html>
)";

// python3's http.server on 127.0.0.1 serving a folder of the test's own.
class PageServer {
public:
    PageServer()
    {
        root = TestEnv::makeDir("pages");
        TestEnv::writeFile(root + "/sync.html", kSyncPage);
        process.start("python3", {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", root});
        if (process.waitForStarted(10000))
            port = TestEnv::announcedPort(process, TestEnv::httpServerAnnouncement);
    }
    ~PageServer()
    {
        process.kill();
        process.waitForFinished(3000);
    }
    QString url(const QString& page) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(page); }

    QString root;
    QProcess process;
    quint16 port = 0;
};

// The result of a script run in the view's page (invalid when it did not answer in time).
inline QVariant evalJs(ContentView* view, const QString& script, int timeoutMs = 5000)
{
    struct Answer {
        bool done = false;
        QVariant value;
    };
    auto answer = std::make_shared<Answer>();
    view->page()->runJavaScript(script, [answer](const QVariant& v) {
        answer->value = v;
        answer->done = true;
    });
    TestEnv::waitFor([&] { return answer->done; }, timeoutMs);
    return answer->value;
}

// The events the page recorded, as a list of maps.
inline QVariantList pageEvents(ContentView* view)
{
    return evalJs(view, "window.events || []").toList();
}
inline QVariantList pageEventsOf(ContentView* view, const QString& type)
{
    QVariantList out;
    for (const QVariant& e : pageEvents(view)) {
        if (e.toMap().value("t").toString() == type)
            out << e;
    }
    return out;
}

// Whether the page of the view has loaded far enough to run scripts that record input.
inline bool pageReady(ContentView* view)
{
    return evalJs(view, "typeof window.events === 'object'", 1000).toBool() && view->focusProxy();
}

// xdotool with the arguments; fails the test when it fails.
inline void xdotool(const QStringList& args)
{
    QByteArray err;
    ASSERT_EQ(TestEnv::run("xdotool", args, nullptr, 10000, &err), 0)
        << args.join(' ').toStdString() << ": " << err.toStdString();
}

// The window's X window now. A web view's render widget makes Qt create the top-level window
// afresh (for OpenGL) behind QWidget::winId's back, so the QWindow's id is the one to ask.
inline WId nativeId(QWidget* window)
{
    return window->windowHandle() ? window->windowHandle()->winId() : window->winId();
}

// The X server's own view of a window: its position and size as xdotool reports them.
inline QRect xGeometry(WId window)
{
    QByteArray out;
    if (TestEnv::run("xdotool", {"getwindowgeometry", "--shell", QString::number(window)}, &out, 10000) != 0)
        return QRect();
    const auto value = [&out](const char* key) {
        const QRegularExpression line(QStringLiteral("^%1=(-?\\d+)$").arg(key), QRegularExpression::MultilineOption);
        return line.match(QString::fromLatin1(out)).captured(1).toInt();
    };
    return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
}

// The whole X screen (every output), saved as build/test-artifacts/<name>.
inline QImage screenshot(const QString& name)
{
    TestEnv::processEventsFor(300);
    return wholeScreenShot(name);
}

}  // namespace WindowTest
