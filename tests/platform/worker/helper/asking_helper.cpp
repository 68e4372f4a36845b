// A helper that asks its caller each request it gets as a question ("?" and the request) and
// answers with the reply and what it read from the file that came with the reply ("=" reply ":"
// content), or "none" when no file came.
#include <string>

#include "platform/worker/Worker.h"

int main()
{
    if (!Platform::Worker::takeChannel())
        return 2;
    std::string request;
    int descriptor = -1;
    while (Platform::Worker::readRequest(request, descriptor)) {
        Platform::Worker::closeDescriptor(descriptor);
        std::string reply;
        int handed = -1;
        if (!Platform::Worker::ask("?" + request, reply, handed))
            return 3;
        std::string content = "none";
        if (handed >= 0 && !Platform::Worker::readHandedFile(handed, content))
            content = "unreadable";
        Platform::Worker::closeDescriptor(handed);
        if (!Platform::Worker::writeAnswer("=" + reply + ":" + content))
            return 4;
    }
    return 0;
}
