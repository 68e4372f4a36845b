/*
 * Turns the system's version number and edition into one line of descriptive text. The version is
 * read first, and when that fails a fixed text is stored and the source is asked nothing more.
 * Otherwise major and minor choose a table row, the server flag chooses one of its two names, and
 * the finished line replaces the caller's string in a single assignment.
 */
#include "biometrics/fss/windows_version.h"

#include "biometrics/fss/text_builder.h"

namespace florentis {

const windows_name windows_name_table[7] = {
    {10, 0, u"Windows 10", u"Windows Server 2016"},
    {6, 3, u"Windows 8.1", u"Windows Server 2012 R2"},
    {6, 2, u"Windows 8", u"Windows Server 2012"},
    {6, 1, u"Windows 7", u"Windows Server 2008 R2"},
    {6, 0, u"Windows Vista", u"Windows Server 2008"},
    {5, 2, u"Windows XP Professional x64", u"Windows Server 2003"},
    {5, 1, u"Windows XP", u""},
};

void describe_windows_version(std::u16string& text, const windows_version_source& source)
{
    std::uint64_t version = 0;
    if (!source.product_version(version)) {
        text = u"Microsoft;Windows;;;";
        return;
    }
    wide_text_builder builder(256);
    builder.append(u"Microsoft;");
    const bool server = source.is_server();
    // The casts keep the low 16 bits of each shift: 0x0006000223F00000 gives 6, 2, 9200 and 0,
    // which is the row of Windows 8.
    const auto major = static_cast<std::uint16_t>(version >> 48);
    const auto minor = static_cast<std::uint16_t>(version >> 32);
    const auto build = static_cast<std::uint16_t>(version >> 16);
    const auto revision = static_cast<std::uint16_t>(version);
    const windows_name* row = nullptr;
    // The build is not compared, so every 10.0 system gets the same row.
    for (const windows_name& candidate : windows_name_table) {
        if (candidate.major == major && candidate.minor == minor) {
            row = &candidate;
            break;
        }
    }
    if (row) {
        builder.append(u'\'');
        builder.append(server ? row->server : row->workstation);
        builder.append(u'\'');
    } else {
        builder.append(server ? u"'Windows Server'" : u"Windows");
    }
    builder.append(u";;;");
    builder.append_number(major);
    builder.append(u'.');
    builder.append_number(minor);
    builder.append(u'.');
    builder.append_number(build);
    builder.append(u'.');
    builder.append_number(revision);
    text = builder.text();
}

}  // namespace florentis
