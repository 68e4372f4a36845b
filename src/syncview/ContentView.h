#pragma once

#include <QList>
#include <QMutex>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEngineView>
#include <deque>
#include <memory>

class QKeyEvent;
class QMouseEvent;
class QWebChannel;
class QWebEnginePage;
class QWheelEvent;

// The web view inside every synchronized browser window. Each page it loads may get a web
// channel on which the window's JavaScript API object is published as "webapi" (bound by a
// script injected at document creation to the page's global sQalmapi); the object is offered
// only to pages this program trusts (see apiAllowedFor). The view reports the user's real
// mouse, wheel, key and resize input as signals, so that the windows can forward it to their
// peers, while input the windows replay themselves is never reported again. Drag-and-drop never
// reaches the page.
//
// Lives in the GUI thread; callAPI is the one operation for other threads.
class ContentView : public QWebEngineView {
    Q_OBJECT
public:
    // webChannelObject (not owned, may be null) is published to the trusted pages this view
    // loads with load(); without it the pages get no web channel.
    ContentView(QObject* webChannelObject, QWidget* parent = nullptr);
    ~ContentView() override;

    // What a program showing web views sets before its application object exists: shared
    // OpenGL contexts, and no web-engine sandbox when it runs as root (the sandbox refuses root;
    // the program runs as root only where it was told to, in containers).
    static void prepareApplication();
    // Whether views can draw their pages here: in software, or with an OpenGL context the
    // platform gives (GUI thread; asked once, a refusal logged once).
    static bool canDrawPages();

    // Loads url in a fresh page of the shared profile, with the web channel when the page may
    // have it.
    void load(const QUrl& url);
    // Shows a page from outside the program whose bytes the caller has verified: content is the
    // page, url its address (base of its relative links, and what the API check sees). Marks url
    // as trusted like trustVerifiedPage; the page is never fetched again.
    void showVerifiedPage(const QUrl& url, const QByteArray& content);
    // Runs the page's function (a dotted JavaScript name) with json as its one string argument
    // and returns the result as text; empty for a refused name or when the view goes away.
    // Blocks until the page has answered; concurrent callers each get their own answer.
    QString callAPI(const QString& function, const QString& json);
    // Scrolls the page by a drag distance in CSS pixels, keeping fractions for the next drag.
    void drag(double dx, double dy);
    // Scrolls to fractions of the page's size.
    void scrollTo(double fx, double fy);

    // Marks a page outside the program whose signature the toolbox has verified, so that it
    // gets the web channel; the mark holds for that URL only.
    void trustVerifiedPage(const QUrl& url);
    // True when the page now shown may use the published object: it comes from the program
    // (qrc:), the service itself (https://localhost:<port>), an origin the administrator
    // allowed, or it is a verified toolbox page. Checked again at every call.
    bool pageMayUseApi() const;
    static bool apiAllowedFor(const QUrl& url, const QList<QUrl>& verifiedPages);

    // The script callAPI runs, or empty when function is not a dotted JavaScript name.
    static QString callScript(const QString& function, const QString& json);

    double remainderX() const { return dragRemainderX; }
    double remainderY() const { return dragRemainderY; }

    // Set together by a mirror window that copies this view in bitmap mode: the view then
    // follows its render widget and asks the mirror (through its slot repaint(QRect)) to
    // repaint each rectangle the page painted.
    bool trackRenderWidgets = false;
    QPointer<QObject> mirrorWindow;
    // With trackRenderWidgets set: follows the render widget the page has now as well, for a
    // mirror that starts after the page was shown.
    void followCurrentRenderWidget();

signals:
    void mouseEvent(QMouseEvent* event);
    // Replaces the widget's own wheel handling: the windows decide what a wheel turn does.
    void wheelEvent(QWheelEvent* event) override;
    void keyEvent(QKeyEvent* event);
    void dragEvent_signal(QPointF delta);
    void resizeEvent();
    void callAPI_event(QString function, QString JSON);

public slots:
    void callAPI_slot(QString function, QString JSON);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // One waiting callAPI caller: its own semaphore and result, kept alive by the page's
    // callback even when the caller has given up.
    struct PendingCall;

    static void prepareProfile();
    // A fresh page of the shared profile for the next load, with the web channel when there is
    // an object to publish; the earlier page loses its channel.
    void newPage();
    // Publishes or withdraws the object on the current page's channel after its URL changed.
    void syncChannel();
    // The view of the display window while pop-ups of its page are mirrored: its mouse
    // events over a pop-up go to the pop-up.
    bool isDisplayView() const;
    void runCall(const QString& function, const QString& json, const std::shared_ptr<PendingCall>& call);
    void releaseAllCalls();

    double dragRemainderX = 0.0;
    double dragRemainderY = 0.0;
    // Callers whose callAPI_event is queued, in the order of their events.
    QMutex callLock;
    std::deque<std::shared_ptr<PendingCall>> queuedCalls;
    std::vector<std::weak_ptr<PendingCall>> runningCalls;
    bool closing = false;
    // The page of the last load (the view's own page() is that one too).
    QWebEnginePage* currentPage = nullptr;
    QWebChannel* channel = nullptr;
    bool objectPublished = false;
    QObject* webChannelObject;
    QList<QUrl> verifiedPages;
    QList<QObject*> renderWidgets;
    QObject* renderWidget = nullptr;
};
