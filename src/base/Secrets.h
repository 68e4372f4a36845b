#pragma once

#include <string>

class QByteArray;
class QString;

// Overwrites a secret (a PIN, a password, key bytes) where it lies, in a way the compiler
// may not drop as a dead store, and leaves the container empty. Call it on every copy of a
// secret once it has been used.
void wipeSecret(std::string& secret);
void wipeSecret(QByteArray& secret);
void wipeSecret(QString& secret);
