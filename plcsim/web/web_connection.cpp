#include "plcsim/web/web_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "plcsim/client/number_text.h"
#include "plcsim/client/router_client.h"
#include "plcsim/web/api_routes.h"
#include "plcsim/web/body_framing.h"
#include "plcsim/web/connection_deadline.h"
#include "plcsim/web/page_files.h"
#include "plcsim/web/request_guard.h"
#include "plcsim/web/router_link.h"
#include "plcsim/web/trace_relay.h"
#include "plcsim/web/web_api.h"

namespace plcsim {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using net::ip::tcp;

// A request arrives whole, its head and its body, within this from the
// moment the connection is ready for it (idle time between requests
// included); else the connection is closed.
constexpr std::chrono::seconds REQUEST_DEADLINE{5};
// A head is at most this large, header lines and all (431 beyond): all a
// connection can make plcsim web hold before it has shown the token.
constexpr std::size_t HEAD_LIMIT = std::size_t{16} * 1024;
// No request of the API carries more (413 beyond); read only after the
// token.
constexpr std::size_t MAX_BODY = std::size_t{256} * 1024;
// An answer, or each write of a trace stream, is taken whole within this.
constexpr std::chrono::seconds WRITE_DEADLINE{5};
// A refused request's connection is closed after its answer; what the
// client still sends meanwhile (a body not read) is taken for this long
// and this much, so that the answer reaches it rather than a reset.
constexpr std::chrono::seconds LINGER{1};
constexpr std::size_t LINGER_BYTES = std::size_t{256} * 1024;
// An event stream writes at most this often, what came meanwhile in one
// go (a page redraws no faster), so that a busy router's trace costs the
// machine a write per stream now and then, not one per line; of what came,
// the newest lines only, some 2000 a second, far more than a person reads
// (the page shows 400 at a time) and few enough that making them costs the
// machine next to nothing: the rest are told as lost.
constexpr std::chrono::milliseconds STREAM_WRITE_INTERVAL{50};
constexpr std::size_t LINES_PER_WRITE = 100;
// A stream with nothing to say still writes a comment this often, well
// within a write's deadline: a reader that gives up on a stream silent for
// as long as the server would give up on it never sees one so.
constexpr auto STREAM_KEEP_ALIVE = std::chrono::milliseconds{WRITE_DEADLINE} / 2;

// The headers of every answer besides its type and length: only the
// page's own script and style, no frames, nothing from elsewhere, nothing
// kept.
constexpr std::string_view COMMON_HEADERS =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
    "connect-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "X-Frame-Options: DENY\r\n"
    "Cache-Control: no-store\r\n";

constexpr auto as_result = net::as_tuple(net::use_awaitable);

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

// An answer's head: its status line, the common headers, its type, and
// its length, or chunks when it has none.
std::string answer_head(int status, std::string_view contentType, std::optional<std::size_t> length,
                        bool keepAlive) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
    head += view(http::obsolete_reason(static_cast<http::status>(status)));
    head += "\r\n";
    head += COMMON_HEADERS;
    head += "Content-Type: ";
    head += contentType;
    head += "\r\n";
    if (!keepAlive) {
        head += "Connection: close\r\n";
    }
    head += length ? "Content-Length: " + std::to_string(*length) : "Transfer-Encoding: chunked";
    head += "\r\n\r\n";
    return head;
}

