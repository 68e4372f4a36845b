#pragma once

#include <unistd.h>

namespace Platform {

// A descriptor closed when it goes; negative holds none.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : value(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }
    void reset(int descriptor = -1)
    {
        if (value >= 0)
            ::close(value);
        value = descriptor;
    }
    int get() const { return value; }

private:
    int value = -1;
};

}  // namespace Platform
