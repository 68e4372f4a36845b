/*
 * Turns calls on a BrowserWindowApi into text that two runs can be compared by. A recording
 * override packs its arguments into a QVariantList for note(), which formats them through show()
 * and appends one line under the lock; calls() copies the lines out under the same lock. Simple
 * queries such as visibility or the window id answer with constants and leave no line, while the
 * geometry and mouse-simulator requests leave a line and give the settable answer.
 */
#pragma once

#include <QRect>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "syncview/BrowserWindowApi.h"

// A local window that writes down every call with its arguments as one line, so that what a
// proxy sent can be compared with the same calls made directly. Answers with the geometry and
// mouse-simulator result it is given. Calls may come from another thread than the reader's.
class RecordingWindow : public BrowserWindowApi {
public:
    // Not covered by the lock, so it is to be set before calls can arrive from another thread;
    // simulatorResult is atomic and may change between calls.
    QRect geometry{10, 20, 300, 900};
    std::atomic<bool> simulatorResult{true};

    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return recorded;
    }

    void api_loadUrl(QString url) override { note("loadUrl", {url}); }
    void api_setSizeSync(bool on) override { note("setSizeSync", {on}); }
    bool api_isSizeSync() override { return true; }
    bool api_isLocal() override { return true; }
    QString api_callAPI(QString function, QString json) override
    {
        note("callAPI", {function, json});
        return QString();
    }
    void api_move(int x, int y) override { note("move", {x, y}); }
    void api_setWindowState(int mask, int state) override { note("setWindowState", {mask, state}); }
    int api_getWindowState() override { return 0; }
    QRect api_getWindowGeometry() override
    {
        // This query is recorded, so a test comparing two windows must ask both equally often.
        note("getWindowGeometry", {});
        return geometry;
    }
    double api_getZoomFactor() override { return 1.0; }
    QPoint api_getGlobalPosition() override { return {}; }
    void api_destroy() override {}
    void api_mouseEvent(int type, QPointF pos, int button, int buttons, int modifiers) override
    {
        note("mouseEvent", {type, pos, button, buttons, modifiers});
    }
    void api_simulatedMouseEvent(int type, float x, float y, bool down) override
    {
        note("simulatedMouseEvent", {type, x, y, down});
    }
    void api_wheelEvent(QPointF pos, int delta, int buttons, int modifiers, int orientation) override
    {
        note("wheelEvent", {pos, delta, buttons, modifiers, orientation});
    }
    void api_keyEvent(int type, int key, int modifiers, QString text) override
    {
        note("keyEvent", {type, key, modifiers, text});
    }
    void api_scroll(QPointF position) override { note("scroll", {position}); }
    void api_drag(QPointF delta) override { note("drag", {delta}); }
    void api_adaptSize(QSize size) override { note("adaptSize", {size}); }
    bool api_connectMouseSimulator(bool connect) override
    {
        note("connectMouseSimulator", {connect});
        return simulatorResult;
    }
    void api_loadDefaultPage() override { note("loadDefaultPage", {}); }
    QString api_getWindowName() override { return "recording"; }
    int api_getWinId() override { return 0; }
    void api_notify(QVariantMap event) override { note("notify", {event}); }
    bool api_isVisible() override { return true; }

private:
    // Formats by the variant's own type, so a value that changed its type or precision on the way
    // gives a different line.
    static QString show(const QVariant& v)
    {
        switch (v.userType()) {
            case QMetaType::QPointF:
                return QString("(%1, %2)").arg(v.toPointF().x()).arg(v.toPointF().y());
            case QMetaType::QSize:
                return QString("%1x%2").arg(v.toSize().width()).arg(v.toSize().height());
            case QMetaType::Float:
                // Nine significant digits tell any two floats apart: 0.3f is written as
                // 0.300000012.
                return QString::number(double(v.toFloat()), 'g', 9);
            case QMetaType::QString:
                // A null string gives null without quotes and an empty one gives "", so the two
                // stay distinguishable.
                return v.toString().isNull() ? "null" : '"' + v.toString() + '"';
            case QMetaType::QVariantMap:
            case QMetaType::QVariantList: {
                QStringList parts;
                if (v.userType() == QMetaType::QVariantMap) {
                    // One local copy, because begin() and end() of two separate toMap() results
                    // would not belong together. Keys come sorted, and the type name is part of
                    // the text: n holding the int 2 gives {n:int=2}, but {n:double=2} once it has
                    // become a double.
                    const QVariantMap map = v.toMap();
                    for (auto it = map.begin(); it != map.end(); ++it)
                        parts << it.key() + ":" + QString(v.toMap().value(it.key()).typeName()) + "=" + show(*it);
                } else {
                    // Items nest through show() again: the list "a", 2, 3.5 gives {QString="a",
                    // int=2, double=3.5}.
                    for (const QVariant& item : v.toList())
                        parts << QString(item.typeName()) + "=" + show(item);
                }
                return "{" + parts.join(", ") + "}";
            }
            default:
                return v.toString();
        }
    }
    void note(const char* name, const QVariantList& args)
    {
        QStringList shown;
        for (const QVariant& a : args)
            shown << show(a);
        // The text is built before the lock is taken, which then covers the append alone.
        std::lock_guard<std::mutex> guard(lock);
        recorded.push_back((QString(name) + "(" + shown.join(", ") + ")").toStdString());
    }

    mutable std::mutex lock;
    std::vector<std::string> recorded;
};
