#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "PictureWorker.h"

// The lines a test's code logged (the logger's own closing line left out, and the start of a
// picture decoder, which comes whenever no decoder of the process is running yet).
inline std::vector<std::string> logged(LogCapture& log)
{
    std::vector<std::string> out;
    for (const std::string& line : log.lines()) {
        const bool decoderStarted = line.rfind("PictureDecoder: decoder ", 0) == 0 && line.size() > 8 &&
                                    line.substr(line.size() - 8) == " started";
        if (line != "Logging is stopped!" && !decoderStarted)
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

// Whether pred holds within ms: for what a test expects to happen, which a loaded machine may
// bring late.
template <typename Pred>
bool eventually(Pred pred, int ms = 5000)
{
    for (int waited = 0; waited < ms; waited += 10) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}
