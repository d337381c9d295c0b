// Feeds arbitrary bytes to the update manifest reader; a manifest that reads must name a package
// and its signature, and its version goes through the version reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/manifest.h"
#include "updater/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto keys = tarvel::updater::platform_keys();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto release = tarvel::updater::read_manifest(text, keys);
    if (!release) {
        return 0;
    }
    if (release->url.empty() || release->signature.empty()) {
        std::abort();
    }
    if (const auto version = tarvel::updater::Version::parse(release->version);
        version && !(*version == *version)) {
        std::abort();
    }
    return 0;
}
