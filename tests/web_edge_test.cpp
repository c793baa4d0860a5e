// HTTP's rules at plcsim web's edge, as a client on a raw socket meets
// them: a request is judged from its head alone, and refused from it at
// once, before a byte of its body is read (a length over the bound, a
// path or method there is none of, a missing token), as a client that
// waits for `100 Continue` needs; a body whose framing is in doubt is
// refused rather than read one way while a proxy may read it another; and
// before the token, 256 connections that send the largest head there may
// be and a body make the process hold no more than docs/web.md says.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/case_names.h"
#include "tests/router_process.h"
#include "tests/web_process.h"

namespace testing_support {
namespace {

// The largest body the API takes (docs/web.md).
constexpr std::size_t MAX_BODY = std::size_t{256} * 1024;
// What 256 connections that have not shown the token make plcsim web
// hold, at most, beside what it held before them (docs/web.md).
constexpr long BEFORE_THE_TOKEN_KIB = 14L * 1024;

long status_kib(pid_t pid, const std::string &field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

bool send_all(int fd, const std::string &bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// What plcsim web sent on fd until it closed the connection; closed
// says it did (rather than the socket's time-out ending the wait).
std::string reply_until_closed(int fd, bool &closed) {
    std::string got;
    char chunk[4096];
    for (;;) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            closed = n == 0 || errno == ECONNRESET;
            return got;
        }
        got.append(chunk, static_cast<std::size_t>(n));
    }
}

// Reads fd up to the end of the next answer's head.
std::string head_of_reply(int fd) {
    std::string got;
    char byte = 0;
    while (!got.ends_with("\r\n\r\n") && recv(fd, &byte, 1, 0) == 1) {
        got += byte;
    }
    return got;
}

// How many answers a reply holds: each begins with a status line, which
// no body of plcsim web's holds.
std::size_t answers_in(const std::string &reply) {
    std::size_t count = 0;
    for (std::size_t at = reply.find("HTTP/1.1 "); at != std::string::npos;
         at = reply.find("HTTP/1.1 ", at + 1)) {
        ++count;
    }
    return count;
}

std::string status_line(const std::string &reply) { return reply.substr(0, reply.find("\r\n")); }

class WebEdge : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(router_.ready());
        ASSERT_TRUE(web_.ready()) << web_.process().err();
    }
    // text with HOST and TOKEN made plcsim web's.
    std::string filled(std::string text) const {
        for (const auto &[mark, value] :
             {std::pair<std::string, std::string>{"HOST", web_.host()}, {"TOKEN", web_.token()}}) {
            for (std::size_t at = text.find(mark); at != std::string::npos;
                 at = text.find(mark, at + value.size())) {
                text.replace(at, mark.size(), value);
            }
        }
        return text;
    }

    RouterProcess router_;
    WebProcess web_{router_.socket()};
};

// A fault's order the router takes, as the API's body.
const std::string FAULT = R"({"group": 1, "status": 1808, "count": 1})";

struct HeadCase {
    const char *name;
    std::string head;  // HOST and TOKEN made plcsim web's; no body follows
    const char *statusLine;
};

class WebRefusedFromItsHead : public WebEdge, public ::testing::WithParamInterface<HeadCase> {};

// Only the head is sent: plcsim web that waited for the body would send
// nothing until its deadline closed the connection.
TEST_P(WebRefusedFromItsHead, AtOnceWithoutItsBodyAndTheConnectionClosed) {
    const int fd = connect_loopback(web_.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, filled(GetParam().head)));
    bool closed = false;
    const std::string reply = reply_until_closed(fd, closed);
    close(fd);
    EXPECT_EQ(status_line(reply), GetParam().statusLine) << reply;
    EXPECT_EQ(answers_in(reply), 1U) << "no 100 Continue before a refusal: " << reply;
    EXPECT_TRUE(closed) << "the connection is closed after a refusal";
}

std::string api_head(const std::string &method, const std::string &path, const std::string &more) {
    return method + " " + path + " HTTP/1.1\r\nHost: HOST\r\n" + more + "\r\n";
}
const std::string TOKEN = "Authorization: Bearer TOKEN\r\n";
const std::string JSON = "Content-Type: application/json\r\n";
const std::string CONTINUE = "Expect: 100-continue\r\n";
std::string length(std::size_t size) { return "Content-Length: " + std::to_string(size) + "\r\n"; }

