#pragma once

#include <string>
#include <vector>

#include "Subcommand.h"

// Device subcommands (DeviceCommands.cpp).
int runList(const std::vector<std::string>& args);
int runNic(const std::vector<std::string>& args);
int runMouseCommands(const std::vector<std::string>& args);

// Monitor subcommand (MonitorCommands.cpp).
int runMonitors(const std::vector<std::string>& args);

// A pen display through the pen-tablet provider (DtuCommands.cpp): the device, a short
// capture (drawn by the simulator provider, or by hand on a real one) and its samples.
int runDtuDemo(const std::vector<std::string>& args);
// The simulator provider: the one beside padtool where it is installed, else the build's.
std::string simulatorProvider();

// Signing with the mouse (SignCommands.cpp).
int runMouseSign(const std::vector<std::string>& args);

// FSS container subcommands (FssCommands.cpp): "fss demo" writes a container of a built-in
// signature as Base64 text, "fss dump [FILE|-]" reads one (Base64 or hex) and dumps it.
int runFss(const std::vector<std::string>& args);

// "pe-version FILE" (PeCommands.cpp): the file and product versions (four numbers each) of a
// Windows executable image's version resource, read from the file.
int runPeVersion(const std::vector<std::string>& args);

// ISO/IEC 19794-7 record subcommands (IsoCommands.cpp): "iso encode FILE.json" writes the
// record of a signature described in JSON as Base64 text, "iso decode --version V FILE"
// prints a record's header fields, meta data and points.
int runIso(const std::vector<std::string>& args);

// Biometric data subcommand (BioCommands.cpp): "bio request [FILE.json]" prints the body of a
// "/ConvertBiometricSignatureData" request: a signature (built in, or described in JSON)
// stored as the service stores it, encrypted for the configured biometric certificate.
int runBio(const std::vector<std::string>& args);
// Remote-pad subcommands (RemoteCommands.cpp): "serialize --demo" prints the bytes of a pen
// point as they cross to the other side of a remote session.
int runSerialize(const std::vector<std::string>& args);
// "remote-demo --sim stu530 [--then confirm|unplug|drop]" plays the server side of a remote
// session against a "remote-client" process it starts, which serves a simulated STU-530 through
// its stub; it prints the dynamic channel, each request with its answer and the pen points.
int runRemoteDemo(const std::vector<std::string>& args);
int runRemoteClient(const std::vector<std::string>& args);

// Simulated STU pad (StuCommands.cpp): "stu-demo [--model 0xA5] [--stroke FILE.json]
// [--screen OUT.png]" plugs a pad, connects it, draws the stroke on it, prints the pad's name
// and serial and the pen points its tablet manager received, and writes the pad's screen.
int runStuDemo(const std::vector<std::string>& args);
