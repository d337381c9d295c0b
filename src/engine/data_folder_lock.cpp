#include "engine/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tarvel {

struct DataFolderLocking {
    static DataFolderLock make(int fd) { return DataFolderLock(fd); }
};

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Result<DataFolderLock, DataFolderLockFailure> lock_data_folder(const std::filesystem::path& dir) {
    // Close-on-exec: the web processes and helpers the program starts must not keep the lock
    // after it ends, and a restart into an update takes the lock afresh.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return Unexpected{DataFolderLockFailure{false, dir.string() + ": " + std::strerror(errno)}};
    }
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            return Unexpected{DataFolderLockFailure{true, {}}};
        }
        return Unexpected{DataFolderLockFailure{false, dir.string() + ": " + std::strerror(error)}};
    }
    return DataFolderLocking::make(fd);
}

}  // namespace tarvel
