#pragma once

#include <exception>
#include <string>

// The readable (demangled) type name of an exception, for log lines that name what was
// caught; the compiler's own name when it cannot be demangled.
std::string exceptionTypeName(const std::exception& e);
