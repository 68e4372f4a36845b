// The real zentrel started with its settings folder on a full disk: a small tmpfs, filled up,
// mounted in a mount namespace of the test's own (unshare), so nothing stays mounted after it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>

#include "TestEnv.h"

namespace {

// Mounts the tmpfs over the settings folder and fills it but for one page (room for the lock
// file of a save, none for the settings' text). Starts the program, which saves its settings
// as it starts, keeps a copy of the settings file once it tried (or after 30 s) and another
// after it was stopped (which saves them again); then frees the space, runs the program once
// more and keeps that copy too. Exit status 77 when nothing can be mounted.
const char* const script = R"sh(
set -u
conf="$1" program="$2" log="$3" out="$4"
mount -t tmpfs -o size=64k tmpfs "$conf" || exit 77
cp "$out/before.conf" "$conf/zentrel.conf"
dd if=/dev/zero of="$conf/filler" bs=4k 2>/dev/null
truncate -s -4096 "$conf/filler"
start() {
    "$program" -intray &
    pid=$!
    for i in $(seq 1 300); do
        [ "$(grep -c "$1" "$log" 2>/dev/null)" -ge "$2" ] && break
        sleep 0.1
    done
    sleep 1
}
stop() {
    kill -TERM "$pid"
    wait "$pid"
}
start "cannot save the settings" 1
cp "$conf/zentrel.conf" "$out/full.conf"
ls -A "$conf" > "$out/full.list"
stop
cp "$conf/zentrel.conf" "$out/stopped.conf"
rm -f "$conf/filler"
start "Application has started" 2
stop
cp "$conf/zentrel.conf" "$out/freed.conf"
)sh";

}  // namespace

TEST(SettingsOnFullDisk, KeepTheUsersChoices)
{
    const QString folder = TestEnv::makeDir("program");
    const QString program = folder + "/zentrel";
    ASSERT_TRUE(QFile::copy(TestEnv::builtProgram("zentrel"), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString log = folder + "/logs/zentrel.log";
    TestEnv::writeFile(
        folder + "/zentrel.ini",
        QString("[logging]\nfileName=%1\n[listener]\nports=%2\n").arg(log).arg(TestEnv::freePort()).toUtf8());
    const QString conf = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/TORVEX";
    QDir().mkpath(conf);
    const QString out = TestEnv::makeDir("settings-out");
    // The user's choices as Qt wrote them.
    const QByteArray before =
        "[General]\nauto_start=true\nauto_update=true\nshow_duplicate=false\nshow_expired=false\n"
        "zentrel_geometry=@ByteArray(\\x1\\xd9\\xd0\\xcb\\0\\x3)\n\n[certdialog]\ncolumns=3\n";
    TestEnv::writeFile(out + "/before.conf", before);

    QByteArray output, errors;
    const int rc = TestEnv::run(
        "unshare", {"-m", "--propagation", "private", "bash", "-c", script, "bash", conf, program, log, out}, &output,
        150000, &errors);
    if (rc == 77)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << errors.toStdString();
    ASSERT_EQ(rc, 0) << output.toStdString() << errors.toStdString();

    // On the full disk the file stayed as it was, nothing was left beside it, and the failure
    // was logged once.
    EXPECT_EQ(TestEnv::readFile(out + "/full.conf"), before);
    EXPECT_EQ(TestEnv::readFile(out + "/stopped.conf"), before);
    EXPECT_EQ(TestEnv::readFile(out + "/full.list"), "filler\nzentrel.conf\n");
    const QString text = QString::fromUtf8(TestEnv::readFile(log));
    EXPECT_EQ(text.count("cannot save the settings"), 1) << text.toStdString();

    // With space again every choice is still there.
    QSettings freed(out + "/freed.conf", QSettings::IniFormat);
    EXPECT_TRUE(freed.value("auto_start").toBool());
    EXPECT_TRUE(freed.value("auto_update").toBool());
    EXPECT_FALSE(freed.value("show_duplicate").toBool());
    EXPECT_FALSE(freed.value("show_expired").toBool());
    EXPECT_EQ(freed.value("certdialog/columns").toInt(), 3);
}
