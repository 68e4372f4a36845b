#pragma once

class QSettings;

// Sets the key-acquire policy of the signing library's store-1 platform from "use_CNG" of
// group "common" ("yes", "prefer", "only"); other values leave the platform's policy.
void applyCngPolicy(QSettings& settings);
