/*
 * Wraps the option set: inserting a code twice or erasing an absent one changes nothing.
 */
#include "records/Configuration.h"

bool Configuration::hasOption(std::int32_t code) const
{
    return options.count(code) != 0;
}

void Configuration::insertOption(std::int32_t code)
{
    options.insert(code);
}

void Configuration::eraseOption(std::int32_t code)
{
    options.erase(code);
}
