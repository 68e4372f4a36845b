/*
 * Implements the browser window interface without a browser: calls that change something are
 * mostly printed as one indented line on standard output, while queries are answered from the
 * values given to the constructor or from constants. Pointer, key and scroll events are dropped
 * without a line. The window state is the one value that changes after construction.
 */
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QVariant>
#include <cstdio>

#include "syncview/BrowserWindowApi.h"

// A stand-in browser window that prints every operation it is asked for, so that the demo
// shows where a page's calls arrive. Answers with the position, zoom and state it is given.
class PrintingWindow : public BrowserWindowApi {
public:
    PrintingWindow(QString name, QPoint position, double zoom) : name(std::move(name)), position(position), zoom(zoom)
    {
    }

    void api_loadUrl(QString url) override { print("loadUrl", {url}); }
    void api_setSizeSync(bool on) override { print("setSizeSync", {on}); }
    bool api_isSizeSync() override { return false; }
    bool api_isLocal() override { return true; }
    QString api_callAPI(QString function, QString json) override
    {
        print("callAPI", {function, json});
        return QString();
    }
    void api_move(int x, int y) override { print("move", {x, y}); }
    void api_setWindowState(int mask, int newState) override
    {
        // Only the bits in mask change, the others keep their value. From the initial 0x21, mask
        // 0x20 with newState 0 leaves 0x01.
        print("setWindowState", {mask, newState});
        state = (state & ~mask) | (newState & mask);
    }
    int api_getWindowState() override { return state; }
    QRect api_getWindowGeometry() override { return QRect(position, QSize(800, 600)); }
    double api_getZoomFactor() override { return zoom; }
    QPoint api_getGlobalPosition() override { return position; }
    void api_destroy() override
    {
        // Printed before the delete, since print reads the name member. The object must have been
        // created with new, and the caller must not use its pointer afterwards.
        print("destroy", {});
        delete this;
    }
    void api_mouseEvent(int, QPointF, int, int, int) override {}
    void api_simulatedMouseEvent(int, float, float, bool) override {}
    void api_wheelEvent(QPointF, int, int, int, int) override {}
    void api_keyEvent(int, int, int, QString) override {}
    void api_scroll(QPointF) override {}
    void api_drag(QPointF) override {}
    void api_adaptSize(QSize) override {}
    bool api_connectMouseSimulator(bool) override { return true; }
    void api_loadDefaultPage() override { print("loadDefaultPage", {}); }
    QString api_getWindowName() override { return name; }
    int api_getWinId() override { return 0; }
    void api_notify(QVariantMap event) override
    {
        // The map is shown as one compact JSON text, so an event stays on one line.
        print("notify",
              {QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(event)).toJson(QJsonDocument::Compact))});
    }
    bool api_isVisible() override { return true; }

private:
    void print(const char* operation, const QVariantList& args)
    {
        QStringList shown;
        // Strings get quotes and other values their plain text form, so a move to 10, 20 on the
        // display window prints as: -> display window: move(10, 20).
        for (const QVariant& arg : args)
            shown << (arg.userType() == QMetaType::QString ? '"' + arg.toString() + '"' : arg.toString());
        std::printf("    -> %s window: %s(%s)\n", qPrintable(name), operation, qPrintable(shown.join(", ")));
        std::fflush(stdout);
    }

    const QString name;
    const QPoint position;
    const double zoom;
    int state = 0x21;  // visible, normal
};
