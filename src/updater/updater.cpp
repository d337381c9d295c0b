#include "updater/updater.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "net/https.h"
#include "updater/failures.h"
#include "updater/https_fetch.h"
#include "updater/package.h"

namespace tarvel::updater {
namespace {

constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
constexpr std::chrono::seconds kManifestTimeout{30};

// The name of a work directory: "." + the installed directory's name + ".update-" + the six
// characters mkdtemp puts in place of XXXXXX.
std::string work_dir_prefix(const std::filesystem::path& installed) {
    // Appended in place: GCC 12 at -O3 takes "." + a temporary string for an overlapping copy.
    std::string prefix = ".";
    prefix += installed.filename().string();
    prefix += ".update-";
    return prefix;
}

bool is_work_dir_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

// A fresh directory beside the installed one, so that the new version can be renamed into place
// on the same file system; removed with everything in it, the old version included, at the end.
// It is locked while it is in use: a leftover one is told from one in use by the lock, which the
// system lets go of when its process ends, however it ends.
class WorkDir {
public:
    static Result<WorkDir, Error> create(const std::filesystem::path& installed) {
        for (;;) {
            std::string pattern =
                (installed.parent_path() / (work_dir_prefix(installed) + "XXXXXX")).string();
            if (mkdtemp(pattern.data()) == nullptr) {
                const int error = errno;
                const std::string why = installed.string() + ": " + std::strerror(error);
                if (is_permission_error(error)) {
                    return Unexpected{Error{ErrorKind::NoPermissionToReplace, why}};
                }
                return not_installed("no work folder made beside " + why);
            }
            WorkDir work(pattern,
                         open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat info {};
            if (work.lock_ < 0 || flock(work.lock_, LOCK_EX) != 0 ||
                fstat(work.lock_, &info) != 0) {
                const int error = errno;
                return not_installed("work folder " + pattern +
                                     " not locked: " + std::strerror(error));
            }
            // Another start may have taken it for a leftover in the moment before it was locked
            // and removed it; a fresh one is made then.
            if (info.st_nlink > 0) {
                return work;
            }
        }
    }
    WorkDir(WorkDir&& other) noexcept
        : path_(std::exchange(other.path_, {})), lock_(std::exchange(other.lock_, -1)) {}
    WorkDir& operator=(WorkDir&&) = delete;
    ~WorkDir() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
        // Only once it is gone: until then no other start may take it for a leftover.
        if (lock_ >= 0) {
            close(lock_);
        }
    }
    const std::filesystem::path& path() const { return path_; }

private:
    WorkDir(std::filesystem::path path, int lock) : path_(std::move(path)), lock_(lock) {}
    std::filesystem::path path_;
    int lock_;  // the open directory, flock()ed; -1 when it could not be opened
};

// The name the release command gives a package, and the name minisign puts in the trusted
// comment by default.
std::string package_file_name(std::string_view version, std::string_view platform) {
    return "tarvel-office-" + std::string(version) + "-" + std::string(platform) + ".tar.gz";
}

// The signature alone only says that the key's owner released these bytes once; an old release,
// offered again under a newer version number or for another processor, would pass it. So the
// signed trusted comment must name this very release: minisign's own "file:<name>", or the
// fields "version:" and "platform:". Its fields are separated by tabs ("timestamp:1\tfile:...").
// `platforms` are the keys the package may be for: the one whose manifest entry held it, or, for
// a manifest without entries, every key of this build.
Result<void, Error> check_signed_for(std::string_view comment, const Release& release,
                                     const std::vector<std::string>& platforms) {
    std::optional<std::string_view> file;
    std::optional<std::string_view> version;
    std::optional<std::string_view> platform;
    while (!comment.empty()) {
        const auto end = comment.find('\t');
        const std::string_view field = comment.substr(0, end);
        comment = end == std::string_view::npos ? std::string_view() : comment.substr(end + 1);
        const auto colon = field.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = field.substr(0, colon);
        std::optional<std::string_view>* slot = name == "file"       ? &file
                                                : name == "version"  ? &version
                                                : name == "platform" ? &platform
                                                                     : nullptr;
        if (slot == nullptr) {
            continue;
        }
        if (slot->has_value()) {
            return rejected("field \"" + std::string(name) + "\" given twice in the signature");
        }
        *slot = field.substr(colon + 1);
    }
    const auto is_ours = [&](std::string_view key) {
        return std::find(platforms.begin(), platforms.end(), key) != platforms.end();
    };
    if (!file && !(version && platform)) {
        return rejected("the signature names no version and platform");
    }
    if (version && *version != release.version) {
        return rejected("signed for version " + std::string(*version) + ", the manifest offers " +
                        release.version);
    }
    if (platform && !is_ours(*platform)) {
        return rejected("signed for platform " + std::string(*platform) + ", not for " +
                        platforms.front());
    }
    if (file && std::none_of(platforms.begin(), platforms.end(), [&](const std::string& key) {
            return *file == package_file_name(release.version, key);
        })) {
        return rejected("signed file " + std::string(*file) + ", expected " +
                        package_file_name(release.version, platforms.front()));
    }
    return {};
}

}  // namespace

Updater::Updater(UpdaterOptions options, minisign::PublicKey key, Version current,
                 std::filesystem::path program)
    : options_(std::move(options)),
      key_(key),
      current_(std::move(current)),
      program_(std::move(program)) {}

Result<Updater, Error> Updater::create(UpdaterOptions options) {
    if (options.endpoint.empty()) {
        return not_set_up("no update address");
    }
    if (!https::is_https_url(options.endpoint)) {
        return not_set_up("update address not https: " + options.endpoint);
    }
    const minisign::PublicKey key = TARVEL_TRY(minisign::read_public_key(options.pubkey));
    auto current = Version::parse(options.current_version);
    if (!current) {
        return not_set_up("current version not semver: " + options.current_version);
    }
    auto program = options.executable.lexically_normal().lexically_relative(
        options.install_dir.lexically_normal());
    if (program.empty() || *program.begin() == "..") {
        return not_set_up("program " + options.executable.string() + " not in the folder " +
                          options.install_dir.string());
    }
    return Updater(std::move(options), key, std::move(*current), std::move(program));
}

Result<std::optional<Release>, Error> Updater::check() const {
    std::string manifest;
    TARVEL_TRY(
        https_get(FetchRequest{options_.endpoint, "application/json", options_.current_version,
                               options_.ca_file, kMaxManifestBytes, kManifestTimeout, options_.stop,
                               ErrorKind::ManifestNotLoaded},
                  [&](std::string_view piece) {
                      manifest += piece;
                      return true;
                  }));
    Release release = TARVEL_TRY(read_manifest(manifest, platform_keys()));
    const auto offered = Version::parse(release.version);
    if (!offered) {
        return Unexpected{
            Error{ErrorKind::ManifestInvalid, "version not semver: " + release.version}};
    }
    if (*offered <= current_) {
        return std::optional<Release>();
    }
    return std::optional<Release>(std::move(release));
}

Result<void, Error> Updater::download_and_install(const Release& release) const {
    if (!https::is_https_url(release.url)) {
        return rejected("package address not https: " + release.url);
    }
    const minisign::Signature signature =
        TARVEL_TRY(minisign::read_signature_base64(release.signature));
    // The manifest names the key: a package signed by another one is refused without fetching
    // it. (A signature carrying our key's id is checked on the bytes all the same.)
    TARVEL_TRY(minisign::check_key(key_, signature));
    std::error_code error;
    const auto installed = std::filesystem::canonical(options_.install_dir, error);
    if (error) {
        return not_installed("installed program not found: " + options_.install_dir.string() +
                             ": " + error.message());
    }
    const WorkDir work = TARVEL_TRY(WorkDir::create(installed));
    const auto package_path = work.path() / "package.tar.gz";
    const UniqueFd package(
        open(package_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (package.get() < 0) {
        return not_loaded("package file not made: " + std::string(std::strerror(errno)));
    }
    int write_error = 0;
    auto downloaded =
        https_get(FetchRequest{release.url, "application/octet-stream", options_.current_version,
                               options_.ca_file, options_.max_package_bytes,
                               std::chrono::seconds{0}, options_.stop, ErrorKind::PackageNotLoaded},
                  [&](std::string_view piece) {
                      if (!write_all(package.get(), piece)) {
                          write_error = errno;
                          return false;
                      }
                      return true;
                  });
    if (write_error != 0) {
        return not_loaded("package not written: " + std::string(std::strerror(write_error)));
    }
    TARVEL_TRY(std::move(downloaded));
    // The very bytes on disk are verified, through the same descriptor they are unpacked from.
    TARVEL_TRY(minisign::verify_file(key_, signature, package.get()));
    const auto platforms =
        release.platform.empty() ? platform_keys() : std::vector<std::string>{release.platform};
    TARVEL_TRY(check_signed_for(signature.trusted_comment, release, platforms));
    const auto staging = work.path() / "new";
    if (mkdir(staging.c_str(), 0755) != 0) {
        return Unexpected{Error{ErrorKind::PackageNotUnpacked,
                                "no folder to unpack in: " + std::string(std::strerror(errno))}};
    }
    TARVEL_TRY(unpack_package(package.get(), staging));
    struct stat program {};
    if (lstat((staging / program_).c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
        (program.st_mode & S_IXUSR) == 0) {
        return not_installed("no program " + program_.string() + " in the package");
    }
    // The new files must be on disk before they take the old ones' place: a crash right after
    // the swap must not leave a half-written program.
    if (const UniqueFd dir(open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        dir.get() < 0 || syncfs(dir.get()) != 0) {
        return not_installed("new version not written to disk: " +
                             std::string(std::strerror(errno)));
    }
    return replace_directory(staging, installed, work.path() / "old");
}

void remove_leftover_work_dirs(const std::filesystem::path& install_dir) {
    std::error_code error;
    const auto installed = std::filesystem::canonical(install_dir, error);
    if (error) {
        return;
    }
    const std::string prefix = work_dir_prefix(installed);
    std::filesystem::directory_iterator entries(installed.parent_path(), error);
    if (error) {
        return;
    }
    for (const std::filesystem::directory_entry& entry : entries) {
        if (!is_work_dir_name(entry.path().filename().string(), prefix)) {
            continue;
        }
        // Only a directory of this user's, never a link: what is removed is exactly what an
        // update of this program made.
        UniqueFd dir(open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!dir.valid() || fstat(dir.get(), &info) != 0 || info.st_uid != geteuid()) {
            continue;
        }
        // Held by an update in progress, of this process or another one on the same
        // installation: it is that update's to remove.
        if (flock(dir.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

}  // namespace tarvel::updater
