// Which settings a process that works on a document from outside is handed for that work: never a
// password, and no settings file read once it holds them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <cerrno>
#include <functional>
#include <string>

#include "TestEnv.h"
#include "base/SettingsRegistry.h"
#include "signing/TrustLists.h"
#include "signing/WorkerSettings.h"

namespace {

// The output of work run in a child of this process (the settings it holds stay there).
std::string inChild(const std::function<std::string()>& work)
{
    int results[2];
    if (::pipe2(results, O_CLOEXEC) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(results[0]);
        const std::string text = work();
        ::_exit(::write(results[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 3);
    }
    ::close(results[1]);
    std::string text;
    char block[4096];
    ssize_t got = 0;
    while ((got = ::read(results[0], block, sizeof block)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(block, std::size_t(got));
    ::close(results[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return status == 0 ? text : "child failed: " + text;
}

}  // namespace

// The settings a process is handed hold what its work reads, never the token's or the proxy's
// password; holding them, it reads them and nothing of the file, and no row it was not handed
// (a password set in the file reads as none).
TEST(WorkerSettings, AProcessIsHandedWhatItsWorkReadsAndNoPassword)
{
    const QString folder = TestEnv::makeDir("worker-settings");
    TestEnv::writeFile(folder + "/zentrel.ini",
                       "[pkcs11]\nhsmPassword=token-secret\n[proxy]\nenabled=true\nuserName=proxy-user\n"
                       "password=proxy-secret\n[signing]\nmaxLocalInputSize=5\nallowedReferenceSources=/from/file\n"
                       "[download]\ntimeout=1234\n");
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder);

    const std::vector<std::string> handed = WorkerSettings::current();
    std::string all;
    for (const std::string& entry : handed)
        all += entry + "\n";
    EXPECT_EQ(all.find("secret"), std::string::npos) << all;
    EXPECT_EQ(all.find("proxy"), std::string::npos) << all;
    EXPECT_EQ(all.find("pkcs11"), std::string::npos) << all;
    EXPECT_NE(all.find("signing/maxLocalInputSize=5\n"), std::string::npos) << all;
    EXPECT_NE(all.find("download/timeout=1234\n"), std::string::npos) << all;
    // Unconfined, the same reads give the passwords.
    EXPECT_EQ(Setting::read(Setting::hsmPassword), "token-secret");
    EXPECT_EQ(Setting::read(Setting::proxyPassword), "proxy-secret");

    const std::string held = inChild([] {
        addAllowedReferenceSource("/added");
        std::string report;
        const auto reads = [&report] {
            std::string sources;
            for (const std::string& source : allowedReferenceSources())
                sources += source + " ";
            report += std::to_string(Setting::read(Setting::maxLocalInputSize)) + " " +
                      std::to_string(Setting::read(Setting::downloadTimeout)) + " \"" +
                      Setting::read(Setting::hsmPassword).toStdString() + "\" \"" +
                      Setting::read(Setting::proxyPassword).toStdString() + "\" " + sources + "\n";
        };
        WorkerSettings::hold({"signing/maxLocalInputSize=7", "signing/allowedReferenceSources=/a,/b",
                              "pkcs11/hsmPassword=handed-secret", "proxy/password=handed-secret", "no entry"});
        reads();
        WorkerSettings::hold({"signing/allowedReferenceSources=/c"});
        reads();
        return report;
    });
    EXPECT_EQ(held, "7 60000 \"\" \"\" /a /b /added \n268435456 60000 \"\" \"\" /c /added \n");
    QDir::setCurrent(previous);
}
