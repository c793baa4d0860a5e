#include "plcsim/web/table_watch.h"

#include <algorithm>
#include <charconv>
#include <map>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "plcsim/web/json_text.h"
#include "wire/kiv_status.h"
#include "wire/messages.h"

namespace plcsim {

namespace net = boost::asio;

namespace {

constexpr auto as_result = net::as_tuple(net::use_awaitable);

// A large table is many answers: its reading has this long in all.
constexpr std::chrono::seconds TABLE_TIME{60};

// Where a row's name begins: after {"name":
constexpr std::uint32_t NAME_AT = 8;

// Whether part is a part of whole by their names: whole, then a member's
// dot or an element's bracket. Names escaped as JSON strings compare so
// too: neither a dot nor a bracket is escaped.
bool part_of(std::string_view part, std::string_view whole) {
    return part.size() > whole.size() && part.starts_with(whole) &&
           (part[whole.size()] == '.' || part[whole.size()] == '[');
}

// The text of a JSON string, without its quotes.
std::string_view inside_quotes(std::string_view json) { return json.substr(1, json.size() - 2); }

// The listing a table is made of is as large as the table, and freed in
// pieces the allocator keeps for itself: given back to the system, the
// page's answer of the whole table is made in them, not beside them.
void give_back_freed() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Removes a timer from where it waits once the wait is over.
struct Unlisted {
    std::vector<net::steady_timer *> &list;
    net::steady_timer &timer;
    ~Unlisted() { std::erase(list, &timer); }
};

}  // namespace

TableWatch::TableWatch(RouterLink &link) : link_(link) {
    link_.on_news([this](const wire::Frame &frame) { apply(frame); });
    link_.on_lost([this](const RouterAnswer &why) { lost(why); });
    // A call that made the connection meanwhile: its table is read now.
    link_.on_made([this] {
        if (keeper_ != nullptr) {
            keeper_->cancel();
        }
    });
}

// Why there is no table, until one is had again.
void TableWatch::fail(FailureReason reason, const std::string &complaint) {
    failure_.reason = reason;
    failure_.complaint = complaint;
}

void TableWatch::told_why(Failure &why) const {
    if (failure_.reason != FailureReason::NONE) {
        why = failure_;
        return;
    }
    const RouterAnswer silent = link_.unanswered_now(false);
    why.reason = silent.reason;
    why.complaint = silent.complaint;
}

void TableWatch::changed() {
    for (net::steady_timer *timer : waiting_) {
        timer->cancel();
    }
    if (keeper_ != nullptr) {
        keeper_->cancel();
    }
}

void TableWatch::asked() {
    lastAsked_ = std::chrono::steady_clock::now();
    // A keeper that waits for want of a router tries again at once, and
    // one that stopped the pushes for want of pages asks for them again.
    if ((failure_.reason != FailureReason::NONE || !watching_) && keeper_ != nullptr) {
        keeper_->cancel();
    }
}

void TableWatch::lost(const RouterAnswer &) {
    haveTable_ = false;
    watching_ = false;
    inBatch_ = false;
    watched_ = 0;
    changed();
}

bool TableWatch::current() const {
    return haveTable_ && watched_ == link_.connection() && !inBatch_ && !link_.unread();
}

std::string_view TableWatch::name_json(const Row &row) {
    return std::string_view(row.json).substr(NAME_AT, row.nameSize);
}

net::awaitable<void> TableWatch::keep() {
    const auto executor = co_await net::this_coro::executor;
    net::steady_timer wake(executor);
    keeper_ = &wake;
    // The last connection was made right after the one before was lost:
    // a router that takes connections and drops them is not asked without
    // a pause.
    bool triedAgain = false;
    for (;;) {
        const RouterAnswer made = link_.connect();
        if (made.ok()) {
            const bool served = co_await serve(link_.connection());
            if (served || !triedAgain) {
                triedAgain = !served;
                continue;
            }
        } else {
            fail(made.reason, made.complaint);
        }
        triedAgain = false;
        changed();
        // Again after a pause, or at once when a page asks after it; not
        // at all while no page looks.
        wake.expires_after(RECONNECT_PAUSE);
        co_await wake.async_wait(as_result);
        while (!link_.connected() && std::chrono::steady_clock::now() - lastAsked_ >= PAGE_GONE) {
            wake.expires_at(net::steady_timer::time_point::max());
            co_await wake.async_wait(as_result);
        }
    }
}

// One connection's life: the table read and watched, then its pushes
// until the connection is lost; whether the table was had.
net::awaitable<bool> TableWatch::serve(std::uint64_t connection) {
    const bool read = co_await read_table(connection);
    if (!read) {
        if (link_.connection() == connection) {
            link_.let_go();
        }
        co_return false;
    }
    // Its values pushed while pages look; once none has asked for
    // PAGE_GONE, the router is told to push no more, and asked again when
    // one does.
    while (link_.connection() == connection) {
        const bool looking = std::chrono::steady_clock::now() - lastAsked_ < PAGE_GONE;
        if (looking != watching_) {
            co_await watch_values(connection, looking);
            continue;
        }
        keeper_->expires_at(watching_ ? lastAsked_ + PAGE_GONE
                                      : net::steady_timer::time_point::max());
        co_await keeper_->async_wait(as_result);
    }
    co_return true;
}

net::awaitable<bool> TableWatch::read_table(std::uint64_t connection) {
    const Deadline by = RouterLink::Clock::now() + TABLE_TIME;
    const auto fail = [this](const Refusal &why) {
        this->fail(why.reason, why.line);
        return false;
    };
    auto listing = co_await symbol_listing(link_, by);
    if (!listing) {
        co_return fail(listing.why);
    }
    std::vector<Row> rows;
    rows.reserve(listing.value->symbols.size());
    std::vector<PlcType> types;
    // Each type kept once, by its name, as the router laid it out.
    std::map<std::string, std::uint32_t, std::less<>> typeOf;
    // The structures the listing is inside, outermost first: it lists each
    // one's parts right after it.
    std::vector<const SymbolEntry *> inside;
    std::uint64_t pushedBytes = 0;
    for (const SymbolEntry &entry : listing.value->symbols) {
        auto known = typeOf.find(entry.type);
        if (known == typeOf.end()) {
            std::uint32_t index = NO_TYPE;
            if (const PlcType *type = listing.value->type_of(entry)) {
                index = static_cast<std::uint32_t>(types.size());
                types.push_back(*type);
            }
            known = typeOf.emplace(entry.type, index).first;
        }
        while (!inside.empty() && !part_of(entry.name, inside.back()->name)) {
            inside.pop_back();
        }
        Row row;
        row.type = known->second;
        // A value no frame could bring has no room kept: were one pushed
        // after all, it is written at once (see set_value).
        if (entry.size <= wire::MAX_DATA) {
            row.pushedAt = pushedBytes;
            row.pushedSize = entry.size;
            pushedBytes += entry.size;
        }
        JsonWriter json(row.json);
        json.begin_object().key("name").string(entry.name);
        row.nameSize = static_cast<std::uint32_t>(row.json.size() - NAME_AT);
        json.key("type").string(entry.type).key("value");
        row.valueAt = static_cast<std::uint32_t>(row.json.size());
        json.string("");
        row.valueSize = static_cast<std::uint32_t>(row.json.size() - row.valueAt);
        json.key("constant").boolean(entry.constant()).key("forced");
        row.forcedAt = static_cast<std::uint32_t>(row.json.size());
        json.boolean(entry.forced()).key("moves");
        if (entry.behaviour.empty()) {
            json.null();
        } else {
            json.string(entry.behaviour);
        }
        json.key("parent");
        if (inside.empty()) {
            json.null();
        } else {
            json.string(inside.back()->name);
        }
        json.end_object();
        row.json.shrink_to_fit();
        rows.push_back(std::move(row));
        if (rows.back().type != NO_TYPE && types[rows.back().type].structure) {
            inside.push_back(&entry);
        }
    }
    listing.value.reset();
    if (link_.connection() != connection) {
        co_return fail({FailureReason::ROUTER_SILENT, router_gone(link_.socket_path())});
    }
    rows_ = std::move(rows);
    types_ = std::move(types);
    pushed_.assign(pushedBytes, 0);
    stale_.clear();
    give_back_freed();
    ++generation_;
    version_ = 0;
    haveTable_ = false;  // until its first batch is in
    inBatch_ = false;
    batchChanged_ = false;
    valued_ = false;
    watched_ = connection;
    co_return true;
}

// From now on the router pushes every value, the first batch all of them;
// or, on false, no more.
net::awaitable<bool> TableWatch::watch_values(std::uint64_t connection, bool on) {
    watching_ = on;
    if (!on) {
        // What comes before the router stops is dropped: once values are
        // watched again, the first batch brings every one.
        haveTable_ = false;
        inBatch_ = false;
        batchChanged_ = false;
    }
    std::vector<std::uint8_t> body;
    wire::Writer w(body);
    wire::encode_watched_range(w, {0, on ? wire::TO_THE_END : 0});
    const auto answered =
        co_await accepted_call(link_, wire::Kind::WATCH_VALUES, std::move(body), call_deadline());
    if (!answered && link_.connection() == connection) {
        fail(answered.why.reason, answered.why.line);
        link_.let_go();
        co_return false;
    }
    co_return true;
}

void TableWatch::write_value(Row &row, std::int32_t status, std::span<const std::uint8_t> bytes) {
    std::string &json = valueJson_;
    json.clear();
    append_json_string(json, status == KIV_OK && row.type != NO_TYPE
                                 ? format_value(types_[row.type], bytes)
                                 : std::string());
    const std::size_t size = row.json.size() - row.valueSize + json.size();
    if (size > row.json.capacity()) {
        // Grown to its size alone: a string grown in place doubles, and
        // 100,000 rows that each gain a value's few bytes would take as
        // much again as the whole table.
        const std::string_view was = row.json;
        std::string grown;
        grown.reserve(size);
        grown.append(was.substr(0, row.valueAt))
            .append(json)
            .append(was.substr(row.valueAt + row.valueSize));
        row.json = std::move(grown);
    } else {
        row.json.replace(row.valueAt, row.valueSize, json);
    }
    row.forcedAt = static_cast<std::uint32_t>(row.forcedAt + json.size() - row.valueSize);
    row.valueSize = static_cast<std::uint32_t>(json.size());
}

void TableWatch::set_value(std::uint32_t index, std::int32_t status,
                           std::span<const std::uint8_t> bytes, std::uint64_t version) {
    Row &row = rows_[index];
    // A value without success has no bytes, whatever came beside it.
    if (status != KIV_OK) {
        bytes = {};
    }
    const bool kept = status != KIV_OK || bytes.size() == row.pushedSize;
    if (!kept) {
        // Not of the size its entry said: written as it came, and only
        // when it reads otherwise than before.
        const std::string was(std::string_view(row.json).substr(row.valueAt, row.valueSize));
        write_value(row, status, bytes);
        row.stale = false;
        row.status = status;
        if (!valued_ || std::string_view(row.json).substr(row.valueAt, row.valueSize) != was) {
            row.changed = version;
            batchChanged_ = true;
        }
        return;
    }
    const auto slot =
        std::span(pushed_).subspan(row.pushedAt, status == KIV_OK ? row.pushedSize : 0);
    // The first batch of a table changes every row; later ones only those
    // whose value is another now.
    if (valued_ && status == row.status && std::ranges::equal(slot, bytes)) {
        return;
    }
    std::ranges::copy(bytes, slot.begin());
    row.status = status;
    row.changed = version;
    batchChanged_ = true;
    if (!row.stale) {
        row.stale = true;
        stale_.push_back(index);
    }
}

void TableWatch::write_stale() {
    for (const std::uint32_t index : stale_) {
        Row &row = rows_[index];
        if (row.stale) {
            row.stale = false;
            write_value(row, row.status,
                        std::span(pushed_).subspan(row.pushedAt,
                                                   row.status == KIV_OK ? row.pushedSize : 0));
        }
    }
    stale_.clear();
}

void TableWatch::apply(const wire::Frame &frame) {
    if (frame.header.kind != wire::Kind::VALUES_CHANGED || watched_ != link_.connection() ||
        !watching_) {
        return;
    }
    const auto batch = wire::decode_values_changed(frame.payload);
    if (!batch) {
        return;
    }
    const std::uint64_t next = version_ + 1;
    for (const wire::ChangedValue &value : batch->values) {
        if (value.entry < rows_.size()) {
            set_value(value.entry, value.status, value.value, next);
        }
    }
    inBatch_ = (batch->flags & wire::CHANGES_MORE) != 0;
    if (inBatch_) {
        return;
    }
    if (std::exchange(batchChanged_, false)) {
        version_ = next;
    }
    if (!haveTable_) {
        haveTable_ = true;
        valued_ = true;
        fail(FailureReason::NONE, {});
    }
    // A force moves a value too: what is forced is asked after each batch,
    // one ask at a time however fast the batches come.
    if (forcedReading_) {
        forcedAgain_ = true;
    } else {
        net::co_spawn(link_.executor(), read_forced(watched_), net::detached);
    }
    changed();
}

net::awaitable<void> TableWatch::read_forced(std::uint64_t connection) {
    forcedReading_ = true;
    do {
        forcedAgain_ = false;
        const auto names = co_await forced_names(link_, call_deadline());
        if (!names || link_.connection() != connection) {
            break;
        }
        forced_now(*names.value);
    } while (forcedAgain_);
    forcedReading_ = false;
}

void TableWatch::mark_forced(Row &row, bool forced) {
    const std::string_view now = forced ? "true" : "false";
    const std::size_t was = row.json.compare(row.forcedAt, 4, "true") == 0 ? 4 : 5;
    if (was == now.size()) {
        return;
    }
    row.json.replace(row.forcedAt, was, now);
}

// A row is marked when it is forced, a part of it is, or it is a part of
// what is.
void TableWatch::forced_now(const std::vector<std::string> &names) {
    // As each page's status asks it every second: the rows are looked at
    // only when it changed.
    if (markedGeneration_ == generation_ && names == marked_) {
        return;
    }
    marked_ = names;
    markedGeneration_ = generation_;
    std::vector<std::string> escaped;
    escaped.reserve(names.size());
    for (const std::string &name : names) {
        escaped.push_back(json_string(name));
    }
    for (Row &row : rows_) {
        const std::string_view name = inside_quotes(name_json(row));
        const bool forced = std::ranges::any_of(escaped, [name](const std::string &json) {
            const std::string_view f = inside_quotes(json);
            return f == name || part_of(f, name) || part_of(name, f);
        });
        mark_forced(row, forced);
    }
}

template <typename Enough>
net::awaitable<bool> TableWatch::wait_for(Enough enough, Deadline by, Failure &why) {
    asked();
    if (enough()) {
        co_return true;
    }
    if (failure_.reason == FailureReason::NONE) {
        net::steady_timer wake(co_await net::this_coro::executor);
        waiting_.push_back(&wake);
        const Unlisted unlisted{waiting_, wake};
        wake.expires_at(by);
        while (!enough() && failure_.reason == FailureReason::NONE) {
            link_.tell_when_read(wake);
            const auto [error] = co_await wake.async_wait(as_result);
            link_.forget_timer(wake);
            const auto state = co_await net::this_coro::cancellation_state;
            if (!error || RouterLink::Clock::now() >= by ||
                state.cancelled() != net::cancellation_type::none) {
                break;
            }
        }
        if (enough()) {
            co_return true;
        }
    }
    told_why(why);
    co_return false;
}

TableWatch::Page TableWatch::page_of(std::uint32_t first, std::uint32_t count,
                                     Before before) const {
    Page page;
    page.generation = generation_;
    page.version = version_;
    page.total = static_cast<std::uint32_t>(rows_.size());
    page.first = std::min<std::uint32_t>(first, page.total);
    const std::uint32_t end = page.first + std::min(count, page.total - page.first);
    std::size_t size = 0;
    for (std::uint32_t i = page.first; i < end; ++i) {
        size += rows_[i].json.size() + 1;
    }
    page.text = before(page);
    page.text.reserve(page.text.size() + size + ROOM_AFTER);
    for (std::uint32_t i = page.first; i < end; ++i) {
        if (i != page.first) {
            page.text += ',';
        }
        page.text += rows_[i].json;
    }
    return page;
}

net::awaitable<std::optional<TableWatch::Page>> TableWatch::page(std::uint32_t first,
                                                                 std::uint32_t count, Before before,
                                                                 Deadline by, Failure &why) {
    const bool ready = co_await wait_for([this] { return current(); }, by, why);
    if (!ready) {
        co_return std::nullopt;
    }
    write_stale();
    co_return page_of(first, count, before);
}

TableWatch::Changes TableWatch::changes_of(std::uint64_t generation, std::uint64_t version) const {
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
    // Its size first: the changes of 10,000 moving values are 200 KB, made
    // four times a second, and are then laid down once.
    constexpr std::size_t AROUND = sizeof "[4294967295,]";
    std::size_t size = 0;
    for (const Row &row : rows_) {
        if (row.changed > version) {
            size += AROUND + row.valueSize;
        }
    }
    changes.changed.reserve(size);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row &row = rows_[i];
        if (row.changed > version) {
            if (!changes.changed.empty()) {
                changes.changed += ',';
            }
            char digits[16];
            char *const end = std::to_chars(digits, digits + sizeof digits, i).ptr;
            changes.changed.append("[")
                .append(digits, static_cast<std::size_t>(end - digits))
                .append(",");
            changes.changed.append(std::string_view(row.json).substr(row.valueAt, row.valueSize));
            changes.changed.append("]");
        }
    }
    return changes;
}

net::awaitable<std::optional<TableWatch::Changes>> TableWatch::changes_since(
    std::uint64_t generation, std::uint64_t version, Deadline by, Failure &why) {
    // Pushed values are the router's as of its last batch: a poll is
    // answered from them at once while the table is watched.
    const auto watched = [this] { return haveTable_ && watched_ == link_.connection(); };
    const bool ready = co_await wait_for(watched, by, why);
    if (!ready) {
        co_return std::nullopt;
    }
    write_stale();
    co_return changes_of(generation, version);
}

}  // namespace plcsim
