#pragma once

// The exit status of the zentrel-sign programs, the launcher's included (it needs no Qt).
namespace SignExit {
enum Code { Succeeded = 0, Failed = 1, UsageError = 2 };
}  // namespace SignExit
