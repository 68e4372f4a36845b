#pragma once

#include "TestEnv.h"
#include "signpad/PictureDecoder.h"

// Pictures are decoded by zentrel-picture, which lies beside the built zentrel rather than
// beside a test program: a test program that decodes pictures in-process includes this header.
inline const bool pictureWorkerBesideZentrel = [] {
    TORVEX::SignPad::PictureDecoder::set_program(TestEnv::builtProgram("zentrel-picture").toStdString());
    return true;
}();
