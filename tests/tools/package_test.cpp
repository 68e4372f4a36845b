// The Debian package of the programs that run, made by cpack from this build, installed into a
// throw-away root with dpkg and run from there.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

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

    // Its dependencies are declared: the libraries found by dpkg-shlibdeps and certutil, which
    // the service runs; the private xml-security-c travels inside the package.
    QByteArray control;
    ASSERT_EQ(TestEnv::run("dpkg-deb", {"-f", deb, "Version", "Depends"}, &control), 0);
    EXPECT_TRUE(control.contains("Version: " + kVersion.toLatin1())) << control.toStdString();
    for (const char* package : {"libqt5widgets5", "libnss3-tools", "poppler-utils", "libxerces-c3.2", "libpodofo0.9.8"})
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
          "/usr/lib/zentrel/zentrel-drawing.so", "/usr/lib/zentrel/plugins/libTessarin.so",
          "/usr/lib/zentrel/libzentrel_wintab_xinput.so", "/usr/lib/zentrel/libLectorn.so", "/usr/lib/zentrel/pdftool",
          "/usr/lib/zentrel/libxml-security-c.so.20", "/usr/share/applications/zentrel.desktop",
          "/usr/share/icons/hicolor/scalable/apps/zentrel.svg"})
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
    for (const char* file : {"zentrel-sign-headless", "zentrel-sign-xml", "libLectorn.so"}) {
        QByteArray readelf;
        ASSERT_EQ(TestEnv::run("readelf", {"-d", root + "/usr/lib/zentrel/" + file}, &readelf), 0);
        EXPECT_TRUE(readelf.contains("runpath: [$ORIGIN]")) << file << readelf.toStdString();
    }
    QByteArray usage;
    EXPECT_EQ(TestEnv::run(root + "/usr/bin/zentrel-sign", {"--help"}, &usage, 60000, &errors), 0)
        << errors.toStdString();

    // Removed, only the configuration stays (a conffile, until purged).
    ASSERT_EQ(TestEnv::run("dpkg", {"--root=" + root, "--force-depends", "--force-script-chrootless", "-r", "zentrel"},
                           &output, 60000, &errors),
              0)
        << errors.toStdString();
    EXPECT_EQ(installedFiles(root), QStringList{"/etc/zentrel.ini"});
}
