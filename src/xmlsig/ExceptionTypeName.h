#pragma once

#include <exception>
#include <string>

// The readable type name of an exception, for log lines.
std::string exceptionTypeName(const std::exception& e);
