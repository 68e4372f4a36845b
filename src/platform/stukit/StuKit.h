#pragma once

// A kit for STU signature pads on USB, with the pads themselves simulated in this process.
//
// The kit side is what a pad driver uses: enumerate the attached pads (getUsbDevices), open
// one through a UsbInterface (shared or exclusive), wrap it in a Tablet to read its
// capability and serial texts, start an encrypted capture session, switch inking, clear the
// screen, write screen images and read the status, and take its raw pen reports from the
// interface's report queue, decoded (and decrypted through the driver's hook) by a
// ProtocolHelper::ReportHandler. Failures are the exceptions nested in Interface.
//
// The pad side (Platform::StuKit::Simulator) plugs and unplugs simulated pads of the models
// 0xA1..0xA8, moves their pen, sets their status, injects one-shot failures and renders
// their screens with the ink they drew. ControlServer drives it from other programs over a
// private Unix socket.
//
// Pads are simulated: the protocol between kit and pad is this library's own; the crypto of
// the encrypted pen reports is real on both ends (Diffie-Hellman or RSA key transport, then
// AES-128 on 16-byte blocks, all through OpenSSL).

#include "platform/stukit/EncryptionHandlers.h"
#include "platform/stukit/Interface.h"
#include "platform/stukit/ProtocolHelper.h"
#include "platform/stukit/Tablet.h"
#include "platform/stukit/UsbDevice.h"
