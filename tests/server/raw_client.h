// A TCP client that sends exactly the bytes it is given, for requests no HTTP library would
// write: half-sent heads, slow bodies, lies about their length.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace hv::test {

class RawClient {
  public:
    // Connects to 127.0.0.1:port; a read waits at most `waitSeconds`.
    explicit RawClient(int port, int waitSeconds = 10) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{waitSeconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Everything until the server closes the connection (or the wait ends).
    std::string readAll() {
        std::string out;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // The status of the next answer; 0 when the server closed without one, -1 when nothing
    // came within the wait.
    int status() {
        std::string head;
        char c = 0;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd_, &c, 1, 0);
            if (n == 0) return 0;
            if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? -1 : 0;
            head += c;
        }
        const auto length = head.find("Content-Length: ");
        std::size_t body =
            length == std::string::npos ? 0 : std::strtoul(head.c_str() + length + 16, nullptr, 10);
        std::string rest(body, '\0');
        std::size_t got = 0;
        while (got < body) {
            const ssize_t n = ::recv(fd_, rest.data() + got, body - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        lastBody_ = rest.substr(0, got);
        return head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    }
    const std::string& lastBody() const { return lastBody_; }

  private:
    int fd_ = -1;
    bool connected_ = false;
    std::string lastBody_;
};

}  // namespace hv::test
