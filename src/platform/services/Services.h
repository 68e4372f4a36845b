#pragma once

#include <QString>

// The state of a system service, asked of systemd's `systemctl` (run by its argument list,
// never through a shell, with a short time limit). A unit name is checked before it is
// passed on, so a name can never become an option of the tool.
namespace Platform {
namespace Services {

enum class UnitState {
    Running,             // loaded and active
    NotRunning,          // loaded (or masked) but not active
    Missing,             // systemd knows no such unit
    InvalidName,         // the name is not a valid unit name; nothing was asked
    ManagerUnavailable,  // systemctl could not be run or did not answer
};

// Asks systemctl (found on PATH) for the unit's load and active state.
UnitState unitState(const QString& unit);

// Whether `unit` is a name systemd could accept: letters, digits and ":-_.@\", not starting
// with "-", at most 255 characters.
bool isValidUnitName(const QString& unit);

}  // namespace Services
}  // namespace Platform
