/*
 * Holds the out-of-line definition of the stream base class's virtual destructor.
 */
#include "biometrics/fss/stream.h"

namespace florentis {

stream::~stream() = default;

}  // namespace florentis
