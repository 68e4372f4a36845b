#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "RecordingWindow.h"
#include "TestEnv.h"
#include "syncview/ContentView.h"
#include "syncview/WebApi4jsFull.h"

// A window that records its calls and answers with the name, state, position and zoom it is
// given; what it disposes of is noted in `destroyed`.
class JournalWindow : public RecordingWindow {
public:
    explicit JournalWindow(QString name, std::vector<std::string>* destroyed = nullptr)
        : name(std::move(name)), destroyed(destroyed)
    {
    }
    QString api_getWindowName() override { return name; }
    int api_getWindowState() override { return state; }
    double api_getZoomFactor() override { return zoom; }
    QPoint api_getGlobalPosition() override { return position; }
    void api_destroy() override
    {
        if (destroyed)
            destroyed->push_back(name.toStdString());
        delete this;
    }

    const QString name;
    int state = 0;
    double zoom = 1.0;
    QPoint position;

private:
    std::vector<std::string>* destroyed;
};

// A shown top-level widget with a content view publishing the given object.
struct ViewHost {
    explicit ViewHost(QObject* published, QSize size = QSize(640, 480))
    {
        view = new ContentView(published, &top);
        view->resize(size);
        top.resize(size);
        top.show();
    }
    QWidget top;
    ContentView* view;
};

// Runs script in page and returns its result; an invalid value when the page does not answer.
inline QVariant evalJs(QWebEnginePage* page, const QString& script, int timeoutMs = 10000)
{
    auto state = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    page->runJavaScript(script, [state](const QVariant& result) {
        state->second = result;
        state->first = true;
    });
    TestEnv::waitFor([&] { return state->first; }, timeoutMs);
    return state->second;
}

// Waits until the page's script sees sQalmapi set (or only its load ended, when apiExpected is
// false) and returns whether it got it.
inline bool waitForPage(QWebEnginePage* page, bool apiExpected = true, int timeoutMs = 15000)
{
    const QString probe = "document.readyState === 'complete' && (typeof sQalmapi !== 'undefined' && !!sQalmapi)";
    const QString loaded = "document.readyState === 'complete'";
    if (apiExpected)
        return TestEnv::waitFor([&] { return evalJs(page, probe, 2000).toBool(); }, timeoutMs);
    TestEnv::waitFor([&] { return evalJs(page, loaded, 2000).toBool(); }, timeoutMs);
    // Give the channel's set-up a moment, so that an object that should not come would be here.
    TestEnv::processEventsFor(300);
    return evalJs(page, probe, 2000).toBool();
}

// Calls expression in the page, where `cb` is the callback that WebChannel answers through, and
// returns the answer as JSON text ("[value]"); empty when no answer came.
inline QString callFromPage(QWebEnginePage* page, const QString& expression, int timeoutMs = 5000)
{
    evalJs(page, "window.__answer = undefined; (function(cb) { " + expression +
                     "; })(function(r) { window.__answer = JSON.stringify([r === undefined ? null : r]); }); true");
    QString answer;
    TestEnv::waitFor(
        [&] {
            answer = evalJs(page, "window.__answer === undefined ? '' : window.__answer", 2000).toString();
            return !answer.isEmpty();
        },
        timeoutMs);
    return answer;
}
