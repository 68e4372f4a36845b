#pragma once

#include <QString>

// Sets the key-acquire policy of the signing library's store-1 platform from the value of
// "use_CNG" ("yes", "prefer", "only"); other values leave the platform's policy.
void applyCngPolicy(const QString& useCng);
