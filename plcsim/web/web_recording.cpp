/*
 * Keeps at most one session recording and has the relay feed it while it runs. A stop detaches the
 * relay, takes the recording out, asks the router for the written symbols' types and then makes
 * the scenario's text.
 */
#include "plcsim/web/web_recording.h"

#include <map>

#include "plcsim/web/router_link.h"
#include "plcsim/web/trace_relay.h"

namespace plcsim {

WebRecording::~WebRecording() {
    if (recording_) {
        relay_->record_into(nullptr);
    }
}

void WebRecording::start(std::optional<std::int64_t> expected) {
    recording_.emplace(std::chrono::system_clock::now(), expected);
    // The relay gets the address of the object inside recording_, so it must be given nullptr
    // before that object is reset or destroyed.
    relay_->record_into(&*recording_);
}

boost::asio::awaitable<std::optional<std::string>> WebRecording::stop(RouterLink &link,
                                                                      Deadline by) {
    if (!recording_) {
        co_return std::nullopt;
    }
    relay_->record_into(nullptr);
    SessionRecording recording = std::move(*recording_);
    // Emptied before the first co_await, so a start made during the type queries is left alone.
    recording_.reset();
    // The types asked for first: the scenario's text is made at once.
    std::map<std::string, PlcType> types;
    for (const std::string &name : recording.written_symbols()) {
        if (const auto value = co_await typed_value(link, name, by)) {
            types.emplace(name, value.value->type);
        }
    }
    co_return recording.scenario([&](const std::string &name) {
        const auto it = types.find(name);
        return it == types.end() ? std::optional<PlcType>() : std::optional<PlcType>(it->second);
    });
}

}  // namespace plcsim