INSTANTIATE_TEST_SUITE_P(
    Cases, WebRefusedFromItsHead,
    ::testing::Values(
        HeadCase{"ALengthOneByteOverTheBound",
                 api_head("POST", "/api/fail", TOKEN + JSON + length(MAX_BODY + 1)),
                 "HTTP/1.1 413 Payload Too Large"},
        HeadCase{"ALengthOfAMebibyte",
                 api_head("POST", "/api/fail", TOKEN + JSON + length(std::size_t{1} << 20U)),
                 "HTTP/1.1 413 Payload Too Large"},
        HeadCase{"ALengthFarOverTheBound",
                 api_head("POST", "/api/fail", TOKEN + JSON + "Content-Length: 999999999999\r\n"),
                 "HTTP/1.1 413 Payload Too Large"},
        HeadCase{"ABodyForThePage", api_head("GET", "/", length(10)),
                 "HTTP/1.1 413 Payload Too Large"},
        HeadCase{"APostToThePage", api_head("POST", "/", length(MAX_BODY)),
                 "HTTP/1.1 405 Method Not Allowed"},
        HeadCase{"APathTheApiHasNot", api_head("POST", "/api/nothing", TOKEN + JSON + length(40)),
                 "HTTP/1.1 404 Not Found"},
        HeadCase{"ToContinueOverTheBound",
                 api_head("POST", "/api/fail", TOKEN + JSON + CONTINUE + length(MAX_BODY + 1)),
                 "HTTP/1.1 413 Payload Too Large"},
        HeadCase{"ToContinueWithoutTheToken",
                 api_head("POST", "/api/fail", JSON + CONTINUE + length(40)),
                 "HTTP/1.1 401 Unauthorized"},
        HeadCase{
            "ToContinueFromAForeignOrigin",
            api_head("POST", "/api/fail",
                     TOKEN + JSON + CONTINUE + length(40) + "Origin: http://attacker.example\r\n"),
            "HTTP/1.1 403 Forbidden"},
        HeadCase{"ToContinueOnAPathTheApiHasNot",
                 api_head("POST", "/api/nothing", TOKEN + JSON + CONTINUE + length(40)),
                 "HTTP/1.1 404 Not Found"},
        HeadCase{"ToContinueWithAMethodTheApiHasNot",
                 api_head("PUT", "/api/status", TOKEN + JSON + CONTINUE + length(40)),
                 "HTTP/1.1 405 Method Not Allowed"},
        HeadCase{"ToContinueOnThePage", api_head("POST", "/", CONTINUE + length(40)),
                 "HTTP/1.1 405 Method Not Allowed"},
        HeadCase{"ToContinueNotAsJson",
                 api_head("POST", "/api/fail",
                          TOKEN + "Content-Type: text/plain\r\n" + CONTINUE + length(40)),
                 "HTTP/1.1 415 Unsupported Media Type"}),
    CaseName{});

// A client that waits for leave to send its body (as curl does for a
// larger one) gets it at once, and its answer once the body is in.
TEST_F(WebEdge, ARequestThatMayGoOnIsToldToContinueAtOnce) {
    const int fd = connect_loopback(web_.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(
        fd, filled(api_head("POST", "/api/fail", TOKEN + JSON + CONTINUE + length(FAULT.size())))));
    EXPECT_EQ(head_of_reply(fd), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(send_all(fd, FAULT));
    EXPECT_EQ(status_line(head_of_reply(fd)), "HTTP/1.1 200 OK");
    close(fd);
}

struct FramingCase {
    const char *name;
    std::string framing;  // the head's lines that frame the body
    std::string body;     // what follows the head
    const char *statusLine;
};

class WebBodyFraming : public WebEdge, public ::testing::WithParamInterface<FramingCase> {};

// What follows a head whose framing is in doubt is no request either: one
// answer, the refusal, and the connection closed.
TEST_P(WebBodyFraming, IsOneWayOnlyOrTheRequestIsRefusedAndItsConnectionClosed) {
    const int fd = connect_loopback(web_.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, filled("POST /api/fail HTTP/1.1\r\nHost: HOST\r\n" + TOKEN + JSON +
                                    GetParam().framing + "\r\n" + GetParam().body)));
    bool closed = false;
    const std::string reply = reply_until_closed(fd, closed);
    close(fd);
    EXPECT_EQ(status_line(reply), GetParam().statusLine) << reply;
    EXPECT_EQ(answers_in(reply), 1U) << reply;
    EXPECT_TRUE(closed);
}

// A request of its own after the head, as a proxy that read the framing
// otherwise would have sent it on.
const std::string SMUGGLED =
    "GET /api/status HTTP/1.1\r\nHost: HOST\r\n" + TOKEN + "Connection: close\r\n\r\n";
std::string chunked(const std::string &data) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", data.size());
    return std::string(size) + "\r\n" + data + "\r\n0\r\n\r\n";
}
constexpr const char *MALFORMED = "HTTP/1.1 400 Bad Request";

