// The pages' JavaScript API objects driven from real pages in Qt WebEngine: every slot called
// from a page of the program with its arguments arriving intact at the web API's windows and
// files, and nothing reaching them from pages the program does not trust.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QWebEnginePage>

#include "LogCapture.h"
#include "WebTestSupport.h"
#include "api/PublishedFileRegistry.h"
#include "base/Settings.h"
#include "base/SettingsRegistry.h"
#include "httpserver/HttpListener.h"
#include "httpserver/HttpRequestHandler.h"
#include "syncview/ConsoleWindow.h"
#include "syncview/WebApi.h"

namespace {

const QUrl builtInPage("qrc:///web/page.html");

class JsApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A settings file of the test's own, found from the current folder.
        const QString folder = TestEnv::makeDir("cwd");
        TestEnv::writeFile(folder + "/zentrel.ini", "[listener]\n");
        QDir::setCurrent(folder);
        ASSERT_TRUE(Setting::iniFilePath().startsWith(TestEnv::root())) << Setting::iniFilePath().toStdString();
        api = WebApi::webapi();
        display = new JournalWindow("display", &destroyed);
        display->zoom = 0.5;
        display->position = QPoint(-1, -1);
        display->state = WebApi::Visible | WebApi::Normal;
        preview = new JournalWindow("preview", &destroyed);
        api->findWindow("display") = display;
        api->findWindow("preview") = preview;
        owner.position = QPoint(100, 200);
        owner.zoom = 1.5;
    }
    void TearDown() override
    {
        host.reset();
        WebApi::destroyInstance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        setAllowedOrigins(QString());
    }

    // Shows page in a view publishing object (a WebApi4jsFull of the toolbox unless given).
    QWebEnginePage* show(const QUrl& page, QObject* object = nullptr)
    {
        host = std::make_unique<ViewHost>(object ? object : &full);
        host->view->load(page);
        return host->view->page();
    }

    static void setAllowedOrigins(const QString& origins)
    {
        QSettings ini(Setting::iniFilePath(), QSettings::IniFormat);
        if (origins.isEmpty())
            ini.remove("listener/allowedOrigins");
        else
            ini.setValue("listener/allowedOrigins", origins);
        ini.sync();
    }

    std::vector<std::string> displayCalls() { return display->calls(); }

    WebApi* api = nullptr;
    std::vector<std::string> destroyed;
    JournalWindow* display = nullptr;
    JournalWindow* preview = nullptr;
    JournalWindow owner{"toolbox"};
    WebApi4jsFull full{&owner};
    std::unique_ptr<ViewHost> host;
};

// A python3 http.server on 127.0.0.1 serving a copy of the test page, stopped with the test.
class PageServer {
public:
    PageServer()
    {
        const QString folder = TestEnv::makeDir("served");
        QFile source(":/web/page.html");
        source.open(QIODevice::ReadOnly);
        TestEnv::writeFile(folder + "/page.html", source.readAll());
        server.setWorkingDirectory(folder);
        server.start("python3", {"-u", "-m", "http.server", "--bind", "127.0.0.1", "0"});
        server.waitForStarted();
        port = TestEnv::announcedPort(server, TestEnv::httpServerAnnouncement);
    }
    ~PageServer()
    {
        server.kill();
        server.waitForFinished();
    }
    QString origin(const char* host = "127.0.0.1") const { return QString("http://%1:%2").arg(host).arg(port); }

    QProcess server;
    quint16 port = 0;
};

}  // namespace

