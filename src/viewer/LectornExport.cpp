// The one entry of libLectorn.so.
#include "viewer/CLectorn.h"

extern "C" __attribute__((visibility("default"))) ILectornInterface* GetLectorn()
{
    return &Lectorn::CLectorn::instance();
}
