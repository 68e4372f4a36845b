#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files/AtomicFile.h"

// File operations on UTF-8 paths with "/" separators. A path that is not valid UTF-8 throws
// the UTF-8 exceptions of toWide before anything is touched.

// fopen with a C library mode ("rb", "wb", ...); null when the file cannot be opened. A file
// opened for reading only ("r", "rb") must be a regular file: a FIFO, a device or a pipe is
// refused (null) without being read or waited for.
std::FILE* openFile(const std::string& path, const std::string& mode);

// A document the library saves for its caller: written beside path and put in its place by
// commit() only once complete, so an earlier file of that name stays whole when the writing
// fails or the program is stopped half-way (see AtomicFile).
Platform::Files::AtomicFile openOutputFile(const std::string& path);

// True when a file or folder of that name exists (a folder may be named with a final "/").
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);

// Size in bytes; -1 when the file cannot be opened.
std::int32_t fileSize(const std::string& path);

// Last modification, seconds since 1970; -1 when the file cannot be examined.
std::int64_t fileModificationTime(const std::string& path);

// The folder's files (no folders, hidden files included), names alone or, with fullPaths,
// "folder/name". Blanks and tabs around the folder name, one trailing zero character and
// one trailing "/" are ignored. A missing folder gives an empty list.
std::vector<std::string> listFiles(const std::string& folder, bool fullPaths);

// Creates the folder and any missing parents; true when it exists afterwards (also when the
// name is an existing ordinary file).
bool makeDirectories(const std::string& path);

// Copies source to the resolved destination (resolveLocalPath), replacing an existing file
// only once the copy is complete (openOutputFile).
bool copyFile(const std::string& source, const std::string& destination);

// Turns an output path given by a web application into a local path, in place:
// a network URL becomes empty text (never written); "file://" URLs lose the scheme and are
// percent-decoded (a "file:///" URL keeps its leading "/"); text that is not UTF-8 throws
// std::range_error("bad conversion"); a bare file name goes into the user's Documents folder.
void resolveLocalPath(std::string& path);

// The user's application-data folder (created when missing), UTF-16; empty when unknown.
std::u16string appDataFolder();

// The text after the last "." (may belong to a folder name); empty without one.
std::string fileExtension(const std::string& name);

// The text after the last "/" or "\"; the whole text without either.
std::string fileNameOf(const std::string& path);
