#include "plcsim/web/workbench_server.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "plcsim/client/number_text.h"
#include "plcsim/web/access_token.h"
#include "plcsim/web/page_files.h"
#include "plcsim/web/request_guard.h"
#include "plcsim/web/trace_relay.h"
#include "plcsim/web/workbench_api.h"

namespace plcsim {

namespace {

// Each connection is served by one of these threads for as long as it
// lasts, an event stream included; the streams may take at most half of
// them, so twenty stalled ones leave the page and the API answering.
constexpr std::size_t SERVING_THREADS = 64;
constexpr int MAX_TRACE_STREAMS = 32;
// A reader that takes nothing for this long is let go, and its thread with it.
constexpr time_t WRITE_TIMEOUT_S = 5;
constexpr time_t READ_TIMEOUT_S = 5;
constexpr int SEND_BUFFER = 256 * 1024;
constexpr time_t KEEP_ALIVE_S = 2;
constexpr std::size_t KEEP_ALIVE_REQUESTS = 1000;
// No request of the API carries more.
constexpr std::size_t MAX_BODY = std::size_t{256} * 1024;
// An event stream writes at most this often, what came meanwhile in one
// go (a page redraws no faster), so that a busy router's trace costs the
// machine a write per stream now and then, not one per line; of what came,
// the newest lines only, some 2000 a second, far more than a person reads
// (the page shows 400 at a time) and few enough that making them costs the
// machine next to nothing: the rest are told as lost. It waits this long
// for a line before it looks whether the server is ending.
constexpr std::chrono::milliseconds STREAM_WRITE_INTERVAL{50};
constexpr std::size_t LINES_PER_WRITE = 100;
constexpr std::chrono::milliseconds STREAM_WAIT{250};
// A stream with nothing to say still writes this often, so a reader that
// has gone is found out.
constexpr std::chrono::seconds STREAM_KEEP_ALIVE{10};

// Only the page's own script and style, no frames, nothing from elsewhere.
constexpr const char *CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void answer(httplib::Response &res, const ApiAnswer &a) {
    res.status = a.status;
    res.set_content(a.body, "application/json");
}

RequestFacts facts_of(const httplib::Request &req) {
    RequestFacts f;
    f.method = req.method;
    f.host = req.get_header_value("Host");
    f.origin = req.get_header_value("Origin");
    f.authorization = req.get_header_value("Authorization");
    f.cookie = req.get_header_value("Cookie");
    f.queryToken = req.get_param_value("token");
    return f;
}

std::optional<std::uint64_t> last_event_id(const httplib::Request &req) {
    if (!req.has_header("Last-Event-ID")) {
        return std::nullopt;
    }
    return number_text<std::uint64_t>(req.get_header_value("Last-Event-ID"));
}

// Signals end the server from a thread of their own, which waits for
// them; every other thread has them blocked.
sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

class Workbench {
public:
    Workbench(const std::string &socketPath, std::string token, const ListenAddress &bound)
        : api_(socketPath), relay_(socketPath), guard_(std::move(token), bound) {}

    void install(httplib::Server &server);
    void start() { relay_.start(); }
    void stop() { relay_.stop(); }

private:
    void trace_stream(const httplib::Request &req, httplib::Response &res);

    WorkbenchApi api_;
    TraceRelay relay_;
    RequestGuard guard_;
    std::atomic<int> streams_{0};
};

void Workbench::install(httplib::Server &server) {
    server.new_task_queue = [] { return new httplib::ThreadPool(SERVING_THREADS); };
    server.set_read_timeout(READ_TIMEOUT_S);
    server.set_write_timeout(WRITE_TIMEOUT_S);
    server.set_keep_alive_timeout(KEEP_ALIVE_S);
    server.set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
    server.set_payload_max_length(MAX_BODY);
    server.set_default_headers({
        {"Content-Security-Policy", CONTENT_SECURITY_POLICY},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Cache-Control", "no-store"},
    });
    server.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        const GuardVerdict verdict = guard_.check(facts_of(req));
        if (verdict.status != 0) {
            answer(res, api_error(verdict.status, verdict.error));
            return httplib::Server::HandlerResponse::Handled;
        }
        if (verdict.tokenInQuery) {
            res.set_header("Set-Cookie", guard_.set_cookie());
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty()) {
            answer(res, api_error(res.status, res.status == 404   ? "no such page or API"
                                              : res.status == 413 ? "the request is too large"
                                                                  : "the request is malformed"));
        }
    });
    server.set_exception_handler(
        [](const httplib::Request &, httplib::Response &res, const std::exception_ptr &) {
            answer(res, api_error(500, "the workbench failed to answer"));
        });

