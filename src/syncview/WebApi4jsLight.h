#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include "syncview/WebApi.h"

class BrowserWindowApi;
class ContentView;

// What the pages of the preview and display windows see as their global sQalmapi: window
// operations, events between the pages, published files and settings files, each carried out
// by the process-wide WebApi. The properties are constant: a page keeps the values it received
// when its channel was set up.
//
// The object is published only to trusted pages, and every slot checks again that the page
// now shown in the owner's view is one of them, so a page that navigated elsewhere, or an
// earlier page of the view, is refused. Lives in the GUI thread, where the channel calls it.
class WebApi4jsLight : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString windowName READ windowName CONSTANT)
    Q_PROPERTY(QVariantMap windowTopLeft READ windowTopLeft CONSTANT)
    Q_PROPERTY(int port READ port CONSTANT)
public:
    enum WindowState {
        Visible = WebApi::Visible,
        OnTop = WebApi::OnTop,
        Synchronized = WebApi::Synchronized,
        Minimized = WebApi::Minimized,
        Fullscreen = WebApi::Fullscreen,
        Normal = WebApi::Normal,
        Activated = WebApi::Activated,
        ForceForeground = WebApi::ForceForeground,
    };
    Q_ENUM(WindowState)

    // ownerWindow (not owned) is the window whose pages get this object.
    explicit WebApi4jsLight(BrowserWindowApi* ownerWindow);

    // The view whose current page may call; a content view made with this object attaches
    // itself.
    void attachView(ContentView* view);

    QString windowName() const;
    QVariantMap windowTopLeft() const;
    int port() const;

signals:
    // An event for the page (from another page's notifyWindow, or the capture's start and end).
    void onEvent(QVariantMap evt);

public slots:
    void openUrl(QString url, bool sync, QString windowName);
    void setWindowState(int mask, int state, QString windowName);
    int getWindowState(QString windowName);
    // The CSS rectangle {x, y, width, height} of an element of the named window's page (the
    // own window when the name is empty) in screen coordinates; empty for an unknown window.
    QVariantMap transformJavascriptObjectRectToGlobalCoordinates(QString windowName, QVariantMap javascriptObjectRect);
    QString publishFile(QString path, int timeout);
    void unpublishFile(QString path);
    QString publishFileContent(QString fileName, QString base64, int timeout);
    QString getSettings(QString name);
    QString getSetting(QString name, QString section, QString key);
    // Sends evt to the named window's page, with "source" set to this window's name.
    void notifyWindow(QString windowName, QVariantMap evt);

protected:
    // True when the page now shown in the attached view may call; logs the refusal of slot.
    bool callerAllowed(const char* slot) const;

    BrowserWindowApi* const ownerWindow;

private:
    QPointer<ContentView> view;
};
