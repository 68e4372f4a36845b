#pragma once

#include <string>

// Where the browsers of this desktop keep their NSS certificate databases. Folders are
// UTF-8 paths; none of these functions checks that a database really exists there,
// except chromiumDatabase(), which answers only for a folder that holds one.
namespace Platform {
namespace NssDatabases {

// Firefox's profile root (the folder with "profiles.ini"): ~/.mozilla/firefox.
std::string firefoxProfileRoot();

// The profile root of Firefox installed as a snap: ~/snap/firefox/common/.mozilla/firefox.
std::string snapFirefoxProfileRoot();

// Chromium's and Chrome's shared user database ~/.pki/nssdb when it holds an SQL
// database ("cert9.db"); empty otherwise.
std::string chromiumDatabase();

// Joins a folder and a relative path with one slash.
std::string joinPath(const std::string& folder, const std::string& relative);

}  // namespace NssDatabases
}  // namespace Platform
