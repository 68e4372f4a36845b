/*
 * Checks how the session store creates, finds, expires and drops sessions. Each test builds a
 * fresh store from ini text, parses a request in memory and hands both the request and a
 * device-less response to the store. The session's cookie is then read back from the response, and
 * a later request carries that ID to reach the same session.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <memory>

#include "FeedDevice.h"
#include "TestEnv.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"
#include "httpserver/HttpSessionStore.h"

namespace {

// Each header in the argument must end with its own CRLF, because only the blank line that ends
// the head is added here.
std::unique_ptr<HttpRequest> requestWith(const QByteArray& headers)
{
    auto request = std::make_unique<HttpRequest>(HttpRequest::Limits());
    feedWhole(*request, "GET / HTTP/1.1\r\n" + headers + "\r\n");
    return request;
}

// The order of the members matters: the store is given a pointer to the settings, so they must be
// constructed before it and destroyed after it.
struct Store {
    explicit Store(const QByteArray& ini = QByteArray())
        : settings(TestEnv::writeFile(TestEnv::root() + "/sessions.ini", ini), QSettings::IniFormat), store(&settings)
    {
    }
    QSettings settings;
    HttpSessionStore store;
};

TEST(HttpSessions, NoCookieAndNoCreationGivesANullSessionAndNoCookie)
{
    Store s;
    auto request = requestWith("");
    HttpResponse response(nullptr);
    HttpSession session = s.store.getSession(*request, response, false);
    EXPECT_TRUE(session.isNull());
    EXPECT_TRUE(session.getId().isEmpty());
    EXPECT_FALSE(session.contains("x"));
    EXPECT_EQ(session.getLastAccess(), 0);
    EXPECT_TRUE(response.cookieMap().isEmpty());
}

TEST(HttpSessions, NewSessionCookieAndReuseWithinAndAcrossRequests)
{
    Store s;
    // This store has issued no session yet, so the cookie's ID matches nothing and a new session
    // has to be created.
    auto first = requestWith("Cookie: sessionid={00000000-0000-0000-0000-000000000000}\r\n");
    HttpResponse response(nullptr);
    HttpSession created = s.store.getSession(*first, response, true);
    ASSERT_FALSE(created.isNull());
    EXPECT_TRUE(QRegularExpression("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$")
                    .match(QString::fromLatin1(created.getId()))
                    .hasMatch());
    EXPECT_EQ(response.cookieMap().value("sessionid").toHeaderValue(),
              "sessionid=" + created.getId() + "; Max-Age=3600; Version=1");
    // A second look-up in the same request finds the session through the response's cookie.
    EXPECT_EQ(s.store.getSession(*first, response, true).getId(), created.getId());

    created.set("user", 42);
    auto second = requestWith("Cookie: sessionid=" + created.getId() + "\r\n");
    HttpResponse response2(nullptr);
    HttpSession again = s.store.getSession(*second, response2, false);
    EXPECT_EQ(again.getId(), created.getId());
    EXPECT_EQ(again.get("user").toInt(), 42);
    // Both objects are handles to the same session data, so a removal through one shows in the
    // other.
    again.remove("user");
    EXPECT_FALSE(created.contains("user"));
    EXPECT_EQ(s.store.getSession(created.getId()).getId(), created.getId());
    s.store.removeSession(created);
    EXPECT_TRUE(s.store.getSession(created.getId()).isNull());
}

TEST(HttpSessions, CookieSettingsAndExpiry)
{
    // The expiration time is in milliseconds: 300 is less than a whole second, and the cookie
    // expected below has no Max-Age.
    Store s("cookieName=zid\nexpirationTime=300\ncookiePath=/api\n");
    auto request = requestWith("");
    HttpResponse response(nullptr);
    HttpSession stale = s.store.getSession(*request, response, true);
    EXPECT_EQ(response.cookieMap().value("zid").toHeaderValue(), "zid=" + stale.getId() + "; Path=/api; Version=1");
    const QByteArray staleId = stale.getId();
    QThread::msleep(450);
    HttpResponse response2(nullptr);
    HttpSession fresh = s.store.getSession(*request, response2, true);
    // Purges directly instead of waiting for a timer. The first session has been idle for at least
    // 450 ms against a limit of 300; the second was only just created and stays.
    s.store.timerEvent();
    EXPECT_TRUE(s.store.getSession(staleId).isNull());
    EXPECT_FALSE(s.store.getSession(fresh.getId()).isNull());
    // Copies held elsewhere keep the data of a purged session alive.
    stale.set("k", 1);
    EXPECT_EQ(stale.get("k").toInt(), 1);
}

}  // namespace
