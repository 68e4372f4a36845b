#pragma once

#include <functional>
#include <string>
#include <vector>

// Temporary PDF files of PDF requests (downloaded inputs, signed outputs): named "PDFI" +
// UUID + ".pdf" in a private folder of the user's temporary folder, listed process-wide
// until the request ends, and swept when a later process finds them older than ten minutes.

// The private temporary folder ("<tmp>/zentrel-<uid>/", mode 0700, created when missing),
// with its final "/"; empty when it cannot be made or is not the user's own.
std::string temporaryFolder();

// A new name in the temporary folder; empty without one. No file is created.
std::string makeTempPdfName();

// The process-wide list of temporary files; the first call sweeps stale files.
std::vector<std::string>& tempFileRegistry();

// Adds a path to the list.
void registerTempFile(const std::string& path);

// Deletes every listed file with a non-empty path and drops those entries.
void deleteTempFiles();

// Deletes "PDFI*.pdf" files (any case) of the temporary folder older than staleTempFileAge
// seconds (or whose time cannot be read); tempFileRegistry runs it once per process.
void sweepStaleTempFiles();

// Files older than this are swept.
constexpr long long staleTempFileAge = 600;

// Creates a new empty file (owner-only access) under a fresh name, never opening a file
// that exists already: a name that is taken is replaced by the next one from nameSource.
// The created file is listed. Empty text when no file could be created.
std::string createTempPdf(const std::function<std::string()>& nameSource = makeTempPdfName);

// A new listed temporary PDF holding bytes; empty text when it could not be written.
std::string writeTempPdf(const std::vector<unsigned char>& bytes);
