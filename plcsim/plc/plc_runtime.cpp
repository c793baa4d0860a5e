#include "plcsim/plc/plc_runtime.h"

#include <algorithm>
#include <cstring>

#include "wire/kiv_status.h"

namespace plcsim {

namespace {

constexpr const char *WATCHED_VARIABLE = "MAIN.PLCVar";

// T is unsigned even for a signed variable, so the wrap is well defined: an INT at 32767 goes to
// 0x8000, which reads as -32768. memcpy spares the bytes any need for alignment.
template <typename T>
void count_up(std::vector<std::uint8_t> &value) {
    T v{};
    std::memcpy(&v, value.data(), sizeof v);
    ++v;
    std::memcpy(value.data(), &v, sizeof v);
}

// Whole numbers wrap around, as they do in the PLC.
Symbol *countable(Symbol *s) {
    if (s == nullptr || !s->type.elementary()) {
        return nullptr;
    }
    switch (s->type.element) {
    case Elementary::BOOL:
    case Elementary::REAL:
    case Elementary::LREAL:
    case Elementary::STRING:
        return nullptr;
    default:
        return s;
    }
}

}  // namespace

PlcRuntime::PlcRuntime(SymbolTable symbols)
    : symbols_(std::move(symbols)),
      watched_(countable(symbols_.find(WATCHED_VARIABLE))),
      started_(Clock::now()),
      told_(started_),
      random_(std::random_device{}()),
      entries_(symbols_),
      written_(0, entries_.count()) {
    for (Symbol &s : symbols_.symbols()) {
        if (s.behaviour) {
            add_moving(s, 0, s.type, *s.behaviour);
        }
        for (const MovingPart &m : s.movingParts) {
            if (const auto part = symbols_.resolve(s.name + m.path)) {
                add_moving(s, part->offset, part->type, m.behaviour);
            }
        }
        visit_blocks(s.type, 0, [this, &s](StandardBlock block, std::uint32_t offset) {
            blocks_.push_back(
                {block, &s, offset, standard_block_type(block).size(), {}, std::nullopt});
        });
    }
    find_next_step();
}

void PlcRuntime::start(Clock::time_point now, std::chrono::milliseconds cycle) {
    started_ = now;
    told_ = now;
    moving_.restart();
    if (cycle.count() > 0 && watched_ != nullptr && !watched_->behaviour) {
        Behaviour count;
        count.kind = BehaviourKind::COUNT;
        count.wholeStep = 1;
        count.period = cycle;
        count.text = "count 1 every " + std::to_string(cycle.count()) + "ms";
        watched_->behaviour = count;  // listed as its own would be
        add_moving(*watched_, 0, watched_->type, count);
    }
    for (RunningBlock &b : blocks_) {
        run_block(b, now);
    }
    find_next_step();
}

void PlcRuntime::advance(Clock::time_point now) {
    told_ = std::max(told_, now);
    if (!nextStep_ || now < *nextStep_) {
        return;  // nothing is due
    }
    if (const std::size_t moved = moving_.advance(now - started_, random_, written_)) {
        // Whatever they wrote, the forced parts among them read as forced.
        for (const Force &f : forces_) {
            std::copy(f.bytes.begin(), f.bytes.end(), f.part.value().begin());
        }
        writes_ += moved;  // each value a write, as a client's would be
    }
    for (RunningBlock &b : blocks_) {
        if (b.due && *b.due <= now) {
            run_block(b, now);
        }
    }
    find_next_step();
}

void PlcRuntime::find_next_step() {
    nextStep_.reset();
    if (const auto due = moving_.next_due()) {
        nextStep_ = started_ + std::chrono::duration_cast<Clock::duration>(*due);
    }
    for (const RunningBlock &b : blocks_) {
        if (b.due && (!nextStep_ || *b.due < *nextStep_)) {
            nextStep_ = b.due;
        }
    }
}

// A client's write comes at the machine's time, which a test's chosen
// clock may run ahead of: the blocks' clock takes the later, so that it
// never runs back.
PlcRuntime::Clock::time_point PlcRuntime::now() const { return std::max(told_, Clock::now()); }

// Its bytes changed count as a write, so that a watcher hears of an output
// that moved.
void PlcRuntime::run_block(RunningBlock &b, Clock::time_point now) {
    const std::span<std::uint8_t> bytes =
        std::span<std::uint8_t>(b.symbol->value).subspan(b.offset, b.size);
    const std::vector<std::uint8_t> before(bytes.begin(), bytes.end());
    b.due = evaluate_block(b.block, b.memory, bytes, now);
    hold_forced(b.symbol);
    if (!std::equal(bytes.begin(), bytes.end(), before.begin())) {
        wrote(*b.symbol, b.offset, b.size);
    }
}

void PlcRuntime::run_blocks_in(const SymbolPart &part) {
    const std::less<const Symbol *> before;
    const auto first = std::lower_bound(
        blocks_.begin(), blocks_.end(), part.symbol,
        [&](const RunningBlock &b, const Symbol *s) { return before(b.symbol, s); });
    const auto last = std::upper_bound(
        first, blocks_.end(), part.symbol,
        [&](const Symbol *s, const RunningBlock &b) { return before(s, b.symbol); });
    const auto at = now();
    const std::uint32_t end = part.offset + part.type.size();
    for (auto b = first; b != last; ++b) {
        if (b->offset < end && part.offset < b->offset + b->size) {
            run_block(*b, at);
            // Sooner only: one that stopped leaves at worst a step that
            // finds nothing due, and the next step is found anew then.
            if (b->due && (!nextStep_ || *b->due < *nextStep_)) {
                nextStep_ = b->due;
            }
        }
    }
}

std::int32_t PlcRuntime::write(const SymbolPart &part, std::span<const std::uint8_t> bytes) {
    if (part.constant()) {
        return KIV_STATUS_READ_ONLY;
    }
    if (outside_range(part.type, bytes)) {
        return KIV_STATUS_OUT_OF_RANGE;
    }
    std::copy(bytes.begin(), bytes.end(), part.value().begin());
    hold_forced(part.symbol);
    wrote(part);
    run_blocks_in(part);
    return KIV_OK;
}

std::int32_t PlcRuntime::force(const SymbolPart &part, std::span<const std::uint8_t> bytes) {
    if (part.constant()) {
        return KIV_STATUS_READ_ONLY;
    }
    if (outside_range(part.type, bytes)) {
        return KIV_STATUS_OUT_OF_RANGE;
    }
    const auto same = std::find_if(forces_.begin(), forces_.end(),
                                   [&part](const Force &f) { return f.part.name == part.name; });
    if (same != forces_.end()) {
        forces_.erase(same);  // forced anew, it counts as the latest
    }
    forces_.push_back({part, {bytes.begin(), bytes.end()}});
    hold_forced(part.symbol);
    wrote(part);
    run_blocks_in(part);
    return KIV_OK;
}

// A force let go counts as a write: a reader of the table sees that
// something may have changed, its marks among it.
bool PlcRuntime::unforce(std::string_view name) {
    const auto same = std::find_if(forces_.begin(), forces_.end(),
                                   [name](const Force &f) { return f.part.name == name; });
    if (same == forces_.end()) {
        return false;  // a name is forced at most once (see force)
    }
    const SymbolPart part = same->part;
    forces_.erase(same);
    wrote(part);
    run_blocks_in(part);
    return true;
}

std::size_t PlcRuntime::unforce_all() {
    const std::vector<Force> released = std::exchange(forces_, {});
    if (!released.empty()) {
        wrote();  // one write, however many let go
    }
    for (const Force &f : released) {
        mark_written(*f.part.symbol, f.part.offset, f.part.type.size());
        run_blocks_in(f.part);
    }
    return released.size();
}

bool PlcRuntime::forced(const SymbolPart &part) const {
    const std::uint32_t end = part.offset + part.type.size();
    return std::any_of(forces_.begin(), forces_.end(), [&](const Force &f) {
        return f.part.symbol == part.symbol && f.part.offset < end &&
               part.offset < f.part.offset + f.part.type.size();
    });
}

void PlcRuntime::wrote(const Symbol &symbol, std::uint32_t offset, std::uint32_t size) {
    wrote();
    mark_written(symbol, offset, size);
}

// Its entries found once, so that a step marks them without a search.
void PlcRuntime::add_moving(Symbol &symbol, std::uint32_t offset, const PlcType &type,
                            const Behaviour &behaviour) {
    std::vector<std::uint32_t> entries;
    entries_.entries_in(symbol, offset, type.size(),
                        [&entries](std::uint32_t entry) { entries.push_back(entry); });
    moving_.add(symbol, offset, type, behaviour, entries);
}

void PlcRuntime::mark_written(const Symbol &symbol, std::uint32_t offset, std::uint32_t size) {
    entries_.entries_in(symbol, offset, size, [this](std::uint32_t entry) { written_.add(entry); });
}

// Whatever has just written the symbol, its forced parts read as forced,
// the latest force over the ones before it.
void PlcRuntime::hold_forced(const Symbol *symbol) {
    for (const Force &f : forces_) {
        if (f.part.symbol == symbol) {
            std::copy(f.bytes.begin(), f.bytes.end(), f.part.value().begin());
        }
    }
}

void PlcRuntime::cycle() {
    if (watched_ == nullptr) {
        return;
    }
    count_one();
    hold_forced(watched_);
    wrote(*watched_, 0, watched_->type.size());
}

void PlcRuntime::count_one() {
    switch (watched_->value.size()) {
    case 1:
        count_up<std::uint8_t>(watched_->value);
        break;
    case 2:
        count_up<std::uint16_t>(watched_->value);
        break;
    case 4:
        count_up<std::uint32_t>(watched_->value);
        break;
    default:
        count_up<std::uint64_t>(watched_->value);
    }
}

std::uint32_t PlcRuntime::next_handle() {
    // Numbers run up to 2^32 - 1 before they come round again, so a handle
    // still held by then is the only one that could be met twice; the
    // router skips those.
    if (++lastHandle_ == 0) {
        // 0 stands for no handle, so the wrap goes on to 1.
        lastHandle_ = 1;
    }
    return lastHandle_;
}

bool PlcRuntime::inject_failure(std::uint32_t group, std::int32_t status, std::uint32_t count,
                                std::size_t maxGroups) {
    if (count == 0) {
        failures_.erase(group);
        return true;
    }
    if (failures_.size() >= maxGroups && !failures_.contains(group)) {
        return false;
    }
    failures_[group] = {status, count};
    return true;
}

std::optional<std::int32_t> PlcRuntime::take_failure(std::uint32_t group) {
    const auto it = failures_.find(group);
    if (it == failures_.end()) {
        return std::nullopt;
    }
    const std::int32_t status = it->second.status;
    if (--it->second.count == 0) {
        failures_.erase(it);
    }
    return status;
}

bool PlcRuntime::inject_delay(std::uint32_t group, std::chrono::milliseconds delay,
                              std::uint32_t count, std::size_t maxGroups) {
    if (delay.count() <= 0 || count == 0) {
        delays_.erase(group);
        return true;
    }
    if (delays_.size() >= maxGroups && !delays_.contains(group)) {
        return false;
    }
    delays_[group] = {delay, count};
    return true;
}

bool PlcRuntime::inject_fault(std::uint32_t group, wire::FaultKind kind, std::uint32_t count,
                              std::uint32_t chance, std::uint32_t outOf, std::size_t maxFaults) {
    const auto key = std::pair(group, kind);
    if (count == 0) {
        faults_.erase(key);
        return true;
    }
    if (faults_.size() >= maxFaults && !faults_.contains(key)) {
        return false;
    }
    faults_[key] = {count, chance, outOf, 0};
    return true;
}

std::optional<PlcRuntime::MetFault> PlcRuntime::take_fault(std::uint32_t group) {
    if (faults_.empty()) {
        return std::nullopt;  // the usual case costs no lookup
    }
    for (const wire::FaultKind kind :
         {wire::FaultKind::CUT, wire::FaultKind::DROP, wire::FaultKind::GARBLE}) {
        const auto it = faults_.find(std::pair(group, kind));
        if (it == faults_.end()) {
            continue;
        }
        PendingFault &f = it->second;
        // mt19937_64's numbers are the same on every machine, and so is a
        // remainder of them, where a library's distribution need not be.
        if (f.chance < f.outOf && random_() % f.outOf >= f.chance) {
            continue;
        }
        const MetFault met{kind, kind == wire::FaultKind::GARBLE && f.met % 2 == 1};
        ++f.met;
        if (f.count != EVERY_REQUEST && --f.count == 0) {
            faults_.erase(it);
        }
        return met;
    }
    return std::nullopt;
}

std::optional<std::chrono::milliseconds> PlcRuntime::take_delay(std::uint32_t group) {
    if (delays_.empty()) {
        return std::nullopt;  // the usual case costs no lookup
    }
    const auto it = delays_.find(group);
    if (it == delays_.end()) {
        return std::nullopt;
    }
    const auto delay = it->second.delay;
    if (it->second.count != EVERY_REQUEST && --it->second.count == 0) {
        delays_.erase(it);
    }
    return delay;
}

}  // namespace plcsim
