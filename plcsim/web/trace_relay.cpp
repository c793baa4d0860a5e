#include "plcsim/web/trace_relay.h"

#include <algorithm>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "plcsim/trace/trace_record.h"
#include "plcsim/web/router_calls.h"
#include "wire/kiv_status.h"
#include "wire/messages.h"

namespace plcsim {

namespace net = boost::asio;

namespace {

constexpr auto as_result = net::as_tuple(net::use_awaitable);

// How long the relay waits before it tries a router that could not be
// reached again.
constexpr std::chrono::milliseconds RECONNECT_PAUSE{300};
// The history a new page is shown.
constexpr std::uint64_t LINES_FOR_A_NEW_READER = 200;

}  // namespace

TraceRelay::TraceRelay(RouterLink &link, std::size_t capacity)
    : link_(link), capacity_(std::max<std::size_t>(capacity, 1)), ring_(capacity_) {
    link_.on_news([this](const wire::Frame &frame) { take(frame); });
    link_.on_lost([this](const RouterAnswer &) {
        for (net::steady_timer *timer : waiting_) {
            timer->cancel();
        }
    });
}

// Each record lands in the ring's oldest slot, whose buffer it reuses, so
// none is made anew once each slot has held a record. The pages are told
// once the read that brought it is handled, not once a record.
void TraceRelay::take(const wire::Frame &frame) {
    if (frame.header.kind != wire::Kind::TRACE_LINE) {
        return;
    }
    Slot &slot = ring_[endNumber_ % capacity_];
    slot.record.assign(frame.payload.begin(), frame.payload.end());
    if (recording_ != nullptr) {
        if (const auto record = decode_record(frame.payload)) {
            recording_->take(*record);
        }
    }
    slot.formatted = false;
    slot.line.reset();
    ++endNumber_;
    if (!std::exchange(telling_, true)) {
        net::post(link_.executor(), [this] {
            telling_ = false;
            if (told_) {
                told_();
            }
        });
    }
}

std::uint64_t TraceRelay::first_number() const {
    return endNumber_ - std::min<std::uint64_t>(endNumber_ - 1, capacity_);
}

void TraceRelay::tried() {
    firstTryOver_ = true;
    for (net::steady_timer *timer : waiting_) {
        timer->cancel();
    }
}

net::awaitable<void> TraceRelay::first_try_over(std::chrono::milliseconds wait) {
    if (firstTryOver_) {
        co_return;
    }
    net::steady_timer timer(co_await net::this_coro::executor);
    waiting_.push_back(&timer);
    timer.expires_after(wait);
    while (!firstTryOver_) {
        const auto [error] = co_await timer.async_wait(as_result);
        if (!error) {
            break;
        }
    }
    std::erase(waiting_, &timer);
}

// A line for each change, never one for each try: the relay tries again
// every RECONNECT_PAUSE for as long as no router serves.
void TraceRelay::router_seen(bool serving, const std::string &why) {
    const RouterSeen now = serving ? RouterSeen::SERVING : RouterSeen::GONE;
    if (now == seen_) {
        return;
    }
    const std::string &socketPath = link_.socket_path();
    if (serving && seen_ == RouterSeen::GONE) {
        fail_line("a router serves at " + socketPath + " now");
    } else if (!serving && seen_ == RouterSeen::NOT_YET) {
        fail_line(why + "; plcsim web waits for one");
    } else if (!serving) {
        fail_line("the router at " + socketPath +
                  " has gone away; plcsim web waits for one to serve again");
    }
    seen_ = now;
}

net::awaitable<void> TraceRelay::keep() {
    net::steady_timer wait(co_await net::this_coro::executor);
    waiting_.push_back(&wait);
    for (;;) {
        const RouterAnswer made = link_.connect();
        if (made.ok()) {
            const std::uint64_t connection = link_.connection();
            std::vector<std::uint8_t> body;
            wire::Writer w(body);
            wire::encode_trace_format(w, wire::TraceFormat::RECORDS);
            const auto reading =
                co_await accepted_call(link_, wire::Kind::TRACE, std::move(body), call_deadline());
            router_seen(bool(reading), reading.why.line);
            tried();
            // Read until the router goes: its lines come as news.
            while (reading && link_.connection() == connection) {
                wait.expires_at(net::steady_timer::time_point::max());
                co_await wait.async_wait(as_result);
            }
            if (link_.connection() == connection) {
                link_.let_go();
            }
        } else {
            router_seen(false, made.complaint);
        }
        tried();
        wait.expires_after(RECONNECT_PAUSE);
        co_await wait.async_wait(as_result);
        router_seen(false, {});  // read until the router went, or never could
    }
}

TraceRelay::Batch TraceRelay::read(std::uint64_t from, std::size_t max) {
    Batch batch;
    const std::uint64_t until = endNumber_;
    const std::uint64_t oldest =
        std::max<std::uint64_t>(first_number(), until - std::min<std::uint64_t>(until, max));
    if (from < oldest) {
        batch.lost = oldest - from;
        from = oldest;
    }
    for (std::uint64_t n = from; n < until; ++n) {
        Slot &slot = ring_[n % capacity_];
        // Made once, for every page that takes it while the ring holds it.
        if (!slot.formatted) {
            slot.line = record_page_line(slot.record);
            slot.formatted = true;
        }
        if (slot.line) {
            batch.lines.push_back({n, *slot.line});
        }
    }
    batch.next = std::max(from, until);
    return batch;
}

std::uint64_t TraceRelay::start_for(std::optional<std::uint64_t> lastSeen) const {
    const std::uint64_t end = endNumber_;
    if (lastSeen && *lastSeen < end) {
        return *lastSeen + 1;
    }
    return std::max(first_number(), end - std::min<std::uint64_t>(end, LINES_FOR_A_NEW_READER));
}

}  // namespace plcsim
