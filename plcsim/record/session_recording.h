// A session recorded from the router's trace, as a scenario that replays
// it: every change the clients made but the one recorded (the page's
// sets, forces and faults, the commands'), each at its time since the
// recording began, and what the recorded client did as expect lines, so
// that a session driven by hand becomes a regression test of that client.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "plcsim/plc/plc_types.h"
#include "plcsim/trace/trace_record.h"

namespace plcsim {

class SessionRecording {
public:
    // expected: the recorded client, by its process id or its port number
    // (whichever a connection's event matches); none: changes alone.
    SessionRecording(std::chrono::system_clock::time_point began,
                     std::optional<std::int64_t> expected);

    // One record of the trace, in the order the router sent them; the
    // step it makes, if it makes one.
    std::optional<std::string> take(const DecodedRecord &record);

    // The type of a symbol by its name, for the text of a value written;
    // nullopt when it is not known.
    using TypeOf = std::function<std::optional<PlcType>(const std::string &)>;
    // The scenario's text, whole; the symbols the recorded client wrote
    // have their values' texts by typeOf.
    std::string scenario(const TypeOf &typeOf) const;
    // The symbols whose values' texts scenario() needs.
    std::set<std::string> written_symbols() const;

private:
    bool is_expected(const DecodedRecord &record) const;
    void take_request(const TraceEvent &e);
    std::string expectations(const TypeOf &typeOf) const;

    struct Write {
        std::string symbol;
        std::vector<std::uint8_t> bytes;  // the first of them, when long
        bool whole = true;                // the bytes are all it wrote
    };
    // A connection of the recorded client.
    struct Connection {
        std::map<std::uint32_t, std::string> handles;  // taken and not given back
        bool ended = false;
        std::size_t freedAtEnd = 0;  // handles the router freed for it
    };

    std::chrono::system_clock::time_point began_;
    std::optional<std::int64_t> expected_;
    std::vector<std::string> steps_;  // "at 1500ms set MAIN.nSpeed 100", in order
    std::map<std::string, std::uint64_t> reads_;
    std::vector<std::string> readOrder_;  // the symbols read, in the order first read
    std::vector<Write> writes_;
    std::map<ClientId, Connection> connections_;
    std::uint64_t lost_ = 0;
};

}  // namespace plcsim
