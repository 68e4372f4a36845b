/*
 * Polls the state of the configured services and turns it into a deadline for the warning. Each
 * call of isNoTabletWarningDue() probes through dtuServicesRunning() until one pass succeeds; that
 * success is kept in confirmed, so probing ends there. While it is missing, the initial deadline
 * of 180 seconds stands.
 */
#include "capture/NoTabletWarningSchedule.h"

#include <algorithm>

#include "base/LogFormat.h"
#include "base/SettingsRegistry.h"

using Platform::Services::UnitState;

NoTabletWarningSchedule::NoTabletWarningSchedule(Clock clock, UnitProbe probe, QStringList units)
    : clock(std::move(clock)), probe(std::move(probe)), units(std::move(units))
{
}

bool NoTabletWarningSchedule::isNoTabletWarningDue()
{
    if (!confirmed) {
        confirmed = dtuServicesRunning(probe, units);
        if (!confirmed) {
            logFormat(QtWarningMsg, "Services that DTU tablets depend on are not running yet!");
        } else if (deadline == warningLimit) {
            // Services confirmed at second 20 give a deadline of 30, so the warning is due from
            // 31. Confirmed at 175, the sum 185 is cut to 179.
            deadline = std::min(clock() + graceAfterServices, warningLimit - 1);
        }
    }
    return clock() > deadline;
}

bool NoTabletWarningSchedule::dtuServicesRunning(const UnitProbe& probe, const QStringList& units)
{
    for (int i = 0; i < units.size(); ++i) {
        const QString& unit = units.at(i);
        if (unit.isEmpty())
            continue;
        switch (probe(unit)) {
            case UnitState::Running:
                break;
            case UnitState::NotRunning:
                return false;
            case UnitState::Missing:
                // Relies on the tablet service being first in the list; another missing unit
                // passes without a log line.
                if (i == 0)
                    logFormat(QtWarningMsg,
                              "WacomTabletService does not exist: locally connected DTU tablets will not work!");
                break;
            case UnitState::InvalidName:
                logFormat(QtWarningMsg, "OpenService error: ERROR_INVALID_NAME");
                break;
            // Ends the pass at once: the units after this one are not probed.
            case UnitState::ManagerUnavailable:
                return true;
        }
    }
    return true;
}

QStringList NoTabletWarningSchedule::configuredUnits()
{
    return {Setting::read(Setting::dtuTabletService), Setting::read(Setting::dtuDisplayService)};
}
