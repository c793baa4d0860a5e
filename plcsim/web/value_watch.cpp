#include "plcsim/web/value_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include <nlohmann/json.hpp>

#include "plcsim/client/answer_by.h"
#include "plcsim/client/router_queries.h"
#include "plcsim/client/typed_value.h"
#include "wire/kiv_status.h"

namespace plcsim {

namespace {

std::string json_text(const std::string &text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_or_null(const std::string &text) {
    return text.empty() ? "null" : json_text(text);
}

// Whether part is a part of whole by their names: whole, then a member's
// dot or an element's bracket.
bool part_of(const std::string &part, const std::string &whole) {
    return part.size() > whole.size() && part.starts_with(whole) &&
           (part[whole.size()] == '.' || part[whole.size()] == '[');
}

// A row as a page is given it.
std::string row_json(const ValueWatch::Row &row) {
    return "{\"name\":" + json_text(row.name) + ",\"type\":" + json_text(row.type) +
           ",\"value\":" + row.valueJson + ",\"constant\":" + (row.constant ? "true" : "false") +
           ",\"forced\":" + (row.forced ? "true" : "false") +
           ",\"moves\":" + json_or_null(row.moves) + ",\"parent\":" + json_or_null(row.parent) +
           "}";
}

// How long a page's call waits for the values to be read for it.
constexpr std::chrono::seconds FRESH_WAIT{5};
// How long the thread waits before it tries a router that could not be
// reached again.
constexpr std::chrono::milliseconds RECONNECT_PAUSE{300};

// A wait's time-out as poll takes it: -1 for none.
int poll_ms(std::optional<std::chrono::steady_clock::duration> timeout) {
    return timeout
               ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*timeout).count())
               : -1;
}

// Whether the socket holds bytes to read (or its end is gone) this moment.
bool readable(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return fd >= 0 && poll(&pfd, 1, 0) > 0;
}

}  // namespace

ValueWatch::ValueWatch(std::string socketPath)
    : socketPath_(std::move(socketPath)), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ValueWatch::~ValueWatch() {
    stop();
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

void ValueWatch::start() {
    thread_ = std::thread([this] { run(); });
}

void ValueWatch::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        if (reading_ != nullptr) {
            reading_->hang_up();
        }
    }
    wake();
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ValueWatch::wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void ValueWatch::sleep(std::optional<Clock::duration> timeout) const {
    pollfd pfd{wakeFd_, POLLIN, 0};
    if (poll(&pfd, 1, poll_ms(timeout)) > 0) {
        std::uint64_t woken = 0;
        [[maybe_unused]] const ssize_t n = read(wakeFd_, &woken, sizeof woken);
    }
}

void ValueWatch::asked() {
    const auto now = Clock::now();
    // Only a thread that sleeps for want of pages needs waking.
    const bool asleep = now - lastAsked_ >= PAGE_GONE;
    lastAsked_ = now;
    if (asleep || failure_.reason != FailureReason::NONE) {
        wake();
    }
}

bool ValueWatch::current() const { return haveTable_ && idle_ && !readable(newsFd_); }

bool ValueWatch::recent() const {
    return haveTable_ && newsFd_ >= 0 && (idle_ || Clock::now() - lastRead_ <= 2 * spacing());
}

bool ValueWatch::wait_for(std::unique_lock<std::mutex> &lock, bool (ValueWatch::*enough)() const,
                          std::optional<Clock::time_point> since, Failure &why) {
    asked();
    const auto ready = [&] {
        return (this->*enough)() || (since && haveTable_ && lastReadBegan_ >= *since);
    };
    if (ready()) {
        return true;
    }
    readNow_ = true;
    wake();
    changed_.wait_for(lock, AnswerBy::within(FRESH_WAIT), [&] {
        return stopping_ || ready() || failure_.reason != FailureReason::NONE;
    });
    if (ready()) {
        return true;
    }
    why =
        failure_.reason != FailureReason::NONE
            ? failure_
            : Failure{FailureReason::ROUTER_SILENT, "no answer from the router at " + socketPath_};
    return false;
}

ValueWatch::Page ValueWatch::page_of(std::uint32_t first, std::uint32_t count,
                                     Before before) const {
    Page page;
    page.generation = generation_;
    page.version = version_;
    page.total = static_cast<std::uint32_t>(table_.size());
    page.first = std::min<std::uint32_t>(first, page.total);
    const std::uint32_t end = page.first + std::min(count, page.total - page.first);
    std::size_t size = 0;
    for (std::uint32_t i = page.first; i < end; ++i) {
        size += table_[i].row.json.size() + 1;
    }
    page.text = before(page);
    page.text.reserve(page.text.size() + size + ROOM_AFTER);
    for (std::uint32_t i = page.first; i < end; ++i) {
        if (i != page.first) {
            page.text += ',';
        }
        page.text += table_[i].row.json;
    }
    return page;
}