    server.Get("/", [](const httplib::Request &req, httplib::Response &res) {
        if (req.has_param("token")) {
            // The cookie is set: the token leaves the address bar (and the
            // history) at once.
            res.set_redirect("/", 303);
            return;
        }
        const PageFile *page = page_file("/index.html");
        res.set_content(page->bytes.data(), page->bytes.size(), page->contentType);
    });
    server.Get("/(app\\.js|style\\.css)", [](const httplib::Request &req, httplib::Response &res) {
        const PageFile *file = page_file(req.path);
        res.set_content(file->bytes.data(), file->bytes.size(), file->contentType);
    });
    server.Get("/api/symbols", [this](const httplib::Request &, httplib::Response &res) {
        answer(res, api_.symbols());
    });
    server.Put("/api/symbols/(.+)", [this](const httplib::Request &req, httplib::Response &res) {
        answer(res, api_.set_symbol(req.matches[1], req.body));
    });
    server.Get("/api/status", [this](const httplib::Request &, httplib::Response &res) {
        answer(res, api_.status());
    });
    server.Post("/api/fail", [this](const httplib::Request &req, httplib::Response &res) {
        answer(res, api_.fail(req.body));
    });
    server.Post("/api/delay", [this](const httplib::Request &req, httplib::Response &res) {
        answer(res, api_.delay(req.body));
    });
    server.Get("/api/trace", [this](const httplib::Request &req, httplib::Response &res) {
        trace_stream(req, res);
    });
}

// text/event-stream: each event one trace object, its number as the
// event's id so that a page that reconnects goes on where it was; lines
// this reader missed come as {"event":"lost","lines":N}.
void Workbench::trace_stream(const httplib::Request &req, httplib::Response &res) {
    if (++streams_ > MAX_TRACE_STREAMS) {
        --streams_;
        answer(res, api_error(503, "too many trace streams open: at most " +
                                       std::to_string(MAX_TRACE_STREAMS)));
        return;
    }
    struct Cursor {
        std::uint64_t next;
        std::chrono::steady_clock::time_point lastWrite;
    };
    auto cursor = std::make_shared<Cursor>(
        Cursor{relay_.start_for(last_event_id(req)), std::chrono::steady_clock::now()});
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, cursor](std::size_t, httplib::DataSink &sink) {
            std::this_thread::sleep_until(cursor->lastWrite + STREAM_WRITE_INTERVAL);
            const TraceRelay::Batch batch = relay_.read(cursor->next, LINES_PER_WRITE, STREAM_WAIT);
            cursor->next = batch.next;
            std::string out;
            if (batch.lost != 0) {
                out +=
                    "data: {\"event\":\"lost\",\"lines\":" + std::to_string(batch.lost) + "}\n\n";
            }
            for (const TraceRelay::Line &line : batch.lines) {
                out += "id: " + std::to_string(line.number) + "\ndata: " + line.text + "\n\n";
            }
            const auto now = std::chrono::steady_clock::now();
            if (out.empty() && now - cursor->lastWrite >= STREAM_KEEP_ALIVE) {
                out = ": still here\n\n";
            }
            if (out.empty()) {
                return true;
            }
            cursor->lastWrite = now;
            return sink.write(out.data(), out.size());
        },
        [this](bool) { --streams_; });
}

}  // namespace

int serve_workbench(const std::string &socketPath, const ListenAddress &address) {
    const std::string token = fresh_token();
    if (token.empty()) {
        std::fprintf(stderr, "plcsim: no random source to make the workbench's token from\n");
        return 1;
    }
    // Before any thread starts, so that all of them inherit the mask.
    const sigset_t ending = ending_signals();
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    signal(SIGPIPE, SIG_IGN);

    httplib::Server server;
    // Set on the listening socket, so each connection inherits them. Not
    // SO_REUSEPORT, as the library would: that lets a second process of the
    // user's bind the same port and take part of its connections.
    server.set_socket_options([](int fd) {
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // A reader that stops reading holds at most this much in the
        // kernel, and a thread for at most this long.
        const int sendBuffer = SEND_BUFFER;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        const timeval sendTimeout{WRITE_TIMEOUT_S, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    });
    ListenAddress bound = address;
    if (address.port == 0) {
        const int port = server.bind_to_any_port(address.host);
        if (port <= 0) {
            std::fprintf(stderr, "plcsim: cannot listen on %s\n", address.url_host().c_str());
            return 1;
        }
        bound.port = static_cast<std::uint16_t>(port);
    } else if (!server.bind_to_port(address.host, address.port)) {
        std::fprintf(stderr, "plcsim: cannot listen on %s:%u (in use, or not an address here)\n",
                     address.url_host().c_str(), address.port);
        return 1;
    }
    Workbench workbench(socketPath, token, bound);
    workbench.install(server);
    workbench.start();

    std::thread([&server, ending] {
        int signal = 0;
        sigwait(&ending, &signal);
        server.stop();
    }).detach();

    std::printf("plcsim: workbench at http://%s:%u/?token=%s\n", bound.url_host().c_str(),
                bound.port, token.c_str());
    std::fflush(stdout);
    const bool listened = server.listen_after_bind();
    workbench.stop();
    return listened ? 0 : 1;
}

}  // namespace plcsim
