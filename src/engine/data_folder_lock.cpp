#include "engine/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tarvel {

Result<DataFolderLock, Error> lock_data_folder(const std::filesystem::path& dir) {
    // Close-on-exec: the web processes and helpers the program starts must not keep the lock
    // after it ends, and a restart into an update takes the lock afresh.
    UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return Unexpected{Error{ErrorKind::System, dir.string() + ": " + std::strerror(errno)}};
    }
    int result = 0;
    do {
        result = ::flock(folder.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            return Unexpected{Error{ErrorKind::RunningInAnotherSession, {}}};
        }
        return Unexpected{Error{ErrorKind::System, dir.string() + ": " + std::strerror(error)}};
    }
    return DataFolderLock(std::move(folder));
}

}  // namespace tarvel
