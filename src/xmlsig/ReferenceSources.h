#pragma once

#include <string>
#include <vector>

// The places outside a document that its verification may read: local folders (absolute
// paths) and host names, as the deployment lists them. A file URI counts when the file lies
// inside a listed folder (after "." and ".." are resolved and symbolic links followed); an
// http, https or ftp URI counts when its host is listed (case-insensitive). Anything else
// (relative URIs, other schemes, a missing URI) never counts.
class ReferenceSources {
public:
    ReferenceSources() = default;
    explicit ReferenceSources(std::vector<std::string> sources);

    // The deployment's list (signing/allowedReferenceSources).
    static ReferenceSources configured();

    // A URI that names content of the document itself: "" or a fragment "#...".
    static bool isSameDocument(const std::string& uri);

    bool allows(const std::string& uri) const;

private:
    std::vector<std::string> folders;
    std::vector<std::string> hosts;
};
