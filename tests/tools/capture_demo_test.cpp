// tools/capture-demo.sh as a user runs it: the capture's reply and picture, its exit status,
// and nothing of it left behind (its zentrel ended, its temporary folder removed).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include "TestEnv.h"

namespace {

// Processes whose program lies below folder.
QStringList programsBelow(const QString& folder)
{
    QStringList found;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString exe = QFileInfo("/proc/" + pid + "/exe").symLinkTarget();
        if (exe.startsWith(folder + "/"))
            found << pid + " " + exe;
    }
    return found;
}

}  // namespace

TEST(CaptureDemo, SignsSavesThePictureAndLeavesNothingBehind)
{
    const QString work = TestEnv::makeDir("demo");
    const QString temporary = TestEnv::makeDir("demo-tmp");
    QProcess demo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", temporary);
    env.insert("ZENTREL_BUILD_DIR", ZENTREL_BINARY_DIR);
    demo.setProcessEnvironment(env);
    demo.setWorkingDirectory(work);
    demo.start("bash", {ZENTREL_SOURCE_DIR "/tools/capture-demo.sh", "sig.png"});
    ASSERT_TRUE(demo.waitForFinished(180000));
    const QByteArray out = demo.readAllStandardOutput();
    const QByteArray err = demo.readAllStandardError();
    EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(demo.exitCode(), 0) << out.constData() << err.constData();
    EXPECT_TRUE(out.startsWith("\"error\":1\n")) << out.constData() << err.constData();
    EXPECT_FALSE(QImage(work + "/sig.png").isNull());
    EXPECT_EQ(programsBelow(temporary), QStringList());
    EXPECT_EQ(QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}
