// The self-update facility: checks the manifest, downloads the package, verifies its minisign
// signature and installs it in place of the installed application directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/version.h"

namespace tarvel::updater {

inline constexpr std::uint64_t kMaxPackageBytes = 256ull << 20;

struct UpdaterOptions {
    std::string endpoint;               // https URL of the manifest
    std::string pubkey;                 // minisign public key, in any form read_public_key takes
    std::string current_version;        // the running version
    std::string ca_file;                // development and test builds: the CA bundle to trust
    std::filesystem::path install_dir;  // the application directory that an update replaces
    std::filesystem::path executable;   // the program inside install_dir that must be in a package
    std::uint64_t max_package_bytes = kMaxPackageBytes;
    std::stop_token stop;  // aborts a transfer in progress
};

// Removes the work directories that interrupted updates left beside install_dir (each may hold
// a whole package), but none that an update still works in. Failures are ignored.
void remove_leftover_work_dirs(const std::filesystem::path& install_dir);

class Updater {
public:
    // Fails as UpdateNotSetUp when the options are unusable: no endpoint or not https, an
    // unreadable key or version, an executable outside install_dir.
    static Result<Updater, Error> create(UpdaterOptions options);

    // The release the manifest offers when it is strictly newer than the running version, nullopt
    // when there is nothing to do. Fails as ManifestNotLoaded on a network or HTTP error, as
    // ManifestInvalid on an unreadable manifest or no entry for this platform.
    Result<std::optional<Release>, Error> check() const;

    // Downloads the package into a fresh directory beside install_dir, verifies its signature,
    // unpacks it and swaps it with install_dir. On failure install_dir is left as it was; the
    // error's kind names the step that failed.
    Result<void, Error> download_and_install(const Release& release) const;

private:
    Updater(UpdaterOptions options, minisign::PublicKey key, Version current,
            std::filesystem::path program);

    UpdaterOptions options_;
    minisign::PublicKey key_;
    Version current_;
    std::filesystem::path program_;  // the executable relative to install_dir
};

}  // namespace tarvel::updater