std::optional<ValueWatch::Page> ValueWatch::page(std::uint32_t first, std::uint32_t count,
                                                 Before before, Failure &why) {
    const auto now = Clock::now();
    std::unique_lock lock(mutex_);
    if (!wait_for(lock, &ValueWatch::current, now, why)) {
        return std::nullopt;
    }
    return page_of(first, count, before);
}

std::optional<ValueWatch::Page> ValueWatch::page_if_current(std::uint32_t first,
                                                            std::uint32_t count, Before before) {
    const std::lock_guard lock(mutex_);
    asked();
    if (!current()) {
        return std::nullopt;
    }
    return page_of(first, count, before);
}

ValueWatch::Changes ValueWatch::changes_of(std::uint64_t generation, std::uint64_t version) const {
    Changes changes;
    changes.generation = generation_;
    changes.version = version_;
    if (generation != generation_ || version > version_) {
        changes.reload = true;
        return changes;
    }
    if (version == version_) {
        return changes;  // the usual answer to an idle page
    }
    for (std::size_t i = 0; i < table_.size(); ++i) {
        if (table_[i].row.changed > version) {
            if (!changes.changed.empty()) {
                changes.changed += ',';
            }
            changes.changed.append("[").append(std::to_string(i)).append(",");
            changes.changed.append(table_[i].row.valueJson).append("]");
        }
    }
    return changes;
}

std::optional<ValueWatch::Changes> ValueWatch::changes_since(std::uint64_t generation,
                                                             std::uint64_t version, Failure &why) {
    std::unique_lock lock(mutex_);
    if (!wait_for(lock, &ValueWatch::recent, std::nullopt, why)) {
        return std::nullopt;
    }
    return changes_of(generation, version);
}

std::optional<ValueWatch::Changes> ValueWatch::changes_if_recent(std::uint64_t generation,
                                                                 std::uint64_t version) {
    const std::lock_guard lock(mutex_);
    asked();
    if (!recent()) {
        return std::nullopt;
    }
    return changes_of(generation, version);
}

bool ValueWatch::read_table(RouterClient &client) {
    const auto listing = query_symbols(client);
    if (!listing) {
        return false;
    }
    std::vector<Kept> table;
    table.reserve(listing->symbols.size());
    // The structures the listing is inside, outermost first: it lists each
    // one's parts right after it.
    std::vector<std::string> inside;
    for (const SymbolEntry &entry : listing->symbols) {
        Kept kept;
        kept.row.name = entry.name;
        kept.row.type = entry.type;
        kept.row.constant = entry.constant();
        kept.row.forced = entry.forced();
        kept.row.moves = entry.behaviour;
        if (const PlcType *type = listing->type_of(entry)) {
            kept.type = *type;
        }
        while (!inside.empty() && !part_of(kept.row.name, inside.back())) {
            inside.pop_back();
        }
        kept.row.parent = inside.empty() ? std::string() : inside.back();
        if (kept.type && kept.type->structure) {
            inside.push_back(kept.row.name);
        }
        table.push_back(std::move(kept));
    }
    const std::lock_guard lock(mutex_);
    table_ = std::move(table);
    ++generation_;
    version_ = 0;
    haveTable_ = false;  // until its values are read
    return true;
}

// What is forced now, marked on each row that is forced or has a part of
// it forced, or is a part of what is forced; a row whose mark changes is
// made anew.
bool ValueWatch::read_forced(RouterClient &client) {
    const auto forced = query_forced(client);
    if (!forced) {
        return false;
    }
    const std::lock_guard lock(mutex_);
    for (Kept &kept : table_) {
        const bool now = std::any_of(forced->begin(), forced->end(), [&](const std::string &f) {
            return f == kept.row.name || part_of(f, kept.row.name) || part_of(kept.row.name, f);
        });
        if (now != kept.row.forced) {
            kept.row.forced = now;
            kept.row.json = row_json(kept.row);
        }
    }
    return true;
}

