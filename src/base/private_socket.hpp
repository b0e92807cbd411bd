// Sockets kept out of the processes this one starts. The web engine starts a new page process
// whenever one dies, and a child inherits every descriptor not marked close-on-exec: a listening
// socket it holds keeps the port bound and taking connections after the program closed it, and
// an accepted connection it holds never reaches its peer as closed.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

namespace app_lib::base {

// Opens `socket` (an Asio socket or acceptor) for `protocol`, close-on-exec from its creation, so
// no child started meanwhile by another thread gets it either.
template <class Socket, class Protocol>
void open_private(Socket& socket, const Protocol& protocol, boost::system::error_code& ec) {
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) {
    ec.assign(errno, boost::asio::error::get_system_category());
    return;
  }
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
}

// Marks a descriptor made by a call that cannot ask for it (an accepted connection).
inline void keep_from_children(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace app_lib::base
