// What a killed run left for or from its child programs is removed at the next start, and
// nothing else.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TestEnv.h"
#include "ZentrelUnderTest.h"
#include "host/ChildLeftovers.h"

namespace {

// Leftovers of a run that ended, and neighbours that are not, in runtime.
void plant(const QString& runtime)
{
    const QDateTime earlier = QDateTime::currentDateTime().addSecs(-60);
    for (const char* name : {"zentrel-picture-Ab12Cd.in", "zentrel-picture-Ab12Cd.out", "zentrel-picture-notes.txt"}) {
        QFile file(TestEnv::writeFile(runtime + "/" + name, "left"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(earlier, QFileDevice::FileModificationTime));
    }
    TestEnv::writeFile(runtime + "/NubroZentrelTemp/PDF.pdf", "%PDF");
    TestEnv::writeFile(runtime + "/NubroZentrelTemp/PDF-1.jpg", "page");
    TestEnv::writeFile(runtime + "/NubroZentrelTemp other/kept", "kept");
}

}  // namespace

TEST(ChildLeftovers, RemovesWhatTheChildrenOfAnEndedRunLeft)
{
    const QString runtime = TestEnv::makeDir("leftovers-run");
    plant(runtime);
    // A decoder another program runs right now, and a link in place of a file: the link goes,
    // what it names stays.
    TestEnv::writeFile(runtime + "/zentrel-picture-Fresh1.in", "in use");
    const QString outside = TestEnv::writeFile(TestEnv::makeDir("leftovers-outside") + "/named", "mine");
    ASSERT_TRUE(QFile::link(outside, runtime + "/zentrel-picture-Link12.out"));

    EXPECT_EQ(ChildLeftovers::remove(runtime, QDateTime::currentDateTime().addSecs(-30)), 4);
    QStringList left = QDir(runtime).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(left, QStringList({"NubroZentrelTemp other", "zentrel-picture-Fresh1.in", "zentrel-picture-notes.txt"}));
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QFile::exists(runtime + "/NubroZentrelTemp other/kept"));

    // A link in place of the viewer's folder is removed, not followed.
    const QString target = TestEnv::makeDir("leftovers-target");
    TestEnv::writeFile(target + "/kept", "kept");
    ASSERT_TRUE(QFile::link(target, runtime + "/NubroZentrelTemp"));
    EXPECT_EQ(ChildLeftovers::remove(runtime, QDateTime::currentDateTime()), 2);
    EXPECT_FALSE(QFileInfo(runtime + "/NubroZentrelTemp").isSymLink());
    EXPECT_TRUE(QFile::exists(target + "/kept"));
}

// The service removes them from its runtime folder as it starts.
TEST(ChildLeftovers, RemovedWhenTheServiceStarts)
{
    const QProcessEnvironment environment = ZentrelUnderTest::privateEnvironment("leftovers-service");
    const QString runtime = environment.value("XDG_RUNTIME_DIR");
    plant(runtime);
    ZentrelUnderTest zentrel("leftovers-service", QString(), environment);
    // Removed before the service serves; the constructor waited for that.
    EXPECT_TRUE(TestEnv::waitFor([&] { return !QFile::exists(runtime + "/NubroZentrelTemp"); }, 20000));
    EXPECT_FALSE(QFile::exists(runtime + "/zentrel-picture-Ab12Cd.in"));
    EXPECT_FALSE(QFile::exists(runtime + "/zentrel-picture-Ab12Cd.out"));
    EXPECT_FALSE(QFile::exists(runtime + "/NubroZentrelTemp"));
    EXPECT_TRUE(QFile::exists(runtime + "/zentrel-picture-notes.txt"));
    EXPECT_TRUE(QFile::exists(runtime + "/NubroZentrelTemp other/kept"));
}