// Whether the head's ending was a malformed request rather than a
// connection that closed or ran out of time.
bool malformed(const boost::system::error_code &ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

std::string event_stream_text(const TraceRelay::Batch &batch) {
    std::string out;
    if (batch.lost != 0) {
        out += "data: {\"event\":\"lost\",\"lines\":" + std::to_string(batch.lost) + "}\n\n";
    }
    for (const TraceRelay::Line &line : batch.lines) {
        out += "id: " + std::to_string(line.number) + "\ndata: " + line.text + "\n\n";
    }
    return out;
}

// What a request asks, kept from its head once the head's parser is gone.
struct Asked {
    http::verb method;
    std::string path;
    std::string query;  // after the ?
    bool keepAlive;
    std::optional<std::uint64_t> lastEventId;
};

class Connection {
public:
    Connection(tcp::socket socket, WebParts &web)
        : socket_(std::move(socket)), deadline_(socket_), web_(web) {
        member_.socket = &socket_;
        web_.roster.join(member_);
        // An answer leaves at once, whole: never held back for more to come.
        boost::system::error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        // What this thread writes itself never waits (write_all).
        socket_.non_blocking(true, ignored);
    }
    ~Connection() { web_.roster.leave(member_); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    net::awaitable<void> run();

private:
    net::awaitable<void> serve_all();
    net::awaitable<bool> serve_one();
    // Sends the answer, its body moved out.
    net::awaitable<bool> send(ApiAnswer &answer, std::string_view contentType, bool keepAlive);
    net::awaitable<bool> write_all(std::array<net::const_buffer, 2> buffers);
    net::awaitable<void> refuse(int status, const std::string &why);
    net::awaitable<void> refuse(ApiAnswer &refusal);
    net::awaitable<void> linger_close();
    net::awaitable<void> trace(const Asked &asked);
    net::awaitable<void> follow_trace(std::uint64_t next);
    net::awaitable<void> reader_left();

    tcp::socket socket_;
    ConnectionDeadline deadline_;
    // Bytes read ahead of the parser: a head's worth and a little more.
    beast::flat_buffer buffer_{2 * HEAD_LIMIT};
    WebParts &web_;
    ConnectionRoster::Member member_;
};

net::awaitable<void> Connection::run() {
    using namespace net::experimental::awaitable_operators;
    co_await (serve_all() || deadline_.keep());
}

net::awaitable<void> Connection::serve_all() {
    for (bool goOn = true; goOn;) {
        goOn = co_await serve_one();
    }
}

// One request, head to answer; whether the connection goes on to the next.
// Its head is judged whole (its framing, the guard's rules, its path and
// method, its body's size) before a byte of its body is read: what is
// refused is refused from the head, at once, as a client that waits for
// `100 Continue` needs.
net::awaitable<bool> Connection::serve_one() {
    web_.roster.unproven(member_);
    http::request_parser<http::empty_body> head;
    head.header_limit(HEAD_LIMIT);
    // The body's size is judged below, once the head has passed, so that a
    // length over the bound is a 413 rather than a malformed head.
    head.body_limit(boost::none);
    deadline_.set(REQUEST_DEADLINE);
    const auto [headError, headBytes] =
        co_await http::async_read_header(socket_, buffer_, head, as_result);
    if (headError == http::error::header_limit) {
        const std::string why =
            "the request's head is larger than " + std::to_string(HEAD_LIMIT) + " bytes";
        co_await refuse(431, why);
        co_return false;
    }
    if (headError) {
        if (malformed(headError)) {
            const std::string why = "the request is malformed";
            co_await refuse(400, why);
        }
        co_return false;
    }

    const auto &request = head.get();
    BodyFraming framing;
    const auto [firstCoding, pastCodings] = request.equal_range(http::field::transfer_encoding);
    for (auto coding = firstCoding; coding != pastCodings; ++coding) {
        framing.transferEncodings.push_back(view(coding->value()));
    }
    framing.contentLengths = request.count(http::field::content_length);
    if (const auto untrusted = untrusted_framing(framing)) {
        co_await refuse(400, *untrusted);
        co_return false;
    }
    const std::string_view target = view(request.target());
    const std::size_t question = std::min(target.find('?'), target.size());
    Asked asked{request.method(), std::string(target.substr(0, question)),
                std::string(target.substr(std::min(question + 1, target.size()))),
                request.keep_alive(), std::nullopt};
    if (const auto lastEventId = request.find("Last-Event-ID"); lastEventId != request.end()) {
        asked.lastEventId = number_text<std::uint64_t>(std::string(view(lastEventId->value())));
    }
    RequestFacts facts;
    facts.method = view(request.method_string());
    facts.path = asked.path;
    facts.hostHeaders = request.count(http::field::host);
    facts.host = view(request[http::field::host]);
    facts.origin = view(request[http::field::origin]);
    facts.fetchSite = view(request["Sec-Fetch-Site"]);
    facts.authorization = view(request[http::field::authorization]);
    facts.contentType = view(request[http::field::content_type]);
    const GuardVerdict verdict = web_.guard.check(facts);
    if (verdict.status != 0) {
        co_await refuse(verdict.status, verdict.error);
        co_return false;
    }
    const bool api = api_path(asked.path);
    if (api) {
        web_.roster.proven(member_);
    }

    // What is asked, from the path and the method alone.
    const PageFile *file = nullptr;
    std::string body;  // read below, once the call is let through
    Routed routed;
    if (!api) {
        file = page_file(asked.path == "/" ? "/index.html" : asked.path);
        if (file == nullptr) {
            const std::string why = "no such page or API";
            co_await refuse(404, why);
            co_return false;
        }
        if (asked.method != http::verb::get) {
            const std::string why = "the page's files are only read (GET)";
            co_await refuse(405, why);
            co_return false;
        }
    } else {
        routed = route_of(asked.method, asked.path, asked.query);
        // Refused with a body on its way, which is not read: the connection
        // ends with it. Without one, it goes on as after any answer.
        if (routed.route == nullptr && !head.is_done()) {
            co_await refuse(routed.refusal);
            co_return false;
        }
    }
    const bool traced = routed.route != nullptr && routed.route->answer == nullptr;

    if (!head.is_done()) {
        // The page's files are public, so what asks for them has shown
        // nothing: it may make this server hold no body at all.
        const std::size_t bound = api ? MAX_BODY : 0;
        const std::string tooLarge =
            api ? "the request's body is larger than " + std::to_string(MAX_BODY) + " bytes"
                : "the page's files are asked for without a body";
        if (const auto length = head.content_length(); length && *length > bound) {
            co_await refuse(413, tooLarge);
            co_return false;
        }
        if (request.version() >= 11 && expects_continue(view(request[http::field::expect]))) {
            constexpr std::string_view GO_ON = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!co_await write_all({net::buffer(GO_ON), net::const_buffer()})) {
                co_return false;
            }
        }
        http::request_parser<http::string_body> whole{std::move(head)};
        whole.body_limit(bound);
        const auto [bodyError, bodyBytes] =
            co_await http::async_read(socket_, buffer_, whole, as_result);
        if (bodyError == http::error::body_limit) {
            co_await refuse(413, tooLarge);
            co_return false;
        }
        if (bodyError) {
            if (malformed(bodyError)) {
                const std::string why = "the request is malformed";
                co_await refuse(400, why);
            }
            co_return false;
        }
        body = std::move(whole.get().body());
    }
    deadline_.clear();  // the request is in; its answer's making is bounded where it waits

    if (traced) {
        co_await trace(asked);
        co_return false;
    }
    if (!api) {
        ApiAnswer page{200, std::string(file->bytes)};
        const std::string_view contentType = file->contentType;
        const bool goOn = co_await send(page, contentType, asked.keepAlive);
        co_return goOn;
    }
    ApiAnswer answered = std::move(routed.refusal);
    if (routed.route != nullptr) {
        routed.call.body = std::move(body);
        // The call's time runs from when it is in: each waits for the
        // router until its own, whatever waits beside it.
        routed.call.by = call_deadline();
        answered = co_await routed.route->answer(web_.api, routed.call);
    }
    const std::string_view contentType = "application/json";
    const bool goOn = co_await send(answered, contentType, asked.keepAlive);
    co_return goOn;
}

net::awaitable<bool> Connection::send(ApiAnswer &answer, std::string_view contentType,
                                      bool keepAlive) {
    const std::string head = answer_head(answer.status, contentType, answer.body.size(), keepAlive);
    deadline_.set(WRITE_DEADLINE);
    const bool whole = co_await write_all({net::buffer(head), net::buffer(answer.body)});
    const bool goOn = whole && keepAlive;
    co_return goOn;
}

// Written here and now as far as the socket takes it, as all but the
// largest answers are whole: an asynchronous write that finishes at once
// still costs a turn of the event loop before the connection goes on.
net::awaitable<bool> Connection::write_all(std::array<net::const_buffer, 2> buffers) {
    boost::system::error_code error;
    const std::size_t written = net::write(socket_, buffers, error);
    if (error == net::error::would_block) {
        beast::buffers_suffix<std::array<net::const_buffer, 2>> rest(buffers);
        rest.consume(written);
        const auto [late, bytes] = co_await net::async_write(socket_, rest, as_result);
        error = late;
    }
    co_return !error;
}

// The answer to a request that is not served, and the connection's end.
net::awaitable<void> Connection::refuse(int status, const std::string &why) {
    ApiAnswer refusal = api_error(status, why);
    co_await refuse(refusal);
}

net::awaitable<void> Connection::refuse(ApiAnswer &refusal) {
    web_.roster.unproven(member_);
    const std::string_view contentType = "application/json";
    co_await send(refusal, contentType, false);
    co_await linger_close();
}

net::awaitable<void> Connection::linger_close() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    deadline_.set(LINGER);
    std::array<char, 4096> sink{};
    std::size_t drained = 0;
    while (drained < LINGER_BYTES) {
        const auto [error, n] = co_await socket_.async_read_some(net::buffer(sink), as_result);
        if (error) {
            break;
        }
        drained += n;
    }
}

