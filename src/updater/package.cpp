#include "updater/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/c_handle.h"
#include "updater/failures.h"

namespace tarvel::updater {
namespace {

using ArchiveReader = CHandle<archive, archive_read_free>;
using ArchiveWriter = CHandle<archive, archive_write_free>;

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// The entry's path relative to the staging directory, "" for the archive's root itself; nullopt
// for an absolute path or one that climbs with "..". The staging directory is put in front of
// every name, so an absolute name has to be refused here, before libarchive sees it.
std::optional<std::filesystem::path> relative_entry_path(std::string_view name) {
    if (name.empty() || name.front() == '/') {
        return std::nullopt;
    }
    std::filesystem::path relative;
    for (const auto part : components(name)) {
        if (part == "..") {
            return std::nullopt;
        }
        relative /= std::string(part);
    }
    return relative;
}

// A link may first climb with ".." no higher than the staging directory and then only descend.
// Allowing ".." after a named component would let a link through another link ("a" -> ".",
// "b" -> "a/../..") leave the directory while every target looks harmless on its own.
bool link_stays_inside(const std::filesystem::path& link, std::string_view target) {
    if (target.empty() || target.front() == '/') {
        return false;
    }
    const auto parts = components(target);
    const auto depth = static_cast<std::size_t>(std::distance(link.begin(), link.end())) - 1;
    std::size_t climbs = 0;
    bool descending = false;
    for (const auto part : parts) {
        if (part == "..") {
            if (descending || ++climbs > depth) {
                return false;
            }
        } else {
            descending = true;
        }
    }
    return true;
}

Unexpected<Error> not_unpacked(std::string detail) {
    return Unexpected{Error{ErrorKind::PackageNotUnpacked, std::move(detail)}};
}

Unexpected<Error> archive_failure(archive* a) {
    const char* text = archive_error_string(a);
    return not_unpacked(text != nullptr ? text : "libarchive failed");
}

Result<void, Error> copy_data(archive* in, archive* out) {
    while (true) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(in, &block, &size, &offset);
        if (read == ARCHIVE_EOF) {
            return {};
        }
        if (read != ARCHIVE_OK) {
            return archive_failure(in);
        }
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
            return archive_failure(out);
        }
    }
}

// libarchive's own checks stay on behind ours. Its refusal of absolute paths cannot be used: every
// name gets the (absolute) staging directory put in front, so relative_entry_path refuses them.
constexpr int kExtractFlags = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                              ARCHIVE_EXTRACT_NO_OVERWRITE | ARCHIVE_EXTRACT_PERM |
                              ARCHIVE_EXTRACT_TIME;

Result<void, Error> check_entry(archive_entry* entry, const std::filesystem::path& relative) {
    if (archive_entry_hardlink(entry) != nullptr) {
        return not_unpacked("hard link: " + relative.string());
    }
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
            return {};
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || !link_stays_inside(relative, target)) {
                return not_unpacked("link leads outside: " + relative.string());
            }
            return {};
        }
        default:
            return not_unpacked("file of a type not allowed: " + relative.string());
    }
}

}  // namespace

Result<void, Error> unpack_package(int fd, const std::filesystem::path& staging) {
    ArchiveReader in(archive_read_new());
    ArchiveWriter out(archive_write_disk_new());
    if (!in || !out) {
        return not_unpacked("libarchive does not start");
    }
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    archive_write_disk_set_options(out.get(), kExtractFlags);
    if (lseek(fd, 0, SEEK_SET) != 0) {
        return not_unpacked(std::string("package unreadable: ") + std::strerror(errno));
    }
    if (archive_read_open_fd(in.get(), fd, 1 << 16) != ARCHIVE_OK) {
        return archive_failure(in.get());
    }
    while (true) {
        archive_entry* entry = nullptr;
        const int header = archive_read_next_header(in.get(), &entry);
        if (header == ARCHIVE_EOF) {
            break;
        }
        if (header != ARCHIVE_OK) {
            return archive_failure(in.get());
        }
        const char* name = archive_entry_pathname(entry);
        const auto relative = relative_entry_path(name != nullptr ? name : "");
        if (!relative) {
            return not_unpacked("path leads outside the folder: " + std::string(name ? name : ""));
        }
        if (relative->empty()) {
            continue;
        }
        TARVEL_TRY(check_entry(entry, *relative));
        mode_t mode = archive_entry_perm(entry) & 0755;
        if (archive_entry_filetype(entry) == AE_IFDIR) {
            // The directory is written into now and removed one day by this program.
            mode |= 0700;
        }
        archive_entry_set_perm(entry, mode);
        archive_entry_set_pathname(entry, (staging / *relative).c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
            return archive_failure(out.get());
        }
        if (archive_entry_size(entry) > 0) {
            TARVEL_TRY(copy_data(in.get(), out.get()));
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
            return archive_failure(out.get());
        }
    }
    // Directory permissions and times are set at the end, once nothing more is written into them.
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        return archive_failure(out.get());
    }
    return {};
}

Result<void, Error> replace_directory(const std::filesystem::path& fresh,
                                      const std::filesystem::path& installed,
                                      const std::filesystem::path& aside) {
    const auto failure = [&](const char* what) {
        const int error = errno;
        if (is_permission_error(error)) {
            return Unexpected{Error{ErrorKind::NoPermissionToReplace,
                                    installed.string() + ": " + std::strerror(error)}};
        }
        return Unexpected{
            Error{ErrorKind::PackageNotInstalled,
                  std::string(what) + " " + installed.string() + ": " + std::strerror(error)}};
    };
    // One atomic step where the file system has it: there is never a moment without a program.
    if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return failure("could not exchange");
    }
    if (rename(installed.c_str(), aside.c_str()) != 0) {
        return failure("could not move aside");
    }
    if (rename(fresh.c_str(), installed.c_str()) != 0) {
        auto failed = failure("could not put the new version in");
        // Moving the old version back undoes the rename that has just worked, so it has every
        // reason to work too; there is nothing better to do if it does not.
        rename(aside.c_str(), installed.c_str());
        return failed;
    }
    return {};
}

}  // namespace tarvel::updater
