// The root in the browsers' NSS databases through the real certutil: Firefox profiles
// (plain and snap) and Chromium's shared database; the check's reading of certutil's
// answers, through stand-in certutil programs.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "HttpsFixture.h"
#include "host/CertificateInstallation.h"

namespace {

class NssInstallation : public HttpsTest {};

QString home()
{
    return QDir::homePath();
}

bool listsRoot(const QString& database)
{
    return certutilList(database).contains(QRegularExpression("zentrel\\s+CT,C,c"));
}

TEST_F(NssInstallation, RootGoesIntoEveryBrowserDatabaseWithItsTrustAndComesOutAgain)
{
    const QString firefox = home() + "/.mozilla/firefox";
    const QString profileA = firefox + "/abcd1234.default-release";
    const QString profileB = firefox + "/efgh5678.work";
    const QString snap = home() + "/snap/firefox/common/.mozilla/firefox/ijkl9012.default";
    const QString chromium = home() + "/.pki/nssdb";
    for (const QString& db : {profileA, profileB, snap, chromium})
        makeNssDatabase(db);
    // Not a profile: no database must appear here.
    QDir().mkpath(firefox + "/Crash Reports");

    const QString folder = TestEnv::makeDir("nss");
    std::unique_ptr<AppUtils> app = makeAppUtils(
        "sslKeyFile=" + folder.toUtf8() + "/k.pem\nsslCertFile=" + folder.toUtf8() +
        "/s.crt\nsslRootFile=" + folder.toUtf8() + "/r.crt\nsslRootFileCER=" + folder.toUtf8() + "/r.cer\n");
    {
        BoxCloser boxes;
        ASSERT_TRUE(app->installSystemCert());
    }
    for (const QString& db : {profileA, profileB, snap, chromium})
        EXPECT_TRUE(listsRoot("sql:" + db)) << qPrintable(db) << qPrintable(certutilList("sql:" + db));
    EXPECT_FALSE(QFileInfo::exists(firefox + "/Crash Reports/cert9.db"));
    EXPECT_TRUE(checkNssProfiles(firefox, "zentrel", "sql:%1"));
    EXPECT_TRUE(checkNssDatabases({chromium}, "zentrel", "sql:%1"));

    // The installed copy is the root of the file.
    QByteArray exported;
    ASSERT_EQ(TestEnv::run("certutil", {"-L", "-n", "zentrel", "-a", "-d", "sql:" + profileA}, &exported), 0);
    EXPECT_TRUE(isSameCertificate(exported, TestEnv::readFile(folder + "/r.cer")));

    app->removeOldCertificates(false);
    for (const QString& db : {profileA, profileB, snap, chromium})
        EXPECT_FALSE(certutilList("sql:" + db).contains("zentrel")) << qPrintable(db);
    EXPECT_FALSE(checkNssProfiles(firefox, "zentrel", "sql:%1"));
}

TEST_F(NssInstallation, NoProfilesIsNotAnError)
{
    EXPECT_TRUE(nssProfiles(home() + "/.mozilla/firefox").isEmpty());
    EXPECT_TRUE(checkNssProfiles(home() + "/.mozilla/firefox", "zentrel", "sql:%1"));
    EXPECT_TRUE(chromiumDatabaseFolder().isEmpty());
}

TEST_F(NssInstallation, CheckStopsAtTheFirstProfileWithoutTheRootAndInstallationCoversAll)
{
    const QString profiles = TestEnv::makeDir("profiles");
    makeNssDatabase(profiles + "/1-first");
    makeNssDatabase(profiles + "/2-second");
    const QString root = TestEnv::makeDir("r") + "/root.crt";
    writeTestCertificate(root, -60, 86400, "some root");
    ASSERT_EQ(TestEnv::run("certutil",
                           {"-A", "-n", "zentrel", "-i", root, "-t", "C,,", "-d", "sql:" + profiles + "/2-second"}),
              0);
    EXPECT_FALSE(checkNssProfiles(profiles, "zentrel", "sql:%1"));
    installIntoNssProfiles(root, profiles, "zentrel", "sql:%1");
    EXPECT_TRUE(listsRoot("sql:" + profiles + "/1-first"));
    EXPECT_TRUE(listsRoot("sql:" + profiles + "/2-second"));  // trust replaced by the installation's
    EXPECT_TRUE(checkNssProfiles(profiles, "zentrel", "sql:%1"));
}

// certutil stand-ins on PATH: each records its arguments, one per line, and then behaves
// as its script says.
class FakeCertutil : public HttpsTest {
protected:
    void install(const QByteArray& behaviour)
    {
        bin = TestEnv::makeDir("fakebin");
        log = TestEnv::root() + "/certutil-args.txt";
        const QString script =
            TestEnv::writeFile(bin + "/certutil", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                                      log.toUtf8() + "'; done\n" + behaviour);
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        oldPath = qgetenv("PATH");
        qputenv("PATH", bin.toUtf8() + ":" + oldPath);
        profiles = TestEnv::makeDir("fakeprofiles");
        TestEnv::writeFile(profiles + "/p1/cert9.db", "");
        TestEnv::writeFile(profiles + "/p2/cert9.db", "");
    }
    void TearDown() override { qputenv("PATH", oldPath); }
    QStringList arguments() const { return QString::fromUtf8(TestEnv::readFile(log)).split('\n', Qt::SkipEmptyParts); }

    QString bin, log, profiles;
    QByteArray oldPath;
};

TEST_F(FakeCertutil, CheckReadsExitCodeAndStandardError)
{
    struct Case {
        const char* name;
        QByteArray script;
        bool present;
    } cases[] = {
        {"found", "exit 0\n", true},
        {"exit 0 but could not find", "echo 'certutil: Could not find cert: zentrel' >&2\nexit 0\n", false},
        {"other error text, exit 0", "echo 'some notice' >&2\nexit 0\n", true},
        {"exit 255", "exit 255\n", false},
    };
    for (const Case& c : cases) {
        install(c.script);
        EXPECT_EQ(checkNssProfiles(profiles, "zentrel", "sql:%1"), c.present) << c.name;
        TearDown();
    }
}

TEST_F(FakeCertutil, ArgumentsAreSeparateAndTheTrustIsOneArgument)
{
    install("exit 0\n");
    installIntoNssProfiles("/some where/root file.crt", profiles, "zentrel", "sql:%1");
    const QStringList expected = {
        "-A", "-n", "zentrel", "-i", "/some where/root file.crt", "-t", "TCu,Cu,Tuw", "-d", "sql:" + profiles + "/p1"};
    const QStringList args = arguments();
    ASSERT_EQ(args.size(), 2 * expected.size());
    EXPECT_EQ(args.mid(0, expected.size()), expected);
    EXPECT_EQ(args.last(), "sql:" + profiles + "/p2");

    QFile::remove(log);
    removeFromNssProfiles(profiles, "zentrel", "%1");
    EXPECT_EQ(arguments().mid(0, 5), (QStringList{"-D", "-n", "zentrel", "-d", profiles + "/p1"}));
}

TEST_F(FakeCertutil, ARunThatDoesNotFinishInTimeCountsAsMissingAndEndsTheLoop)
{
    install("exec sleep 30\n");
    EXPECT_FALSE(checkNssDatabases(nssProfiles(profiles), "zentrel", "sql:%1", 500));
    QFile::remove(log);
    installIntoNssDatabases("/r.crt", nssProfiles(profiles), "zentrel", "sql:%1", 500);
    // Only the first profile was tried.
    EXPECT_EQ(arguments().size(), 9);
}

}  // namespace
