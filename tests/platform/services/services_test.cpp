/*
 * Checks how the state of a systemd unit is worked out from what systemctl prints, and which unit
 * names are accepted. The fixture writes a shell script named systemctl and puts its folder first
 * on PATH, so the machine's own service manager is not asked. The script logs its arguments, which
 * lets a test check the exact command, or that none was run. PATH belongs to the whole process, so
 * each test has to put the old value back.
 */
#include "platform/services/Services.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "TestEnv.h"

using Platform::Services::UnitState;

namespace {

// A stand-in systemctl first on PATH: it records its arguments and answers by unit name like
// `systemctl show --property=LoadState --property=ActiveState`.
class FakeSystemctl : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = TestEnv::makeDir("bin");
        log = dir + "/calls";
        // The empty for loop leaves the last argument in $unit, whatever options come before it.
        // arg() fills in %1 with the log path and leaves %s alone. stopped.service answers with
        // its two lines swapped, so the reading cannot depend on their order.
        const QString script = QStringLiteral(R"(#!/bin/sh
printf '%s\n' "$*" >> '%1'
for unit; do :; done
case "$unit" in
  running.service) printf 'LoadState=loaded\nActiveState=active\n' ;;
  stopped.service) printf 'ActiveState=inactive\nLoadState=loaded\n' ;;
  masked.service) printf 'LoadState=masked\nActiveState=inactive\n' ;;
  unknown.service) printf 'LoadState=not-found\nActiveState=inactive\n' ;;
  silent.service) ;;
  *) echo "Failed to connect to bus" >&2; exit 1 ;;
esac
)")
                                   .arg(log);
        TestEnv::writeFile(dir + "/systemctl", script.toUtf8());
        // Without the execute bit the search along PATH would pass over the script.
        QFile::setPermissions(dir + "/systemctl", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        oldPath = qgetenv("PATH");
        qputenv("PATH", dir.toUtf8() + ":" + oldPath);
    }
    void TearDown() override { qputenv("PATH", oldPath); }

    // One line for each call, oldest first. SetUp creates no log, so the text stays empty until
    // the script runs.
    QString calls() const { return QString::fromUtf8(TestEnv::readFile(log)); }

    QString dir;
    QString log;
    QByteArray oldPath;
};

}  // namespace

TEST_F(FakeSystemctl, StatesByUnit)
{
    const struct {
        const char* unit;
        UnitState state;
    } cases[] = {
        {"running.service", UnitState::Running},           {"stopped.service", UnitState::NotRunning},
        {"masked.service", UnitState::NotRunning},         {"unknown.service", UnitState::Missing},
        {"silent.service", UnitState::ManagerUnavailable},  // no states in the answer
        {"nobus.service", UnitState::ManagerUnavailable},   // systemctl failed
    };
    for (const auto& c : cases)
        EXPECT_EQ(Platform::Services::unitState(QString::fromUtf8(c.unit)), c.state) << c.unit;
    // The log begins with the first row of the table. The "--" ends the options, so what follows
    // can only be read as a unit name.
    EXPECT_TRUE(calls().startsWith("show --property=LoadState --property=ActiveState -- running.service\n"))
        << calls().toStdString();
}

// A name that could be read as an option or that systemd would refuse is never passed on.
TEST_F(FakeSystemctl, InvalidNamesAreNotAsked)
{
    for (const char* name : {"", "-H", "--host=elsewhere", "a b.service", "x;reboot", "../etc", "a/b.service"})
        EXPECT_EQ(Platform::Services::unitState(QString::fromUtf8(name)), UnitState::InvalidName) << name;
    EXPECT_EQ(calls(), "");
    EXPECT_TRUE(Platform::Services::isValidUnitName("getty@tty1.service"));
    // The literal holds one backslash: dev-disk-by\x2duuid.device, the form in which systemd
    // escapes a dash.
    EXPECT_TRUE(Platform::Services::isValidUnitName("dev-disk-by\\x2duuid.device"));
}

TEST(Services, WithoutSystemctlTheManagerIsUnavailable)
{
    const QByteArray oldPath = qgetenv("PATH");
    // The empty folder is the whole PATH here, so an installed systemctl is not found either.
    qputenv("PATH", TestEnv::makeDir("empty").toUtf8());
    EXPECT_EQ(Platform::Services::unitState("running.service"), UnitState::ManagerUnavailable);
    qputenv("PATH", oldPath);
}
