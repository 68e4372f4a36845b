/*
 * Asks systemctl for two properties of a unit and turns the text it prints into one state. The
 * name is checked first, so a malformed one starts no process. The call blocks its thread until
 * the tool ends or the time limit passes.
 */
#include "platform/services/Services.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace Platform {
namespace Services {

namespace {

// systemctl answers at once or hangs on a bus that is not there: it gets this long.
constexpr int kSystemctlTimeoutMs = 3000;
constexpr int kMaxUnitNameLength = 255;

}  // namespace

bool isValidUnitName(const QString& unit)
{
    // The first character class lacks the hyphen: "a-b.service" passes, "-H" does not.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9:_.@\\\\][A-Za-z0-9:_.@\\\\-]*$"));
    return !unit.isEmpty() && unit.size() <= kMaxUnitNameLength && allowed.match(unit).hasMatch();
}

UnitState unitState(const QString& unit)
{
    if (!isValidUnitName(unit))
        return UnitState::InvalidName;
    QProcess systemctl;
    systemctl.setProcessChannelMode(QProcess::SeparateChannels);
    systemctl.setStandardInputFile(QProcess::nullDevice());
    systemctl.start(QStringLiteral("systemctl"),
                    {QStringLiteral("show"), QStringLiteral("--property=LoadState"),
                     QStringLiteral("--property=ActiveState"), QStringLiteral("--"), unit});
    if (!systemctl.waitForFinished(kSystemctlTimeoutMs)) {
        // Also reached when the program could not be started. The second wait lets the killed
        // process be collected before its object is destroyed.
        systemctl.kill();
        systemctl.waitForFinished(kSystemctlTimeoutMs);
        return UnitState::ManagerUnavailable;
    }
    if (systemctl.exitStatus() != QProcess::NormalExit || systemctl.exitCode() != 0)
        return UnitState::ManagerUnavailable;
    QString load;
    QString active;
    for (const QString& line : QString::fromUtf8(systemctl.readAllStandardOutput()).split('\n')) {
        // 10 and 12 are the lengths of the two prefixes, equals sign included.
        if (line.startsWith(QLatin1String("LoadState=")))
            load = line.mid(10).trimmed();
        else if (line.startsWith(QLatin1String("ActiveState=")))
            active = line.mid(12).trimmed();
    }
    if (load.isEmpty())
        return UnitState::ManagerUnavailable;
    if (load == QLatin1String("not-found"))
        return UnitState::Missing;
    // Every other active state, such as "failed" or "activating", counts as not running.
    return active == QLatin1String("active") ? UnitState::Running : UnitState::NotRunning;
}

}  // namespace Services
}  // namespace Platform
