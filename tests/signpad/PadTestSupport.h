#pragma once

#include <string>
#include <vector>

#include "LogCapture.h"
#include "PictureWorker.h"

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

// The lines that contain part.
inline std::vector<std::string> only(const std::vector<std::string>& lines, const std::string& part)
{
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (line.find(part) != std::string::npos)
            out.push_back(line);
    return out;
}
