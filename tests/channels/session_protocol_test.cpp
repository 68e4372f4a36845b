// The session protocol as the program finds it at start-up: the bridge's answer (or the INI's
// while no session host reports one), and for a console what the Citrix session host's library
// says; and the order of the Citrix release.
#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TestEnv.h"
#include "channels/ChannelsStartup.h"
#include "channels/serverapi.h"
#include "platform/vchannel/VChannel.h"

namespace {

// A folder of a stand-in Citrix host for this user, telling the session's number.
QString citrixHostFolder(const QString& name, int sessionId)
{
    const QString folder = TestEnv::makeDir(name);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    TestEnv::writeFile(folder + "/session-id", QByteArray::number(sessionId));
    return folder;
}

// The first line that holds text; end() when none does.
std::vector<std::string>::const_iterator lineWith(const std::vector<std::string>& lines, const std::string& text)
{
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

bool has(const std::vector<std::string>& lines, const std::string& text)
{
    return lineWith(lines, text) != lines.end();
}

}  // namespace

// A console by the bridge (or by the INI) is asked of the Citrix host's library: an ICA session
// there is taken, with the line saying the library was asked; a library without the question
// says so and leaves the console; without a Citrix host nothing is logged. A remote protocol
// the bridge reports is taken as it is.
TEST(SessionProtocol, AConsoleIsAskedOfTheCitrixHost)
{
    const std::string asked = "Session protocol: funcWFGetActiveProtocol";
    const std::string cannotAsk = "Session protocol: no WFGetActiveProtocol";
    const struct {
        const char* name;
        const char* reported;  // ZENTREL_SESSION_PROTOCOL; empty: unset
        int citrixSession;     // the host's session number; -1: no host
        bool withholdQuestion;
        int protocol;
        const char* logged;  // empty: neither line
    } cases[] = {
        {"bridge console, Citrix session", "console", 5, false, serverapi::ICA, "asked"},
        {"no report, Citrix session", "", 3, false, serverapi::ICA, "asked"},
        {"bridge console, Citrix console", "console", 0, false, serverapi::Console, "asked"},
        {"bridge console, no Citrix host", "console", -1, false, serverapi::Console, ""},
        {"older Citrix host", "console", 5, true, serverapi::Console, "cannot ask"},
        {"bridge RDP", "rdp", 5, false, serverapi::RDP, ""},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString hostName = QString("citrix-host-%1").arg(++index);
        serverapi& session = serverapi::instance();
        session.citrixLibrary.reset();
        if (*c.reported)
            qputenv("ZENTREL_SESSION_PROTOCOL", c.reported);
        else
            qunsetenv("ZENTREL_SESSION_PROTOCOL");
        if (c.citrixSession >= 0)
            qputenv("ZENTREL_ICA_HOST", citrixHostFolder(hostName, c.citrixSession).toLocal8Bit());
        else
            qunsetenv("ZENTREL_ICA_HOST");
        if (c.withholdQuestion) {
            auto library = Platform::VChannel::HostLibrary::load();
            ASSERT_TRUE(library);
            library->withhold("WFGetActiveProtocol");
            session.citrixLibrary = library;
        }
        LogCapture log;
        EXPECT_EQ(session.querySessionProtocol(), c.protocol);
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(has(lines, asked), std::string(c.logged) == "asked");
        EXPECT_EQ(has(lines, cannotAsk), std::string(c.logged) == "cannot ask");
    }
    qunsetenv("ZENTREL_SESSION_PROTOCOL");
    qunsetenv("ZENTREL_ICA_HOST");
    serverapi::instance().citrixLibrary.reset();
}

// The release of a Citrix session says so before the transport goes.
TEST(SessionProtocol, TheCitrixReleaseIsLoggedBeforeTheTransportGoes)
{
    setUpChannelsForQt();
    serverapi& session = serverapi::instance();
    session.sessionProtocol = serverapi::ICA;
    LogCapture log;
    session.releaseSessionProtocol();
    const std::vector<std::string> lines = log.lines();
    const auto release = lineWith(lines, "releaseSessionProtocol(): Release ICA protocol");
    const auto transport = lineWith(lines, "VC: ctxFetcherRelease: finishing...");
    ASSERT_NE(release, lines.end());
    ASSERT_NE(transport, lines.end());
    EXPECT_LT(release, transport);
    session.sessionProtocol = serverapi::Console;
}