// Every value, then what is forced: both asked after the read began, so
// that a write the router told of before is in them.
bool ValueWatch::read_values(RouterClient &client) {
    std::size_t count = 0;
    const auto began = Clock::now();
    {
        const std::lock_guard lock(mutex_);
        count = table_.size();
    }
    const auto read = plcsim::read_values(client, 0, static_cast<std::uint32_t>(count));
    if (!read || !read_forced(client)) {
        return false;
    }
    const std::vector<ValueRead> &values = read->values;
    const std::lock_guard lock(mutex_);
    // The first read of a table changes every row; later ones only those
    // whose bytes differ, and only those are formatted.
    const std::uint64_t next = version_ + 1;
    bool anyChanged = false;
    for (std::size_t i = 0; i < table_.size() && i < values.size(); ++i) {
        Kept &kept = table_[i];
        const ValueRead &now = values[i];
        if (haveTable_ && now.status == kept.status && std::ranges::equal(now.value, kept.bytes)) {
            continue;
        }
        kept.status = now.status;
        kept.bytes.assign(now.value.begin(), now.value.end());
        kept.row.value =
            now.status == KIV_OK && kept.type ? format_value(*kept.type, kept.bytes) : "";
        kept.row.valueJson = json_text(kept.row.value);
        kept.row.json = row_json(kept.row);
        kept.row.changed = next;
        anyChanged = true;
    }
    if (anyChanged) {
        version_ = next;
    }
    haveTable_ = true;
    failure_ = {};
    lastRead_ = Clock::now();
    lastReadBegan_ = began;
    changed_.notify_all();
    return true;
}

bool ValueWatch::serve(RouterClient &client) {
    if (!read_table(client) || !watch_writes(client) || !read_values(client)) {
        return false;
    }
    // Told of a write (or holding bytes of the news) and not read since.
    bool told = client.holds_unread();
    for (;;) {
        bool readNow = false;
        std::optional<Clock::duration> timeout;  // of the sleep
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) {
                return true;
            }
            const auto now = Clock::now();
            const bool looking = now - lastAsked_ < PAGE_GONE;
            const auto due = lastReadBegan_ + spacing();
            // A call that waits is answered by the values kept unless they
            // were told of a write; else by a read at once.
            readNow = told && (readNow_ || (looking && now >= due));
            if (told && looking && !readNow) {
                timeout = due - now;
            }
            idle_ = !told;
            changed_.notify_all();
        }
        if (readNow) {
            {
                const std::lock_guard lock(mutex_);
                readNow_ = false;
            }
            if (!read_values(client)) {
                return true;
            }
            // Whatever news came while it read is of writes that may have
            // come after it: it is taken, and the values read again.
            told = false;
            while (client.holds_unread()) {
                if (!next_writes(client)) {
                    return true;
                }
                told = true;
            }
            continue;
        }
        pollfd ready[2] = {{client.descriptor(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (poll(ready, 2, poll_ms(timeout)) < 0 && errno != EINTR) {
            return true;
        }
        if (ready[1].revents != 0) {
            sleep(Clock::duration::zero());  // takes the wake
        }
        if (ready[0].revents != 0) {
            {
                // Not idle before the news leaves the socket, so that no
                // call finds neither.
                const std::lock_guard lock(mutex_);
                idle_ = false;
            }
            if (!next_writes(client)) {
                return true;
            }
            told = true;
        }
    }
}

void ValueWatch::run() {
    bool triedAgain = false;  // the last connection was the one made at once
    for (;;) {
        RouterClient client(socketPath_, Complaints::FOR_THE_CALLER);
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            reading_ = &client;
        }
        const bool connected = client.connect();
        if (connected) {
            const std::lock_guard lock(mutex_);
            newsFd_ = client.descriptor();
        }
        const bool served = connected && serve(client);
        std::unique_lock lock(mutex_);
        reading_ = nullptr;
        newsFd_ = -1;
        idle_ = false;
        haveTable_ = false;
        if (stopping_) {
            return;
        }
        // A connection that was made and then failed (its router gone,
        // or going as it was made): what a page is told is what a new
        // connection finds at once (none there, or another router). Once
        // in a row, so that a router that takes connections and drops them
        // is not asked without a pause.
        if (served || (connected && !triedAgain)) {
            triedAgain = !served;
            continue;
        }
        triedAgain = false;
        failure_ = {
            client.reason() == FailureReason::NONE ? FailureReason::ROUTER_SILENT : client.reason(),
            client.complaint()};
        changed_.notify_all();
        // Try again after a pause, or at once when a page asks after it.
        lock.unlock();
        sleep(RECONNECT_PAUSE);
        for (;;) {
            lock.lock();
            if (stopping_ || Clock::now() - lastAsked_ < PAGE_GONE) {
                break;
            }
            lock.unlock();
            sleep(std::nullopt);
        }
    }
}

}  // namespace plcsim
