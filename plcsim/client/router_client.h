// A connection of plcsim's own commands to the running router, kept open
// for as many requests as a command makes (watch polls through one), and
// for the stream of lines a trace reader is sent. Only the user's own
// router is trusted, as the library trusts it: the socket's folder is
// checked before connecting, the peer's user after.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "wire/frame.h"
#include "wire/frame_reader.h"

namespace plcsim {

// What a client does with the line that says why something failed: the
// commands print it on standard error, a server keeps it for its caller
// to hand on to whoever asked.
enum class Complaints { TO_STDERR, FOR_THE_CALLER };

// Why a request failed, beside the line that says it, for a caller that
// decides by it (plcsim web picks its HTTP status by it).
enum class FailureReason {
    NONE,
    NO_ROUTER,       // no router to be reached and trusted at the path
    ROUTER_SILENT,   // the router took no request, or gave no answer
    UNKNOWN_SYMBOL,  // the router knows no symbol of that name
    READ_ONLY,       // the symbol is a constant, which no client may write
    REFUSED,         // the router refused the request with another status
    BAD_ANSWER,      // the router's answer did not fit the request
    NOT_A_VALUE,     // the text is no value of the symbol: nothing was sent
};

// How long a client waits for the router to take a request or answer it.
inline constexpr int ANSWER_TIMEOUT_MS = 5000;

// Why the router refused a request with a status other than success, in
// the commands' words; name is the symbol the request named, if any, and
// hint what more the table says of a name unknown to it (the symbol
// likely meant, the bounds an index lies outside of), if anything.
struct Refusal {
    FailureReason reason;
    std::string line;
};
Refusal refusal_of(std::int32_t status, const std::string &name, const std::string &hint = {});

// What every front end says of an answer shorter than its kind's layout,
// or one the router's close cut short (of the symbol named, if any).
std::string answer_cut_short(const std::string &name = {});

// Why the answer awaited never came, by what the connection's reader held
// when the wait ended: bytes that are no frame, a frame cut short by the
// router's close (closed), the router gone, or nothing by the time-out.
Refusal unanswered(const wire::FrameReader &reader, bool closed, const std::string &socketPath);

class RouterClient {
public:
    explicit RouterClient(std::string path, Complaints complaints = Complaints::TO_STDERR)
        : path_(std::move(path)), complaints_(complaints) {}
    ~RouterClient();
    RouterClient(const RouterClient &) = delete;
    RouterClient &operator=(const RouterClient &) = delete;

    // Each says why (see complaint() and reason()) when it fails.
    bool connect();
    // The payload of the request's answer.
    std::optional<std::vector<std::uint8_t>> request(wire::Kind kind,
                                                     std::span<const std::uint8_t> body);
    // The payload of the next frame the router sends of its own accord;
    // waits as long as it takes. Nullopt once the router is gone.
    std::optional<std::vector<std::uint8_t>> next_frame(wire::Kind kind);
    // The same without a copy: valid until the next call of this client.
    std::optional<std::span<const std::uint8_t>> next_frame_view(wire::Kind kind);

    // Whether a frame has come that next_frame() would return at once, or
    // bytes of one wait to be read.
    bool more_waiting();
    // Frames of kind that the router sends of its own accord while a
    // request waits for its answer are kept for next_frame(), not passed
    // over as a trace line is.
    void keep_frames_of(wire::Kind kind) { keptKind_ = kind; }
    // Whether a frame kept, or bytes of one read from the socket, wait in
    // this client: what only the socket may hold besides is then none.
    bool holds_unread() const { return !kept_.empty() || in_.holds_bytes(); }
    // The connection's descriptor, for a caller that waits for the router's
    // frames beside other things; -1 before connect().
    int descriptor() const { return fd_; }

    // Ends a wait in next_frame() from another thread.
    void hang_up() const;

    // Why the last request failed, in the commands' words; printed as
    // "plcsim: <line>" as well unless they are for the caller alone.
    void complain(FailureReason reason, const std::string &line);
    // The router answered the request with a status other than success
    // (see refusal_of).
    void complain_of_refusal(std::int32_t status, const std::string &name,
                             const std::string &hint = {});
    // Complaints kept or printed from now on; what they were before.
    Complaints keep_complaints(Complaints complaints) {
        return std::exchange(complaints_, complaints);
    }
    const std::string &complaint() const { return complaint_; }
    FailureReason reason() const { return reason_; }

private:
    std::optional<std::span<const std::uint8_t>> receive_frame(wire::Kind kind,
                                                               std::uint32_t sequence,
                                                               int timeoutMs);
    bool fill(int timeoutMs);

    std::string path_;
    bool gone_ = false;  // the router closed the connection (or reset it)
    Complaints complaints_;
    std::string complaint_;
    FailureReason reason_ = FailureReason::NONE;
    int fd_ = -1;
    std::uint32_t sequence_ = 0;
    wire::FrameReader in_;
    bool send_whole(const std::vector<std::uint8_t> &frames);
    std::optional<wire::Kind> keptKind_;
    std::deque<std::vector<std::uint8_t>> kept_;  // frames of it, come during requests
    std::vector<std::uint8_t> given_;             // the kept frame next_frame_view() gave
};

// What every front end says once the router at the path has closed its
// connection, whichever request found it gone.
std::string router_gone(const std::string &socketPath);

// The line that every failing command ends with: "plcsim: <line>", every
// byte of it that is no printable character escaped.
void fail_line(const std::string &line);

}  // namespace plcsim
