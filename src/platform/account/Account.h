#pragma once

// Who the process runs as. The service refuses to run as the system account; the
// certificate installation asks whether the user may change machine-wide trust.
namespace Platform {
namespace Account {

// True when the process runs as the system account: effective uid 0, unless the
// environment variable ZENTREL_ALLOW_ROOT is "1" (tests and CI run as root).
bool isSystemAccount();

// True when the user may change machine-wide settings: uid 0, or write access to the
// machine certificate store folder given (empty: uid 0 only).
bool isAdministrator(const char* machineStoreFolder = nullptr);

}  // namespace Account
}  // namespace Platform
