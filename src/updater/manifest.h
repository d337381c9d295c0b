// The update manifest: one JSON document describing the newest release.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace tarvel::updater {

struct Release {
    std::string version;
    std::string notes;     // empty when the manifest has none
    std::string pub_date;  // empty when the manifest has none
    // The platform key whose entry held the package; empty when the manifest has no
    // `platforms` and the package stands at its top level.
    std::string platform;
    std::string url;
    std::string signature;  // base64 text of the package's minisign signature file
};

// The manifest keys that may hold this build's package, the preferred one first:
// "linux-<processor>-app", then "linux-<processor>".
std::vector<std::string> platform_keys();

// Reads `version`, the optional `notes` and `pub_date`, and `url` and `signature` from the first
// of `keys` present under `platforms`, or from the top level when there is no `platforms`. Fails
// as ManifestInvalid on malformed JSON, a missing or mistyped field, or no entry for the keys.
Result<Release, Error> read_manifest(std::string_view text, const std::vector<std::string>& keys);

}  // namespace tarvel::updater