// text/event-stream: each event one trace object, its number as the
// event's id so that a page that reconnects goes on where it was; lines
// this reader missed come as {"event":"lost","lines":N}.
net::awaitable<void> Connection::trace(const Asked &asked) {
    if (!web_.roster.take_stream()) {
        const std::string why =
            "too many trace streams open: at most " + std::to_string(MAX_TRACE_STREAMS);
        co_await refuse(503, why);
        co_return;
    }
    struct StreamPlace {
        ConnectionRoster &roster;
        ~StreamPlace() { roster.end_stream(); }
    } place{web_.roster};

    const std::string head = answer_head(200, "text/event-stream", std::nullopt, false);
    deadline_.set(WRITE_DEADLINE);
    const bool sent = co_await write_all({net::buffer(head), net::const_buffer()});
    if (!sent) {
        co_return;
    }
    deadline_.clear();  // waiting for lines is no write: each write sets its own
    using namespace net::experimental::awaitable_operators;
    auto follow = follow_trace(web_.relay.start_for(asked.lastEventId));
    auto left = reader_left();
    co_await (std::move(follow) || std::move(left));
}

// Writes what comes as it comes, at most once each STREAM_WRITE_INTERVAL;
// with nothing to write, it sleeps until the relay says lines came, or
// until it is time to say it is still there.
net::awaitable<void> Connection::follow_trace(std::uint64_t next) {
    const auto executor = co_await net::this_coro::executor;
    net::steady_timer quiet(executor);
    net::steady_timer pace(executor);
    TraceNews::Reader reader{&quiet, false};
    struct Joined {
        TraceNews &news;
        TraceNews::Reader &reader;
        ~Joined() { news.leave(reader); }
    } joined{web_.news, reader};
    web_.news.join(reader);
    auto lastWrite = std::chrono::steady_clock::now();
    // The first write hands over whatever the stream starts with (a new
    // page's history, or what a page that reconnects has not seen yet)
    // whole: none of it was missed. From then on only the newest lines of
    // each write.
    std::size_t most = TRACE_RING_LINES;
    for (;;) {
        reader.news = false;
        const TraceRelay::Batch batch = web_.relay.read(next, std::exchange(most, LINES_PER_WRITE));
        next = batch.next;
        std::string out = event_stream_text(batch);
        if (out.empty()) {
            quiet.expires_at(lastWrite + STREAM_KEEP_ALIVE);
            const auto [waited] = co_await quiet.async_wait(as_result);
            if ((co_await net::this_coro::cancellation_state).cancelled() !=
                net::cancellation_type::none) {
                co_return;  // the reader has gone
            }
            if (waited) {
                continue;  // news: lines came
            }
            out = ": still here\n\n";
        }
        deadline_.set(WRITE_DEADLINE);
        const auto chunk = http::make_chunk(net::buffer(out));
        const auto [error, bytes] = co_await net::async_write(socket_, chunk, as_result);
        if (error) {
            co_return;
        }
        deadline_.clear();
        lastWrite = std::chrono::steady_clock::now();
        pace.expires_after(STREAM_WRITE_INTERVAL);
        const auto [paced] = co_await pace.async_wait(as_result);
        if (paced) {
            co_return;
        }
    }
}

// A stream's reader sends nothing more: the connection turning readable
// is its close (or a reset), found at once, so its place is free at once.
net::awaitable<void> Connection::reader_left() {
    co_await socket_.async_wait(tcp::socket::wait_read, as_result);
}

}  // namespace

net::awaitable<void> serve_connection(tcp::socket socket, WebParts &web) {
    Connection connection(std::move(socket), web);
    co_await connection.run();
}

}  // namespace plcsim
