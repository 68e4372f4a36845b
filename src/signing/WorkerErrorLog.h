#pragma once

#include <string>

#include "platform/worker/Worker.h"

// What a process that works on documents from outside (the PDF and the XML process) writes to its
// standard error: text a document may have shaped, so it is logged as that process's, one line
// per record, escaped, bounded (Platform::Worker::ErrorLine) and never above a warning. A program
// without a log prints the same record on its own standard error.
class WorkerErrorLog {
public:
    // The lines of program's standard error, logged as its warnings.
    static Platform::Worker::ErrorLines of(const std::string& program);

    // The record line becomes: "<program> <pid>: <escaped text>", marked where it was cut or was
    // the last one logged of its process.
    static std::string record(const std::string& program, const Platform::Worker::ErrorLine& line);
};