// Every slot of both objects from a page of the program: what arrives at the windows, the
// answers the page gets, and the files and registrations the calls leave behind.
TEST_F(JsApi, EverySlotFromABuiltInPageArrivesIntact)
{
    QWebEnginePage* page = show(builtInPage);
    ASSERT_TRUE(waitForPage(page));

    EXPECT_EQ(evalJs(page, "sQalmapi.windowName").toString(), "toolbox");
    EXPECT_EQ(evalJs(page, "JSON.stringify(sQalmapi.windowTopLeft)").toString(), "{\"x\":100,\"y\":200}");
    EXPECT_EQ(evalJs(page, "sQalmapi.port").toInt(), WebApi::port());
    EXPECT_EQ(evalJs(page, "sQalmapi.WindowState.OnTop + ',' + sQalmapi.WindowState.ForceForeground").toString(),
              "2,128");
    // The values of the channel's set-up stay: a later move is not seen.
    owner.position = QPoint(5, 6);
    EXPECT_EQ(evalJs(page, "JSON.stringify(sQalmapi.windowTopLeft)").toString(), "{\"x\":100,\"y\":200}");
    owner.position = QPoint(100, 200);
    // Events for the window reach the page's handler.
    evalJs(page, "window.events = []; sQalmapi.onEvent.connect(function(e) { window.events.push(e); }); true");
    emit full.onEvent({{"source", "varnook"}, {"type", "signStart"}});
    EXPECT_TRUE(TestEnv::waitFor([&] {
        return evalJs(page, "JSON.stringify(window.events)").toString() ==
               "[{\"source\":\"varnook\",\"type\":\"signStart\"}]";
    }));

    const struct {
        const char* call;
        const char* answer;
        const char* recorded;  // the display window's last call, or null
    } cases[] = {
        {"sQalmapi.openUrl('https://example.org/a?b=1&c=\\'q\\'', false, 'display', cb)", "[null]",
         "loadUrl(\"https://example.org/a?b=1&c='q'\")"},
        {"sQalmapi.setWindowState(sQalmapi.WindowState.Visible | sQalmapi.WindowState.OnTop, 1, 'display', cb)",
         "[null]", "setWindowState(3, 1)"},
        {"sQalmapi.getWindowState('display', cb)", "[33]", nullptr},
        {"sQalmapi.getWindowState('nonsense', cb)", "[0]", nullptr},
        // The own window (position 100,200, zoom 1.5), another (-1,-1, zoom 0.5), none.
        {"sQalmapi.transformJavascriptObjectRectToGlobalCoordinates('', {x: 10, y: 20, width: 30, height: 40}, cb)",
         "[{\"height\":60,\"width\":45,\"x\":115,\"y\":230}]", nullptr},
        {"sQalmapi.transformJavascriptObjectRectToGlobalCoordinates('display', {x: 10, y: 20, width: 30, height: "
         "40}, cb)",
         "[{\"height\":20,\"width\":15,\"x\":4,\"y\":9}]", nullptr},
        {"sQalmapi.transformJavascriptObjectRectToGlobalCoordinates('display', {x: 'left', width: 8}, cb)",
         "[{\"height\":0,\"width\":4,\"x\":-1,\"y\":-1}]", nullptr},
        {"sQalmapi.transformJavascriptObjectRectToGlobalCoordinates('nonsense', {x: 1}, cb)", "[{}]", nullptr},
        // A page cannot speak for another window: "source" is always its own.
        {"sQalmapi.notifyWindow('display', {source: 'display', type: 'hello', text: 'ä \"q\"'}, cb)", "[null]",
         "notify({source:QString=\"toolbox\", text:QString=\"ä \"q\"\", type:QString=\"hello\"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(callFromPage(page, c.call).toStdString(), c.answer);
        if (c.recorded) {
            ASSERT_FALSE(displayCalls().empty());
            EXPECT_EQ(displayCalls().back(), c.recorded);
        }
    }

    // Files: published, written, read, settings read; API paths bound and unbound.
    const QString folder = TestEnv::makeDir("files");
    const QString published = TestEnv::writeFile(folder + "/doc.pdf", "%PDF-1.4 test");
    const QString ini = TestEnv::writeFile(folder + "/page.ini", "[grp]\nkey=value one\n");
    const QString text = folder + "/saved.txt";
    auto answer = [&](const QString& call) {
        const QJsonArray array = QJsonDocument::fromJson(callFromPage(page, call).toUtf8()).array();
        return array.isEmpty() ? QString("<no answer>") : array.first().toString();
    };
    const QString urlPath = answer("sQalmapi.publishFile('" + published + "', 60, cb)");
    EXPECT_TRUE(urlPath.startsWith('/') && urlPath.endsWith(".pdf")) << urlPath.toStdString();
    EXPECT_TRUE(publishedFileRegistry.contains(urlPath));
    answer("sQalmapi.unpublishFile('" + published + "', cb)");
    EXPECT_FALSE(publishedFileRegistry.contains(urlPath));
    const QString contentPath = answer("sQalmapi.publishFileContent('note.txt', btoa('hello'), 60, cb)");
    EXPECT_TRUE(publishedFileRegistry.contains(contentPath)) << contentPath.toStdString();
    EXPECT_EQ(answer("sQalmapi.getSetting('" + ini + "', 'grp', 'key', cb)"), "value one");
    EXPECT_EQ(answer("sQalmapi.getSettings('" + ini + "', cb)"), "{\"grp/key\" : \"value one\"}");
    answer("sQalmapi.saveFile('" + text + "', 'line \"one\"\\nzwei ü', cb)");
    EXPECT_EQ(TestEnv::readFile(text), QString("line \"one\"\nzwei ü").toUtf8());
    EXPECT_EQ(answer("sQalmapi.loadFile('" + text + "', cb)"), "line \"one\"\nzwei ü");
    answer("sQalmapi.registerAPIFunction('/api/hook', 'onData', cb)");
    EXPECT_TRUE(publishedFileRegistry.isApiFunction("/api/hook"));
    answer("sQalmapi.unregisterAPIFunction('/api/hook', cb)");
    EXPECT_FALSE(publishedFileRegistry.isApiFunction("/api/hook"));

    // Windows: the console comes and goes; a closed window is disposed of.
    answer("sQalmapi.openConsole(true, cb)");
    ASSERT_NE(api->console(), nullptr);
    EXPECT_TRUE(api->console()->isVisible());
    answer("sQalmapi.openConsole(false, cb)");
    EXPECT_EQ(api->console(), nullptr);
    answer("sQalmapi.closeWindow('preview', cb)");
    EXPECT_EQ(destroyed, std::vector<std::string>{"preview"});
    EXPECT_EQ(api->findWindow("preview"), nullptr);
}

// The INI file is looked for in the current folder and in "etc" folders up to four levels above
// it, which reaches /etc from here (and from an installed program's folder). A page reads the INI
// file and the data and temporary folders' files, but no system file the search passes: not by
// its full name, not by a name the search finds. /etc/ssl/openssl.cnf reads as settings.
TEST_F(JsApi, APageReadsNoSystemFileThroughTheIniSearch)
{
    if (!QFile::exists("/etc/hostname") || !QFile::exists("/etc/ssl/openssl.cnf"))
        GTEST_SKIP() << "no /etc/hostname or /etc/ssl/openssl.cnf";
    ASSERT_EQ(searchConfigFile("hostname"), "/etc/hostname");
    TestEnv::writeFile(Setting::iniFilePath(), "[listener]\n[grp]\nkey=ini value\n");
    const QString data = TestEnv::writeFile(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/page.ini", "[grp]\nkey=data value\n");
    QWebEnginePage* page = show(builtInPage);
    ASSERT_TRUE(waitForPage(page));
    auto answer = [&](const QString& call) {
        const QJsonArray array = QJsonDocument::fromJson(callFromPage(page, call).toUtf8()).array();
        return array.isEmpty() ? QString("<no answer>") : array.first().toString();
    };
    const QString hostname = QString::fromUtf8(TestEnv::readFile("/etc/hostname")).trimmed();
    const struct {
        QString call;
        QString answer;
    } cases[] = {
        {"sQalmapi.loadFile('/etc/hostname', cb)", ""},
        {"sQalmapi.loadFile('hostname', cb)", ""},
        {"sQalmapi.getSettings('/etc/hostname', cb)", "{}"},
        {"sQalmapi.getSettings('hostname', cb)", "{}"},
        {"sQalmapi.getSetting('/etc/hostname', '', '" + hostname + "', cb)", ""},
        {"sQalmapi.getSetting('hostname', '', '" + hostname + "', cb)", ""},
        {"sQalmapi.publishFile('/etc/hostname', 60, cb)", ""},
        {"sQalmapi.publishFile('hostname', 60, cb)", ""},
        {"sQalmapi.getSettings('/etc/ssl/openssl.cnf', cb)", "{}"},
        {"sQalmapi.getSettings('ssl/openssl.cnf', cb)", "{}"},
        {"sQalmapi.getSetting('/etc/ssl/openssl.cnf', '', 'openssl_conf', cb)", ""},
        {"sQalmapi.getSetting('ssl/openssl.cnf', '', 'openssl_conf', cb)", ""},
        // Still served: the INI file and the data folder.
        {"sQalmapi.getSetting('zentrel.ini', 'grp', 'key', cb)", "ini value"},
        {"sQalmapi.getSettings('zentrel.ini', cb)", "{\"grp/key\" : \"ini value\"}"},
        {"sQalmapi.loadFile('" + Setting::iniFilePath() + "', cb)", "[listener]\n[grp]\nkey=ini value\n"},
        {"sQalmapi.getSetting('" + data + "', 'grp', 'key', cb)", "data value"},
        {"sQalmapi.getSettings('" + data + "', cb)", "{\"grp/key\" : \"data value\"}"},
        {"sQalmapi.loadFile('" + data + "', cb)", "[grp]\nkey=data value\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answer(c.call).left(200).toStdString(), c.answer.toStdString()) << c.call.toStdString();
}

// The preview's and display's object has the window operations but not the toolbox's.
// A window name from a page reaches the log escaped: it cannot start a log line of its own.
TEST_F(JsApi, PageTextIsLoggedEscaped)
{
    QWebEnginePage* page = show(builtInPage);
    ASSERT_TRUE(waitForPage(page));
    LogCapture log;
    EXPECT_EQ(callFromPage(page,
                           "sQalmapi.transformJavascriptObjectRectToGlobalCoordinates('x\\nVarnook: forged', "
                           "{x: 1}, cb)")
                  .toStdString(),
              "[{}]");
    EXPECT_EQ(log.peek("Varnook: WebApi4jsLight::"),
              std::vector<std::string>{"Varnook: WebApi4jsLight::transformJavascriptObjectRectToGlobalCoordinates: "
                                       "x\\nVarnook: forged window is nullptr!"});
    EXPECT_TRUE(log.lines("Varnook: forged").empty());
}

TEST_F(JsApi, TheLightObjectLacksTheToolboxOperations)
{
    JournalWindow displayOwner("display");
    WebApi4jsLight light(&displayOwner);
    QWebEnginePage* page = show(builtInPage, &light);
    ASSERT_TRUE(waitForPage(page));
    EXPECT_EQ(evalJs(page,
                     "[typeof sQalmapi.openUrl, typeof sQalmapi.notifyWindow, typeof sQalmapi.loadFile, "
                     "typeof sQalmapi.openConsole, typeof sQalmapi.closeWindow, sQalmapi.windowName].join()")
                  .toString(),
              "function,function,undefined,undefined,undefined,display");
}

// A page of a foreign origin gets no object; an allowed origin gets it, but loses every call
// once it is no longer allowed or has navigated to another origin; an earlier page of the view
// reaches nothing.
TEST_F(JsApi, UntrustedPagesReachNothing)
{
    PageServer server;
    ASSERT_NE(server.port, 0);
    const QUrl foreign(server.origin() + "/page.html");
    QWebEnginePage* page = show(foreign);
    EXPECT_FALSE(waitForPage(page, false));
    // Even a channel client of its own finds no object.
    evalJs(page,
           "window.__objects = null; new QWebChannel(qt.webChannelTransport, function(channel) { "
           "window.__objects = Object.keys(channel.objects).join(); });");
    TestEnv::waitFor([&] { return !evalJs(page, "window.__objects === null").toBool(); });
    EXPECT_EQ(evalJs(page, "window.__objects").toString(), "");

    setAllowedOrigins(server.origin());
    host->view->load(foreign);
    page = host->view->page();
    ASSERT_TRUE(waitForPage(page));
    callFromPage(page, "sQalmapi.openUrl('https://example.org/allowed', false, 'display', cb)");
    ASSERT_FALSE(displayCalls().empty());
    EXPECT_EQ(displayCalls().back(), "loadUrl(\"https://example.org/allowed\")");

    // Allowed no longer: the page still holds the object, its calls are refused.
    setAllowedOrigins("https://app.example.com");
    const size_t before = displayCalls().size();
    callFromPage(page, "sQalmapi.openUrl('https://example.org/refused', false, 'display', cb)");
    EXPECT_EQ(callFromPage(page, "sQalmapi.getWindowState('display', cb)"), "[0]");
    EXPECT_EQ(displayCalls().size(), before);

    // Navigated to another origin (localhost is not 127.0.0.1) while its own is allowed.
    setAllowedOrigins(server.origin());
    evalJs(page, "window.location.href = '" + server.origin("localhost") + "/page.html'; true");
    TestEnv::waitFor([&] { return page->url().host() == "localhost"; });
    waitForPage(page, false);
    evalJs(page,
           "if (typeof sQalmapi !== 'undefined' && sQalmapi) sQalmapi.openUrl('https://example.org/moved', "
           "false, 'display'); true");
    TestEnv::processEventsFor(300);
    EXPECT_EQ(displayCalls().size(), before);

    // An earlier page of the view keeps running but has lost its channel.
    host->view->load(builtInPage);
    QWebEnginePage* earlier = host->view->page();
    ASSERT_TRUE(waitForPage(earlier));
    host->view->load(builtInPage);
    ASSERT_TRUE(waitForPage(host->view->page()));
    evalJs(earlier, "sQalmapi.openUrl('https://example.org/stale', false, 'display'); true");
    TestEnv::processEventsFor(300);
    EXPECT_EQ(displayCalls().size(), before);
}

// Which pages may use the object: the program's own, the service's own on its current port
// over TLS, origins the administrator named, verified toolbox pages; nothing else.
TEST_F(JsApi, WhichPagesGetTheObject)
{
    const QString settingsFile = TestEnv::writeFile(
        TestEnv::root() + "/listener.ini", QString("[listener]\nports=%1\n").arg(TestEnv::freePort()).toUtf8());
    QSettings listenerSettings(settingsFile, QSettings::IniFormat);
    listenerSettings.beginGroup("listener");
    HttpRequestHandler handler;
    HttpListener listener(&listenerSettings, &handler);
    const int port = WebApi::port();
    ASSERT_EQ(port, int(listener.boundPort()));
    ASSERT_GT(port, 0);
    setAllowedOrigins("https://app.example.com");
    const QList<QUrl> verified{QUrl("https://tools.example.net/tb.html?x=1")};
    const QString own = QString("https://localhost:%1").arg(port);

    const struct {
        QString url;
        bool allowed;
    } cases[] = {
        {"qrc:///web/Toolbox.html", true},
        {own + "/index.html", true},
        {QString("https://LOCALHOST:%1/x").arg(port), true},
        {QString("https://localhost:%1/").arg(port + 1), false},
        {QString("http://localhost:%1/").arg(port), false},
        {QString("https://127.0.0.1:%1/").arg(port), false},
        {"https://app.example.com/sign.html?id=3", true},
        {"https://APP.example.com:443/", true},
        {"https://app.example.com:8443/", false},
        {"http://app.example.com/", false},
        {"https://app.example.com.evil.net/", false},
        {"https://user@app.example.com/", true},
        {"https://tools.example.net/tb.html?x=1", true},
        {"https://tools.example.net/tb.html?x=1#part", true},
        {"https://tools.example.net/tb.html?x=2", false},
        {"https://tools.example.net/other.html", false},
        {"file:///tmp/page.html", false},
        {"data:text/html,<p>x</p>", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContentView::apiAllowedFor(QUrl(c.url), verified), c.allowed) << c.url.toStdString();
}
