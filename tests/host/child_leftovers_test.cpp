// What a killed run left for or from its child programs, and its requests' pictures, is removed
// at the next start, and nothing else.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TestEnv.h"
#include "ZentrelUnderTest.h"
#include "host/ChildLeftovers.h"

namespace {

void writeEarlier(const QString& path)
{
    QFile file(TestEnv::writeFile(path, "left"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
}

// Leftovers of a run that ended, and neighbours that are not, in runtime; and the pictures of its
// requests in cache.
void plant(const QString& runtime, const QString& cache)
{
    for (const char* name : {"zentrel-picture-Ab12Cd.in", "zentrel-picture-Ab12Cd.out", "zentrel-picture-notes.txt"})
        writeEarlier(runtime + "/" + name);
    TestEnv::writeFile(runtime + "/NubroZentrelTemp/PDF.pdf", "%PDF");
    TestEnv::writeFile(runtime + "/NubroZentrelTemp/PDF-1.jpg", "page");
    TestEnv::writeFile(runtime + "/NubroZentrelTemp other/kept", "kept");
    for (const char* name : {"img-Q3x9aB.png", "img-Zz81kP.svg", ".hidden"})
        writeEarlier(cache + "/" + name);
}

}  // namespace

TEST(ChildLeftovers, RemovesWhatTheChildrenOfAnEndedRunLeft)
{
    const QString runtime = TestEnv::makeDir("leftovers-run");
    const QString cache = TestEnv::makeDir("leftovers-data") + "/resourcecache";
    plant(runtime, cache);
    // A decoder another program runs right now, and a link in place of a file: the link goes,
    // what it names stays.
    TestEnv::writeFile(runtime + "/zentrel-picture-Fresh1.in", "in use");
    const QString outside = TestEnv::writeFile(TestEnv::makeDir("leftovers-outside") + "/named", "mine");
    ASSERT_TRUE(QFile::link(outside, runtime + "/zentrel-picture-Link12.out"));

    // A picture of a request under way in another program of this user stays, so does its folder.
    TestEnv::writeFile(cache + "/img-Fresh1.png", "in use");
    ASSERT_TRUE(QFile::link(outside, cache + "/img-Link12.png"));

    EXPECT_EQ(ChildLeftovers::remove(runtime, cache + "/", QDateTime::currentDateTime().addSecs(-30)), 8);
    QStringList left = QDir(runtime).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(left, QStringList({"NubroZentrelTemp other", "zentrel-picture-Fresh1.in", "zentrel-picture-notes.txt"}));
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QFile::exists(runtime + "/NubroZentrelTemp other/kept"));
    EXPECT_EQ(QDir(cache).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"img-Fresh1.png"}));

    // Once the run that used it has gone too, the folder goes with its last picture.
    EXPECT_EQ(ChildLeftovers::remove(QString(), cache, QDateTime::currentDateTime().addSecs(30)), 2);
    EXPECT_FALSE(QFileInfo::exists(cache));

    // A link in place of the viewer's folder or of the pictures' is removed, not followed.
    const QString target = TestEnv::makeDir("leftovers-target");
    TestEnv::writeFile(target + "/kept", "kept");
    ASSERT_TRUE(QFile::link(target, runtime + "/NubroZentrelTemp"));
    ASSERT_TRUE(QFile::link(target, cache));
    EXPECT_EQ(ChildLeftovers::remove(runtime, cache + "/", QDateTime::currentDateTime()), 3);
    EXPECT_FALSE(QFileInfo(runtime + "/NubroZentrelTemp").isSymLink());
    EXPECT_FALSE(QFileInfo(cache).isSymLink());
    EXPECT_TRUE(QFile::exists(target + "/kept"));
}

// The service removes them from its runtime folder as it starts.
TEST(ChildLeftovers, RemovedWhenTheServiceStarts)
{
    const QProcessEnvironment environment = ZentrelUnderTest::privateEnvironment("leftovers-service");
    const QString runtime = environment.value("XDG_RUNTIME_DIR");
    const QString cache = environment.value("XDG_DATA_HOME") + "/TORVEX/Zentrel/resourcecache";
    plant(runtime, cache);
    ZentrelUnderTest zentrel("leftovers-service", QString(), environment);
    // Removed before the service serves; the constructor waited for that.
    EXPECT_TRUE(TestEnv::waitFor([&] { return !QFile::exists(runtime + "/NubroZentrelTemp"); }, 20000));
    EXPECT_FALSE(QFile::exists(runtime + "/zentrel-picture-Ab12Cd.in"));
    EXPECT_FALSE(QFile::exists(runtime + "/zentrel-picture-Ab12Cd.out"));
    EXPECT_FALSE(QFile::exists(runtime + "/NubroZentrelTemp"));
    EXPECT_TRUE(QFile::exists(runtime + "/zentrel-picture-notes.txt"));
    EXPECT_TRUE(QFile::exists(runtime + "/NubroZentrelTemp other/kept"));
    EXPECT_FALSE(QFileInfo::exists(cache));
}
