#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "platform/services/Services.h"

// When the warning that no signing device is recognised becomes due. Pen displays may need
// system services that start late, so the warning waits up to warningLimit seconds after
// start-up; once the services are seen running it waits only ten seconds more (and never up
// to the limit). Until then the loader stands in for it.
class NoTabletWarningSchedule {
public:
    // Seconds since the program's start-up.
    using Clock = std::function<std::uint64_t()>;
    // The state of one service unit.
    using UnitProbe = std::function<Platform::Services::UnitState(const QString& unit)>;

    static constexpr std::uint64_t warningLimit = 180;
    static constexpr std::uint64_t graceAfterServices = 10;

    // units: the services pen displays depend on, the tablet service first (empty names are
    // skipped).
    NoTabletWarningSchedule(Clock clock, UnitProbe probe, QStringList units);

    // Asks for the services until they were once seen running; true once the deadline passed.
    bool isNoTabletWarningDue();

    std::uint64_t warningDeadline() const { return deadline; }
    bool servicesConfirmed() const { return confirmed; }

    // Whether the services run: false when one is loaded but not running; a unit that is
    // missing or cannot be asked counts as running (logged), as does an unavailable manager.
    static bool dtuServicesRunning(const UnitProbe& probe, const QStringList& units);

    // The units named in the settings, the tablet service first.
    static QStringList configuredUnits();

private:
    Clock clock;
    UnitProbe probe;
    QStringList units;
    std::uint64_t deadline = warningLimit;
    bool confirmed = false;
};
