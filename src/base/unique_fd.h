// Owns one file descriptor; close() reports the error that a destructor would have to swallow.
// Also the one loop that writes a whole buffer to a descriptor.
#pragma once

#include <unistd.h>

#include <string_view>
#include <utility>

namespace tarvel {

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) {
                ::close(fd_);
            }
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// Writes all of `bytes`, going on after short writes and interrupted calls; false on an error
// (errno says which). For files and pipes: a socket wants send() with MSG_NOSIGNAL instead.
bool write_all(int fd, std::string_view bytes);

}  // namespace tarvel
