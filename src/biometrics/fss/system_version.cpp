/*
 * Builds a one-line description of the running Linux system from its os-release fields and kernel
 * release, and recognises the fixed text that stands for a failed description.
 * describe_system_version gathers the two inputs, while the formatting depends on its arguments
 * alone. Missing values get defaults, so the id, name and version fields are filled in even for
 * empty input.
 */
#include "biometrics/fss/system_version.h"

#include <limits>

#include "biometrics/fss/text_builder.h"
#include "biometrics/fss/text_utils.h"
#include "biometrics/fss/utf16_text.h"
#include "platform/osinfo/OsInfo.h"

namespace florentis {

// The extern declaration in the header gives this const array external linkage.
const char16_t invalid_provider_text[] = u"Invalid OSInfo Provider";

namespace {

std::string field(const std::map<std::string, std::string>& fields, const char* key)
{
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

}  // namespace

std::u16string describe_linux_version(const std::map<std::string, std::string>& os_release,
                                      const std::string& kernel_release)
{
    wide_text_builder builder(256);
    const std::string id = field(os_release, "ID");
    builder.append(utf8_to_utf16(id.empty() ? "linux" : id));
    builder.append(u';');
    const std::string name = field(os_release, "PRETTY_NAME");
    if (name.empty()) {
        builder.append(u"Linux");
    } else {
        builder.append(u'\'');
        builder.append(utf8_to_utf16(name));
        builder.append(u'\'');
    }
    builder.append(u";;;");

    std::uint32_t numbers[4] = {0, 0, 0, 0};
    std::size_t found = 0;
    for (std::size_t i = 0; i < kernel_release.size() && found < 4;) {
        if (kernel_release[i] < '0' || kernel_release[i] > '9') {
            ++i;
            continue;
        }
        std::uint64_t value = 0;
        // Clamping at every digit keeps value within 32 bits, so the product fits in 64 and
        // 4294967296 becomes 4294967295.
        for (; i < kernel_release.size() && kernel_release[i] >= '0' && kernel_release[i] <= '9'; ++i)
            value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(kernel_release[i] - '0'),
                                            std::numeric_limits<std::uint32_t>::max());
        numbers[found++] = static_cast<std::uint32_t>(value);
    }
    for (int k = 0; k < 4; ++k) {
        if (k > 0)
            builder.append(u'.');
        builder.append_number(numbers[k]);
    }
    return builder.text();
}

std::u16string describe_system_version()
{
    return describe_linux_version(Platform::OsInfo::osRelease(), Platform::OsInfo::kernelRelease());
}

int compare_invalid_provider_text(const std::u16string& text)
{
    return compare_text(text.c_str(), invalid_provider_text);
}

bool is_invalid_provider_text(const std::u16string& text)
{
    return compare_invalid_provider_text(text) == 0;
}

}  // namespace florentis
