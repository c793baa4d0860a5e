/*
 * Keeps the count of connections and the queue of unproven ones in step. A newcomer is counted by
 * join, not by admit. An eviction takes its connection off the count at once, so leave does not do
 * it again for an evicted member.
 */
#include "plcsim/web/connection_roster.h"

namespace plcsim {

bool ConnectionRoster::admit() {
    if (count_ < cap_) {
        return true;
    }
    if (unproven_.empty()) {
        return false;
    }
    Member *oldest = unproven_.front();
    unproven_.pop_front();
    oldest->unproven = false;
    oldest->evicted = true;
    --count_;
    boost::system::error_code ignored;
    oldest->socket->close(ignored);  // its pending read ends, and the connection with it
    return true;
}

void ConnectionRoster::join(Member &) { ++count_; }

void ConnectionRoster::leave(Member &member) {
    // Off the queue first, so that no pointer to a departing member stays in it.
    proven(member);
    if (!member.evicted) {
        --count_;
    }
}

void ConnectionRoster::unproven(Member &member) {
    // A second call while queued changes nothing, so the member keeps its age.
    if (!member.unproven && !member.evicted) {
        member.place = unproven_.insert(unproven_.end(), &member);
        member.unproven = true;
    }
}

void ConnectionRoster::proven(Member &member) {
    if (member.unproven) {
        unproven_.erase(member.place);
        member.unproven = false;
    }
}

bool ConnectionRoster::take_stream() {
    if (streams_ >= streamCap_) {
        return false;
    }
    ++streams_;
    return true;
}

}  // namespace plcsim
