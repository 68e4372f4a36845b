#pragma once

#include <string>
#include <vector>

#include "LogCapture.h"

// The lines a test's code logged (the logger's own closing line left out).
inline std::vector<std::string> logged(LogCapture& log)
{
    std::vector<std::string> out;
    for (const std::string& line : log.lines()) {
        if (line != "Logging is stopped!")
            out.push_back(line);
    }
    return out;
}
