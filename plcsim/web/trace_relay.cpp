#include "plcsim/web/trace_relay.h"

#include <algorithm>
#include <utility>

#include "plcsim/client/router_client.h"
#include "plcsim/trace/trace_record.h"
#include "wire/kiv_status.h"

namespace plcsim {

namespace {

// How long the relay waits before it tries a router that could not be
// reached again.
constexpr std::chrono::milliseconds RECONNECT_PAUSE{300};
// What the router may send meanwhile is far within what it keeps for a
// trace reader and the socket holds: at most some 500 lines, one every 10
// us (a round trip takes longer).
constexpr std::chrono::milliseconds GATHER_PAUSE{5};
constexpr std::size_t PUBLISH_AT_MOST = 256;
// How long start() waits for the router to take the relay as a reader.
constexpr std::chrono::seconds FIRST_TRY_WAIT{5};
// The history a new page is shown.
constexpr std::uint64_t LINES_FOR_A_NEW_READER = 200;

}  // namespace

TraceRelay::TraceRelay(std::string socketPath, std::size_t capacity)
    : socketPath_(std::move(socketPath)),
      capacity_(std::max<std::size_t>(capacity, 1)),
      ring_(capacity_) {}

TraceRelay::~TraceRelay() { stop(); }

void TraceRelay::start() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, FIRST_TRY_WAIT, [this] { return firstTryOver_; });
}

void TraceRelay::first_try_over() {
    {
        const std::lock_guard lock(mutex_);
        firstTryOver_ = true;
    }
    changed_.notify_all();
}

void TraceRelay::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        if (reading_ != nullptr) {
            reading_->hang_up();
        }
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// The records trade places with the ring's oldest, so the buffers go round
// and none is made anew once each slot has held a record.
void TraceRelay::publish(std::vector<std::vector<std::uint8_t>> &records, std::size_t count) {
    {
        const std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < count; ++i) {
            Slot &slot = ring_[endNumber_ % capacity_];
            std::swap(records[i], slot.record);
            slot.formatted = false;
            slot.line.reset();
            ++endNumber_;
        }
    }
    changed_.notify_all();
    if (count != 0 && told_) {
        told_();
    }
}

std::uint64_t TraceRelay::first_number() const {
    return endNumber_ - std::min<std::uint64_t>(endNumber_ - 1, capacity_);
}

// A line for each change, never one for each try: the relay tries again
// every RECONNECT_PAUSE for as long as no router serves.
void TraceRelay::router_seen(bool serving, const std::string &why) {
    const RouterSeen now = serving ? RouterSeen::SERVING : RouterSeen::GONE;
    if (now == seen_) {
        return;
    }
    if (serving && seen_ == RouterSeen::GONE) {
        fail_line("a router serves at " + socketPath_ + " now");
    } else if (!serving && seen_ == RouterSeen::NOT_YET) {
        fail_line(why + "; the workbench waits for one");
    } else if (!serving) {
        fail_line("the router at " + socketPath_ +
                  " has gone away; the workbench waits for one to serve again");
    }
    seen_ = now;
}

void TraceRelay::run() {
    for (;;) {
        RouterClient client(socketPath_, Complaints::FOR_THE_CALLER);
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            reading_ = &client;
        }
        std::vector<std::uint8_t> body;
        wire::Writer w(body);
        w.u32(static_cast<std::uint32_t>(wire::TraceFormat::RECORDS));
        if (client.connect()) {
            const auto answer = client.request(wire::Kind::TRACE, body);
            wire::Reader r(answer ? std::span<const std::uint8_t>(*answer)
                                  : std::span<const std::uint8_t>());
            const bool reading = answer && r.i32() == KIV_OK && !r.failed();
            router_seen(reading, client.complaint());
            first_try_over();
            if (reading) {
                // Read all the router has sent, then let more gather: the
                // router keeps far more than comes meanwhile, so it never
                // waits for the pages, and the relay wakes now and then,
                // not once per request. What was read is handed on in one
                // go, at the latest every PUBLISH_AT_MOST records.
                std::vector<std::vector<std::uint8_t>> records(PUBLISH_AT_MOST);
                std::size_t read = 0;
                while (const auto record = client.next_frame_view(wire::Kind::TRACE_LINE)) {
                    records[read++].assign(record->begin(), record->end());
                    const bool more = client.more_waiting();
                    if (!more || read == PUBLISH_AT_MOST) {
                        publish(records, std::exchange(read, 0));
                    }
                    if (!more) {
                        std::this_thread::sleep_for(GATHER_PAUSE);
                    }
                }
                publish(records, read);  // what came before the router went
            }
        } else {
            router_seen(false, client.complaint());
        }
        first_try_over();
        std::unique_lock lock(mutex_);
        reading_ = nullptr;
        if (changed_.wait_for(lock, RECONNECT_PAUSE, [this] { return stopping_; })) {
            return;
        }
        lock.unlock();
        router_seen(false, {});  // read until the router went, or never could
    }
}

TraceRelay::Batch TraceRelay::read(std::uint64_t from, std::size_t max,
                                   std::chrono::milliseconds wait) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return stopping_ || endNumber_ > from; });
    Batch batch;
    const std::uint64_t until = endNumber_;
    const std::uint64_t oldest =
        std::max<std::uint64_t>(first_number(), until - std::min<std::uint64_t>(until, max));
    if (from < oldest) {
        batch.lost = oldest - from;
        from = oldest;
    }
    // The lines formatted already, and copies of the records not yet.
    std::vector<std::shared_ptr<const std::string>> lines(until > from ? until - from : 0);
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> unformatted;
    for (std::uint64_t n = from; n < until; ++n) {
        const Slot &slot = ring_[n % capacity_];
        if (slot.formatted) {
            lines[n - from] = slot.line;
        } else {
            unformatted.emplace_back(n, slot.record);
        }
    }
    batch.next = std::max(from, until);
    lock.unlock();
    // Formatted outside the lock, so the reading thread never waits for it,
    // and kept for the other pages while the ring holds the record.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const std::string>>> made;
    for (const auto &[n, record] : unformatted) {
        auto line = record_page_line(record);
        lines[n - from] = line ? std::make_shared<const std::string>(std::move(*line)) : nullptr;
        made.emplace_back(n, lines[n - from]);
    }
    if (!made.empty()) {
        lock.lock();
        for (auto &[n, line] : made) {
            if (n >= first_number() && n < endNumber_) {
                Slot &slot = ring_[n % capacity_];
                slot.formatted = true;
                slot.line = std::move(line);
            }
        }
        lock.unlock();
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i]) {
            batch.lines.push_back({from + i, *lines[i]});
        }
    }
    return batch;
}

std::uint64_t TraceRelay::start_for(std::optional<std::uint64_t> lastSeen) const {
    const std::lock_guard lock(mutex_);
    const std::uint64_t end = endNumber_;
    if (lastSeen && *lastSeen < end) {
        return *lastSeen + 1;
    }
    return std::max(first_number(), end - std::min<std::uint64_t>(end, LINES_FOR_A_NEW_READER));
}

}  // namespace plcsim
