/*
 * Tests the search for the INI file, the version and data folder, and the text for errno. Each
 * search case builds a folder tree, makes its deepest folder current, searches, and puts the
 * former current folder back. The current folder, the application names and errno are process-wide
 * state, which the tests set before the call that depends on it.
 */
#include "base/Settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "TestEnv.h"

namespace {

// Runs searchConfigFile from a program folder five levels deep; the INI files named in
// `present` (folders relative to the root of that tree) exist.
QString searchFrom(const QStringList& present)
{
    const QString root = TestEnv::makeDir("tree");
    const QString program = root + "/a/b/c/d/bin";
    QDir().mkpath(program);
    for (const QString& folder : present)
        TestEnv::writeFile(root + "/" + folder + "/zentrel.ini", folder.toUtf8());
    const QString saved = QDir::currentPath();
    QDir::setCurrent(program);
    const QString found = searchConfigFile("zentrel.ini");
    QDir::setCurrent(saved);
    // A hit is absolute and is cut down to the part below the root, whose canonical path is used
    // so that symbolic links do not spoil the result. A bare name means that nothing was found.
    if (QFileInfo(found).isAbsolute())
        return QDir(QDir(root).canonicalPath()).relativeFilePath(found);
    return found;
}

}  // namespace

TEST(Settings, IniSearchOrder)
{
    const struct {
        QStringList present;
        QString expected;
    } cases[] = {
        {{"a/b/c/d/bin", "a/b/c/d/bin/etc"}, "a/b/c/d/bin/zentrel.ini"},
        {{"a/b/c/d/bin/etc", "a/b/c/etc"}, "a/b/c/d/bin/etc/zentrel.ini"},
        {{"a/b/c/d/etc", "a/etc"}, "a/b/c/d/etc/zentrel.ini"},
        {{"a/etc"}, "a/etc/zentrel.ini"},  // four levels above the program folder
        {{"etc"}, "zentrel.ini"},          // five levels above: not searched
        {{}, "zentrel.ini"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(searchFrom(c.present), c.expected) << c.present.join(",").toStdString();
}

TEST(Settings, VersionAndDataLocation)
{
    EXPECT_EQ(applicationVersion(), "2.6.14.469");
    QCoreApplication::setOrganizationName("TORVEX");
    QCoreApplication::setApplicationName("Zentrel");
    EXPECT_EQ(writableDataLocation(), QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/TORVEX/Zentrel");
}

TEST(Settings, LastErrorText)
{
    errno = 0;
    // errno 0 gives no text at all, while the text of a real error ends in a line break.
    EXPECT_EQ(lastErrorText(), "");
    errno = ENOENT;
    EXPECT_EQ(lastErrorText(), "No such file or directory\n");
    errno = 0;
}
