#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <system_error>

namespace pc::net {

// The one-second send and receive time-outs both clients put on a connected
// socket. They bound blocking calls only; the clients' I/O is asynchronous,
// so they never end a silent connection (there is no heartbeat).
inline std::error_code setSocketTimeouts(int fd) {
    timeval tv{};
    tv.tv_sec = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return {errno, std::system_category()};
    return {};
}

}  // namespace pc::net
