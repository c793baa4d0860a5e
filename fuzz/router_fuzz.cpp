// Feeds one client's bytes to the router, cut into pieces of changing size,
// beside a well-behaved neighbour that holds a handle. Whatever the bytes,
// the router must not crash, must answer only in frames that decode, must
// leave the neighbour's handle alone, and must forget everything of a client
// that is gone.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "fuzz/frames.h"
#include "plcsim/core/router.h"
#include "plcsim/trace/trace_format.h"
#include "plcsim/trace/trace_record.h"

namespace {

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// Every answer is whole frames with a good header, those held back too.
void check_answers(plcsim::Router &router, plcsim::ClientId client,
                   std::vector<std::uint8_t> &out) {
    router.release_due(plcsim::Router::Clock::time_point::max());
    if (std::vector<std::uint8_t> *late = router.output_of(client)) {
        out.insert(out.end(), late->begin(), late->end());
        router.sent(client, late->size());
    }
    std::span<const std::uint8_t> rest = out;
    while (!rest.empty()) {
        const wire::SplitFrame frame = wire::split_frame(rest);
        require(frame.state == wire::FrameState::WHOLE);
        rest = rest.subspan(frame.size);
    }
    out.clear();
}

// Makes every event into a line of each format, as a trace reader has it,
// and into a record that gives back the same line; every other event finds
// no room, as for a reader that has fallen behind.
class LineMaker final : public plcsim::TraceListener {
public:
    bool wants_event() override { return (++asked_ & 1U) == 0; }
    void event(plcsim::TraceEvent &&event) override {
        require(!plcsim::format_trace(event, 1, plcsim::TraceFormat::TEXT).empty());
        const std::string json = plcsim::format_trace(event, 1, plcsim::TraceFormat::JSON);
        const std::string record = plcsim::trace_record(event, 1);
        require(plcsim::record_line(
                    {reinterpret_cast<const std::uint8_t *>(record.data()), record.size()},
                    plcsim::TraceFormat::JSON) == json);
    }
    void missed() override {}

private:
    unsigned asked_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    plcsim::Router router;
    std::vector<std::uint8_t> out;
    LineMaker lines;
    router.trace_to(&lines);

    const plcsim::ClientId neighbour = router.connect();
    auto opening = fuzzframes::empty_frame(wire::Kind::OPEN_PORT, 1);
    const auto handle = fuzzframes::handle_by_name(2, "MAIN.PLCVar");
    opening.insert(opening.end(), handle.begin(), handle.end());
    require(router.receive(neighbour, opening, out));
    check_answers(router, neighbour, out);
    require(router.status().handles == 1);

    const plcsim::ClientId client = router.connect();
    std::size_t piece = size % 16 + 1;
    bool connected = true;
    for (std::size_t at = 0; connected && at < size; at += piece, piece = piece % 16 + 1) {
        const std::size_t n = piece < size - at ? piece : size - at;
        connected = router.receive(client, {data + at, n}, out);
        check_answers(router, client, out);
        if (at % 5 == 0) {
            router.cycle();
        }
    }
    router.disconnect(client);

    const plcsim::RouterStatus left = router.status();
    require(left.ports == 1 && left.handles == 1);
    router.disconnect(neighbour);
    const plcsim::RouterStatus none = router.status();
    require(none.ports == 0 && none.handles == 0);
    return 0;
}
