/*
 * Holds the fixed table of pad models that can be simulated, and finds a model by USB product id.
 * A row gives the model's limits, its optional features, its Diffie-Hellman parameters and the ids
 * of the reports it sends. The pad's methods read these values to decide which requests to serve
 * and how to lay out reports.
 */
#include "platform/stukit/SimulatedPad.h"

namespace Platform {
namespace StuKit {

namespace {

// Marks a model without Diffie-Hellman: the pad compares with an all-zero block, leaves the prime
// out of its report list and refuses the exchange.
constexpr Block kNoPrime{};
// Two 128-bit safe primes (generator 2).
constexpr Block kPrimeA{0xF2, 0x1D, 0xFA, 0x8E, 0x9D, 0xCF, 0x70, 0x8E, 0x3E, 0x56, 0x2F, 0xDB, 0xAD, 0x4C, 0x1D, 0x9F};
constexpr Block kPrimeB{0xF7, 0xEF, 0x3F, 0xFB, 0x2B, 0xAB, 0xDD, 0xCA, 0x8E, 0x82, 0xB8, 0x44, 0xB6, 0xEB, 0xCB, 0x67};

using namespace WacomGSS::STU::ProtocolHelper;

}  // namespace

// Rows are filled by position, and neighbouring flags are written as plain true and false, so two
// swapped ones would still compile. An encoding flag of 0x00 leaves the choice to
// simulateEncodingFlag(): 0xA3 then counts as 6, which gives 16-bit colour, while 0xA7 keeps its
// own 0x04.
const std::vector<Preset>& presets()
{
    // capability: max x, max y, max pressure, screen width, height, report rate, resolution, encoding flag
    static const std::vector<Preset> table = {
        {0xA1,
         {10240, 7680, 1023, 640, 480, 200, 2540, 0x00},
         false,
         false,
         false,
         kPrimeA,
         2,
         false,
         true,
         ReportId_PenData,
         ReportId_PenDataEncrypted},
        {0xA2,
         {6400, 3200, 511, 320, 160, 200, 2540, 0x00},
         false,
         true,
         false,
         kNoPrime,
         2,
         false,
         false,
         ReportId_PenDataOption,
         ReportId_PenDataEncrypted},
        {0xA3,
         {9600, 6000, 1023, 800, 480, 200, 2540, 0x00},
         false,
         true,
         false,
         kPrimeB,
         2,
         true,
         true,
         ReportId_PenData,
         ReportId_PenDataEncryptedOption},
        {0xA4,
         {9120, 6000, 1023, 320, 200, 200, 2540, 0x00},
         false,
         true,
         true,
         kNoPrime,
         2,
         true,
         false,
         ReportId_PenDataTimeCountSequence,
         ReportId_PenDataEncrypted},
        {0xA5,
         {9600, 6000, 1023, 800, 480, 200, 2540, 0x00},
         true,
         true,
         true,
         kPrimeA,
         2,
         true,
         true,
         ReportId_PenData,
         ReportId_PenDataEncrypted},
        {0xA6,
         {9120, 6000, 1023, 320, 200, 200, 2540, 0x02},
         false,
         true,
         true,
         kNoPrime,
         2,
         true,
         true,
         ReportId_PenDataTimeCountSequence,
         ReportId_PenDataEncrypted},
        {0xA7,
         {9600, 6000, 1023, 800, 480, 200, 2540, 0x04},
         true,
         true,
         false,
         kNoPrime,
         2,
         true,
         true,
         ReportId_PenDataOption,
         ReportId_PenDataEncrypted},
        {0xA8,
         {9600, 6000, 1023, 800, 480, 200, 2540, 0x0C},
         false,
         true,
         true,
         kNoPrime,
         2,
         true,
         true,
         ReportId_PenDataTimeCountSequence,
         ReportId_PenDataEncrypted},
    };
    return table;
}

// The pointer leads into the static table and stays valid until the program ends; an unknown id
// gives null.
const Preset* findPreset(std::uint16_t productId)
{
    for (const Preset& preset : presets()) {
        if (preset.productId == productId)
            return &preset;
    }
    return nullptr;
}

}  // namespace StuKit
}  // namespace Platform
