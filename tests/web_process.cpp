/*
 * Runs plcsim web as a child process and speaks HTTP/1.1 to it over plain sockets, so that tests
 * see statuses, headers and closed connections as they are on the wire. WebProcess takes the
 * address, port and token from the line the program prints, and client() hands port and token to
 * an HttpClient. A request is built as one text, sent over the client's kept connection and read
 * back by read_answer, head first and then the body. The descriptor is shared by a client's
 * successive requests without a lock, so threads need a client each.
 */
#include "tests/web_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <regex>

#include "wire/socket_trust.h"

namespace testing_support {

namespace {

// Set for both directions of a socket. It bounds each single wait in send or recv, not a whole
// exchange.
constexpr std::chrono::milliseconds IO_TIMEOUT{10000};

// The casts matter because tolower is undefined for negative values, which a plain char above 0x7F
// may be.
bool same_name(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool send_all(int fd, const std::string &data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL makes a write to a closed connection fail with an error; otherwise SIGPIPE
        // would end the whole test program. send may take only a part, hence the loop.
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads into buffer until it holds at least size bytes; false on a close,
// an error or the time-out.
bool read_until_size(int fd, std::string &buffer, std::size_t size) {
    char chunk[16384];
    while (buffer.size() < size) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// Bytes beyond the mark may already be in buffer on return. read_answer relies on that and carries
// them over as the start of the body.
bool read_until(int fd, std::string &buffer, const std::string &mark, std::size_t from = 0) {
    char chunk[16384];
    while (buffer.find(mark, from) == std::string::npos) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// An answer read whole from fd: its head, then a body of Content-Length
// bytes or chunked; false when it did not come whole.
bool read_answer(int fd, HttpAnswer &answer, bool &closes) {
    std::string buffer;
    if (!read_until(fd, buffer, "\r\n\r\n")) {
        return false;
    }
    const std::size_t headEnd = buffer.find("\r\n\r\n");
    const std::string head = buffer.substr(0, headEnd);
    std::string rest = buffer.substr(headEnd + 4);
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 " has 9 characters and the status 3, so 12 is the shortest line from which
    // substr(9, 3) gets a whole status.
    if (!statusLine.starts_with("HTTP/1.1 ") || statusLine.size() < 12) {
        return false;
    }
    answer.status = std::stoi(statusLine.substr(9, 3));
    // lineEnd stands on the CR LF before the line to read. For "HTTP/1.1 200 OK", CR LF, "A: b" it
    // is 15, the line starts at 17 and its length is 21 - 15 - 2 = 4. After the last line next is
    // npos, which ends the loop.
    while (lineEnd != std::string::npos && lineEnd < head.size()) {
        const std::size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line = head.substr(
            lineEnd + 2, (next == std::string::npos ? head.size() : next) - lineEnd - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            answer.headers.emplace_back(line.substr(0, colon), value);
        }
        lineEnd = next;
    }
    closes = same_name(answer.get_header_value("Connection"), "close");
    if (same_name(answer.get_header_value("Transfer-Encoding"), "chunked")) {
        if (!read_until(fd, rest, "0\r\n\r\n")) {
            return false;
        }
        answer.body = dechunked(rest);
        return true;
    }
    const std::string length = answer.get_header_value("Content-Length");
    // An answer that names no length counts as one with an empty body.
    const std::size_t size = length.empty() ? 0 : std::stoul(length);
    if (!read_until_size(fd, rest, size)) {
        return false;
    }
    answer.body = rest.substr(0, size);
    return true;
}

}  // namespace

bool HttpAnswer::has_header(const std::string &name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto &h) { return same_name(h.first, name); });
}

std::string HttpAnswer::get_header_value(const std::string &name) const {
    for (const auto &[key, value] : headers) {
        if (same_name(key, name)) {
            return value;
        }
    }
    return {};
}

int connect_loopback(std::uint16_t port, bool ipv6, int receiveBuffer) {
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // Set before connect, because the window offered in the handshake follows from the buffer's
    // size.
    if (receiveBuffer != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    const timeval timeout = wire::to_timeval(IO_TIMEOUT);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int connected = -1;
    if (ipv6) {
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_port = htons(port);
        addr.sin6_addr = in6addr_loopback;
        connected = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    } else {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    }
    if (connected != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string dechunked(const std::string &body) {
    std::string data;
    std::size_t at = 0;
    for (;;) {
        const std::size_t lineEnd = body.find("\r\n", at);
        if (lineEnd == std::string::npos) {
            break;
        }
        // The size is hexadecimal. In "4", CR LF, "Wiki", CR LF, "0", CR LF, CR LF the first chunk
        // ends at 1 + 2 + 4 + 2 = 9, where the next size is read, and the 0 ends the data. A chunk
        // not yet whole ends it too, so a stream still arriving can be decoded at any moment.
        const std::size_t size = std::stoul(body.substr(at, lineEnd - at), nullptr, 16);
        if (size == 0 || lineEnd + 2 + size + 2 > body.size()) {
            break;
        }
        data += body.substr(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
    return data;
}

HttpClient::HttpClient(std::uint16_t port, std::string token)
    : port_(port), token_(std::move(token)) {}

HttpClient::~HttpClient() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::optional<HttpAnswer> HttpClient::request(const std::string &method, const std::string &path,
                                              const HttpHeaders &headers, const std::string &body) {
    std::string text = method + " " + path + " HTTP/1.1\r\n";
    const bool hostGiven = std::any_of(headers.begin(), headers.end(),
                                       [](const auto &h) { return same_name(h.first, "Host"); });
    // A Host from the caller takes the place of the usual one, since plcsim web answers 400 to a
    // request with two.
    if (!hostGiven) {
        text += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    }
    if (!token_.empty()) {
        text += "Authorization: Bearer " + token_ + "\r\n";
    }
    for (const auto &[name, value] : headers) {
        text.append(name).append(": ").append(value).append("\r\n");
    }
    // A PUT or POST states its length even when the body is empty; a GET without a body states
    // none.
    if (!body.empty() || method == "PUT" || method == "POST") {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    text += "\r\n" + body;
    // A kept-alive connection the server has closed meanwhile fails the
    // first try; the second is on a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (fd_ < 0) {
            fd_ = connect_loopback(port_);
            if (fd_ < 0) {
                return std::nullopt;
            }
        }
        // Made anew for each try, so that headers from an answer that broke off do not stay in the
        // next one.
        HttpAnswer answer;
        bool closes = false;
        if (send_all(fd_, text) && read_answer(fd_, answer, closes)) {
            if (closes) {
                close(fd_);
                fd_ = -1;
            }
            return answer;
        }
        // After a failure the connection may still hold part of an answer, which the next request
        // would take for its own.
        close(fd_);
        fd_ = -1;
    }
    return std::nullopt;
}

WebProcess::WebProcess(const std::string &socket, const std::vector<std::string> &args)
    : web_(PLCSIM_PROGRAM, [&] {
          std::vector<std::string> all{"web", "--socket", socket};
          all.insert(all.end(), args.begin(), args.end());
          return all;
      }()) {
    if (!web_.wait_for("\n")) {
        return;
    }
    const std::string out = web_.out();
    std::smatch m;
    // The host may hold colons, as [::1] does: the match gives back only the last colon, the
    // digits and the slash. A line of any other form leaves port_ at 0, and ready() is then false.
    static const std::regex LINE(
        "^plcsim: page at (http://[^/]+:([0-9]+)/#token=([0-9a-f]{64}))\n$");
    if (std::regex_match(out, m, LINE)) {
        address_ = m[1];
        port_ = static_cast<std::uint16_t>(std::stoi(m[2]));
        token_ = m[3];
    }
}

// HttpClient connects over IPv4, so a program that listens on [::1] alone has to be reached with
// connect_loopback.
std::unique_ptr<HttpClient> WebProcess::client(bool withToken) const {
    return std::make_unique<HttpClient>(port_, withToken ? token_ : "");
}

}  // namespace testing_support
