// The Debian package of the programs that run, made by cpack from this build, installed into a
// throw-away root with dpkg and run from there.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "TestEnv.h"

namespace {

const QString kVersion = QStringLiteral("2.6.14.469");

// An empty dpkg database under root, so that dpkg --root installs there and nowhere else.
void makeDpkgRoot(const QString& root)
{
    for (const char* folder : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
        ASSERT_TRUE(QDir().mkpath(root + "/" + folder));
    TestEnv::writeFile(root + "/var/lib/dpkg/status", {});
    TestEnv::writeFile(root + "/var/lib/dpkg/available", {});
}

// The files and links under root outside dpkg's own database.
QStringList installedFiles(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next().mid(root.size());
        if (!path.startsWith("/var/lib/dpkg/"))
            files.append(path);
    }
    files.sort();
    return files;
}

}  // namespace

TEST(Package, InstallsIntoAThrowAwayRootRunsAndGoes)
{
    const QString out = TestEnv::makeDir("package");
    QByteArray output, errors;
    ASSERT_EQ(TestEnv::run("cpack", {"--config", ZENTREL_BINARY_DIR "/CPackConfig.cmake", "-G", "DEB", "-B", out},
                           &output, 500000, &errors),
              0)
        << output.toStdString() << errors.toStdString();
    const QString deb = out + "/zentrel_" + kVersion + "_amd64.deb";
    ASSERT_TRUE(QFileInfo(deb).isFile()) << output.toStdString();

    // Its dependencies are declared: the libraries found by dpkg-shlibdeps (the system-call filter
    // the programs on outside data confine themselves with among them) and certutil, which the
    // service runs; the private xml-security-c travels inside the package.
    QByteArray control;
    ASSERT_EQ(TestEnv::run("dpkg-deb", {"-f", deb, "Version", "Depends"}, &control), 0);
    EXPECT_TRUE(control.contains("Version: " + kVersion.toLatin1())) << control.toStdString();
    for (const char* package :
         {"libqt5widgets5", "libnss3-tools", "poppler-utils", "libxerces-c3.2", "libpodofo0.9.8", "libseccomp2"})
        EXPECT_TRUE(control.contains(package)) << package << " missing in " << control.toStdString();
    EXPECT_FALSE(control.contains("xml-security-c")) << control.toStdString();

    const QString root = TestEnv::makeDir("root");
    makeDpkgRoot(root);
    ASSERT_EQ(TestEnv::run("dpkg", {"--root=" + root, "--force-depends", "--force-script-chrootless", "-i", deb},
                           &output, 60000, &errors),
              0)
        << errors.toStdString();
    const QStringList files = installedFiles(root);
    for (const char* expected :
         {"/etc/zentrel.ini", "/usr/bin/zentrel", "/usr/bin/zentrel-sign", "/usr/bin/padtool",
          "/usr/lib/zentrel/updater", "/usr/lib/zentrel/zentrel-sign-headless", "/usr/lib/zentrel/zentrel-sign-xml",
          "/usr/lib/zentrel/zentrel-pdf-worker", "/usr/lib/zentrel/zentrel-picture",
          "/usr/lib/zentrel/zentrel-xml-worker", "/usr/lib/zentrel/zentrel-drawing.so",
          "/usr/lib/zentrel/plugins/libTessarin.so", "/usr/lib/zentrel/libzentrel_wintab_xinput.so",
          "/usr/lib/zentrel/libLectorn.so", "/usr/lib/zentrel/pdftool", "/usr/lib/zentrel/libxml-security-c.so.20",
          "/usr/share/applications/zentrel.desktop", "/usr/share/icons/hicolor/scalable/apps/zentrel.svg"})
        EXPECT_TRUE(files.contains(expected)) << expected << " not installed: " << files.join(' ').toStdString();

    // The installed configuration names the installed PDF renderer of the viewer.
    QFile ini(root + "/etc/zentrel.ini");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("\npdftool=/usr/lib/zentrel/pdftool\n"));

    // Run through the link in bin, from another folder: the program finds its own folder.
    QByteArray version;
    ASSERT_EQ(TestEnv::run(root + "/usr/bin/zentrel", {"-v"}, &version, 60000, &errors), 0) << errors.toStdString();
    EXPECT_EQ(version, kVersion.toLatin1() + "\n");
    // Its libraries come from the system and from its own folder, never from the build's.
    QByteArray libraries;
    ASSERT_EQ(TestEnv::run("ldd", {root + "/usr/lib/zentrel/zentrel"}, &libraries), 0);
    EXPECT_TRUE(libraries.contains(QString("libxml-security-c.so.20 => " + root + "/usr/lib/zentrel/").toLatin1()))
        << libraries.toStdString();
    EXPECT_FALSE(libraries.contains("not found")) << libraries.toStdString();
    for (const char* file : {"zentrel-sign-headless", "zentrel-sign-xml", "zentrel-pdf-worker", "zentrel-picture",
                             "zentrel-xml-worker", "libLectorn.so"}) {
        QByteArray readelf;
        ASSERT_EQ(TestEnv::run("readelf", {"-d", root + "/usr/lib/zentrel/" + file}, &readelf), 0);
        EXPECT_TRUE(readelf.contains("runpath: [$ORIGIN]")) << file << readelf.toStdString();
    }
    QByteArray usage;
    EXPECT_EQ(TestEnv::run(root + "/usr/bin/zentrel-sign", {"--help"}, &usage, 60000, &errors), 0)
        << errors.toStdString();

    // Every program and module looks for libraries only in the system's folders and its own: a
    // run path outside $ORIGIN (such as the build machine's) names a folder that anyone could
    // make on the user's machine.
    int objects = 0;
    QDirIterator elf(root + "/usr/lib/zentrel", QDir::Files, QDirIterator::Subdirectories);
    while (elf.hasNext()) {
        const QString file = elf.next();
        QFile head(file);
        if (!head.open(QIODevice::ReadOnly) || head.read(4) != QByteArray("\177ELF"))
            continue;
        ++objects;
        QByteArray dynamic;
        ASSERT_EQ(TestEnv::run("readelf", {"-d", file}, &dynamic), 0) << file.toStdString();
        const QRegularExpression searchPath("\\((RPATH|RUNPATH)\\).*\\[(.*)\\]");
        for (auto match = searchPath.globalMatch(dynamic); match.hasNext();) {
            for (const QString& folder : match.next().captured(2).split(':'))
                EXPECT_TRUE(folder.startsWith("$ORIGIN")) << file.toStdString() << ": " << folder.toStdString();
        }
    }
    EXPECT_GT(objects, 10);

    // Each command has its manual page, made from its usage text (one of its options shows),
    // which man shows without a warning.
    const struct {
        const char* command;
        const char* fromUsage;
    } pages[] = {{"zentrel", "--uninstall-user"}, {"zentrel-sign", "--choose N"}, {"padtool", "padtool stu-demo"}};
    for (const auto& page : pages) {
        const QString file = root + "/usr/share/man/man1/" + page.command + ".1.gz";
        QByteArray shown, warnings;
        ASSERT_EQ(
            TestEnv::run("env", {"LC_ALL=C", "MANWIDTH=80", "man", "--warnings", "-l", file}, &shown, 60000, &warnings),
            0)
            << file.toStdString();
        EXPECT_EQ(warnings, QByteArray()) << file.toStdString();
        const QString heading = QStringLiteral("NAME\n +%1 +- .*\nSYNOPSIS\n +%1 ").arg(page.command);
        EXPECT_TRUE(QRegularExpression(heading, QRegularExpression::DotMatchesEverythingOption)
                        .match(QString::fromUtf8(shown))
                        .hasMatch())
            << shown.toStdString();
        EXPECT_TRUE(shown.contains(page.fromUsage)) << shown.toStdString();
    }

    // The copyright names the bundled library's licence and carries its notice.
    QFile copyright(root + "/usr/share/doc/zentrel/copyright");
    ASSERT_TRUE(copyright.open(QIODevice::ReadOnly));
    const QByteArray notices = copyright.readAll();
    for (const char* text : {"Files: usr/lib/zentrel/libxml-security-c.so.*", "License: Apache-2.0",
                             "/usr/share/common-licenses/Apache-2.0", "Apache Santuario XML-Security-C Library",
                             "contributed by The Ohio State University"})
        EXPECT_TRUE(notices.contains(text)) << text;
    EXPECT_TRUE(files.contains("/usr/share/doc/zentrel/changelog.gz"));

    // Removed, only the configuration stays (a conffile, until purged).
    ASSERT_EQ(TestEnv::run("dpkg", {"--root=" + root, "--force-depends", "--force-script-chrootless", "-r", "zentrel"},
                           &output, 60000, &errors),
              0)
        << errors.toStdString();
    EXPECT_EQ(installedFiles(root), QStringList{"/etc/zentrel.ini"});
}
