// The faults an answer meets beyond a failure and a delay: what a client's
// library must survive from a router that misbehaves.
#include "plcsim/core/router.h"

namespace plcsim {

namespace {

// Where a frame's sequence number stands in its header.
constexpr std::size_t SEQUENCE_AT = 4;

// A sequence no request of the client has had nor will have soon: its
// numbers count up from 1, and this lies half the range away.
void wrong_sequence(std::vector<std::uint8_t> &out, std::size_t start) {
    out[start + SEQUENCE_AT + 3] ^= 0x80U;
}

// The answer's data a byte short, or a byte long when it has none: the
// frame stays whole, so the stream goes on, but the answer fits no request.
void wrong_length(std::vector<std::uint8_t> &out, std::size_t start) {
    constexpr std::size_t STATUS = 4;
    if (out.size() - start > wire::HEADER_SIZE + STATUS) {
        out.pop_back();
    } else {
        out.push_back(0);
    }
    wire::finish_frame(out, start);
}

}  // namespace

bool Router::meet_fault(Session &session, std::size_t start, const PlcRuntime::MetFault &fault,
                        std::optional<TraceEvent> &event) {
    std::vector<std::uint8_t> &out = session.output;
    if (event) {
        event->fault = fault.kind;
        event->wrongSequence = fault.wrongSequence;
    }
    switch (fault.kind) {
    case wire::FaultKind::CUT:
        // Half its bytes, header and all: the client reads an answer that
        // never ends before the connection does.
        out.resize(start + (out.size() - start) / 2);
        session.cut = true;
        return false;
    case wire::FaultKind::DROP:
        out.resize(start);
        if (event) {
            event->dropped = true;
        }
        return true;
    case wire::FaultKind::GARBLE:
        if (fault.wrongSequence) {
            wrong_sequence(out, start);
        } else {
            wrong_length(out, start);
        }
        return true;
    }
    return true;
}

}  // namespace plcsim
