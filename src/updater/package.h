// Unpacking a verified update package and putting it in the place of the installed directory.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/result.h"

namespace tarvel::updater {

// Unpacks the gzip-compressed tar archive read from fd (from its start) into `staging`, an empty
// directory. Takes only regular files, directories and relative symbolic links that resolve inside
// `staging`; refuses absolute paths, ".." components, hard links and special files; restores no
// owners and clears set-id, sticky and group/other write bits. Fails on the first entry it refuses,
// leaving whatever it wrote inside `staging`, as PackageNotUnpacked.
Result<void, Error> unpack_package(int fd, const std::filesystem::path& staging);

// Puts `fresh` in the place of `installed`; both must be on one file system. Afterwards the old
// content is at `fresh` or at `aside`, for the caller to remove. On failure `installed` is as it
// was; the failure is NoPermissionToReplace or PackageNotInstalled.
Result<void, Error> replace_directory(const std::filesystem::path& fresh,
                                      const std::filesystem::path& installed,
                                      const std::filesystem::path& aside);

}  // namespace tarvel::updater