INSTANTIATE_TEST_SUITE_P(
    Cases, WebBodyFraming,
    ::testing::Values(
        FramingCase{"AnotherCoding", "Transfer-Encoding: xchunked\r\n", SMUGGLED, MALFORMED},
        FramingCase{"ChunkedThenAnother", "Transfer-Encoding: chunked, identity\r\n", SMUGGLED,
                    MALFORMED},
        FramingCase{"IdentityAlone", "Transfer-Encoding: identity\r\n", SMUGGLED, MALFORMED},
        FramingCase{"AnotherThenChunked", "Transfer-Encoding: gzip, chunked\r\n",
                    chunked(FAULT) + SMUGGLED, MALFORMED},
        FramingCase{"AnotherThenChunkedInTwoHeaders",
                    "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
                    chunked(FAULT) + SMUGGLED, MALFORMED},
        FramingCase{"ChunkedTwice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
                    chunked(FAULT) + SMUGGLED, MALFORMED},
        FramingCase{"ChunkedAndALength", "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n",
                    chunked(SMUGGLED), MALFORMED},
        FramingCase{"AnotherCodingAndALength",
                    "Transfer-Encoding: xchunked\r\nContent-Length: 0\r\n", SMUGGLED, MALFORMED},
        FramingCase{"TwoLengthsThatDiffer", "Content-Length: 0\r\n" + length(FAULT.size()),
                    FAULT + SMUGGLED, MALFORMED},
        FramingCase{"ALengthListThatDiffers",
                    "Content-Length: 0, " + std::to_string(FAULT.size()) + "\r\n", FAULT + SMUGGLED,
                    MALFORMED},
        // Beside them, what is framed one way only is taken.
        FramingCase{"Chunked", "Transfer-Encoding: chunked\r\nConnection: close\r\n",
                    chunked(FAULT), "HTTP/1.1 200 OK"},
        FramingCase{"ChunkedInCapitals", "Transfer-Encoding: CHUNKED\r\nConnection: close\r\n",
                    chunked(FAULT), "HTTP/1.1 200 OK"},
        FramingCase{"TwoLengthsThatAgree",
                    length(FAULT.size()) + length(FAULT.size()) + "Connection: close\r\n", FAULT,
                    "HTTP/1.1 200 OK"}),
    CaseName{});

// 256 connections, as many as plcsim web holds, each as large as a
// connection that has not shown the token can make it: a head of nearly
// 16 KiB, a body of 256 KiB behind it that is never read.
TEST_F(WebEdge, BeforeTheTokenConnectionsHoldNoMoreThanTheirHeadsWorth) {
#ifdef UNDER_SANITIZER  // which keeps freed memory aside, and counts its own
    GTEST_SKIP() << "memory is not the program's own under a sanitizer";
#endif
    const pid_t web = web_.process().pid();
    // What serving needs at all, made once before.
    const auto page = web_.client(false)->Get("/");
    ASSERT_TRUE(page && page->status == 200);
    {
        // The peak from now on (Linux's "5" to clear_refs).
        std::ofstream peak("/proc/" + std::to_string(web) + "/clear_refs");
        peak << "5" << std::flush;
        ASSERT_TRUE(peak.good()) << "the peak cannot be set back here";
    }
    const long before = status_kib(web, "VmRSS");
    std::string head = "POST / HTTP/1.1\r\nHost: HOST\r\n" + length(MAX_BODY);
    while (head.size() < std::size_t{15} * 1024) {
        head += "X-Padding: " + std::string(100, 'p') + "\r\n";
    }
    const std::string request = filled(head + "\r\n") + std::string(MAX_BODY, 'b');
    std::vector<int> connections;
    for (int i = 0; i < 256; ++i) {
        connections.push_back(connect_loopback(web_.port()));
        ASSERT_GE(connections.back(), 0) << "connection " << i;
    }
    for (const int fd : connections) {
        send_all(fd, request);  // plcsim web may close it before all is sent
    }
    int refused = 0;
    for (const int fd : connections) {
        refused += status_line(head_of_reply(fd)) == "HTTP/1.1 405 Method Not Allowed" ? 1 : 0;
    }
    const long peak = status_kib(web, "VmHWM");
    for (const int fd : connections) {
        close(fd);
    }
    EXPECT_GT(refused, 0);
    EXPECT_LE(peak - before, BEFORE_THE_TOKEN_KIB * 11 / 10)
        << "KiB more at the peak than the " << before << " before; " << refused
        << " connections refused";
}

}  // namespace
}  // namespace testing_support
