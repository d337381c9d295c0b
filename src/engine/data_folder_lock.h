// One engine per data folder. Single-instance holds per desktop session only; the same user in two
// sessions (a local and a remote desktop) would otherwise run two engines on the same files, each
// rewriting the queues from its own memory. An advisory lock (flock) on the folder itself, held
// for the program's whole life, keeps the second one out.
#pragma once

#include <filesystem>
#include <utility>

#include "base/error.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace tarvel {

// Held while the object lives. The kernel lets go of it when the process ends in any way, so a
// lock left by a program that was killed never blocks the next start.
class DataFolderLock {
public:
    // Takes over a descriptor of the folder on which the lock is held.
    explicit DataFolderLock(UniqueFd folder) : folder_(std::move(folder)) {}

private:
    UniqueFd folder_;
};

// Locks the existing folder without waiting and without reading or changing anything in it. Fails
// as RunningInAnotherSession when another process holds the lock, otherwise as System.
Result<DataFolderLock, Error> lock_data_folder(const std::filesystem::path& dir);

}  // namespace tarvel
