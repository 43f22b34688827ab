#include "loginguard.h"

#include <algorithm>
#include <functional>
#include <random>

namespace zqlistener {

std::string LoginGuard::pairKey(const std::string& user, const std::string& address)
{
    // A user name holds no control characters: the newline cannot be part of it.
    return user + '\n' + address;
}

LoginGuard::LoginGuard(std::size_t capacity) : m_capacity(capacity < 1 ? 1 : capacity)
{
    std::random_device random;
    for (int i = 0; i < 4; ++i)
        m_salt += std::to_string(random());
}

std::string LoginGuard::nameKey(const std::string& user, bool known) const
{
    if (known)
        return user;
    // A control character never starts a user name.
    return "\1" + std::to_string(std::hash<std::string>{}(m_salt + user) % UNKNOWN_NAME_GROUPS);
}

LoginGuard::Record* LoginGuard::find(Table& table, const std::string& key)
{
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

LoginGuard::Record& LoginGuard::slot(Table& table, const std::string& key, std::time_t now)
{
    if (auto it = table.find(key); it != table.end())
        return it->second;
    if (table.size() >= m_capacity) {
        // Quiet records past their window go first, then the least recently
        // used one that no check is under way for (under way: a few dozen).
        for (auto it = table.begin(); it != table.end();) {
            const Record& r = it->second;
            if (r.underWay == 0 && r.lockedUntil <= now && now - r.last > LOCK_SECONDS)
                it = table.erase(it);
            else
                ++it;
        }
        auto oldest = table.end();
        for (auto it = table.begin(); table.size() >= m_capacity && it != table.end(); ++it)
            if (it->second.underWay == 0 && (oldest == table.end() || it->second.last < oldest->second.last))
                oldest = it;
        if (table.size() >= m_capacity && oldest != table.end()) {
            table.erase(oldest);
            ++m_forgotten;
        }
    }
    return table[key];
}

GuardVerdict LoginGuard::ask(const std::string& user, const std::string& address, bool known, std::time_t now)
{
    const std::string name = nameKey(user, known);
    const bool mine = known && trusted(user, address);
    Record* a = find(m_addresses, address);
    Record* n = find(m_names, name);
    Record* p = find(m_pairs, pairKey(name, address));
    // An address that logged this name in before passes the name's lock
    // and delay (those are for guessing from everywhere); its own pair
    // record still counts.
    Record* nameRule = mine ? nullptr : n;
    GuardVerdict v;
    for (Record* r : {a, p, nameRule})
        if (r && r->lockedUntil > now) {
            v.kind = VERDICT_LOCKED;
            v.seconds = std::max(v.seconds, int(r->lockedUntil - now));
        }
    if (v.kind == VERDICT_LOCKED)
        return v;
    int wait = 0;
    const struct {
        Record* r;
        int atOnce;
    } limits[] = {{a, ADDRESS_CHECKS_AT_ONCE}, {p, USER_CHECKS_AT_ONCE}, {nameRule, USER_CHECKS_AT_ONCE}};
    for (const auto& l : limits)
        if (l.r) {
            wait = std::max(wait, int(l.r->nextTry - now));
            if (l.r->underWay >= l.atOnce)
                wait = std::max(wait, 1);
        }
    if (wait > 0)
        return GuardVerdict{VERDICT_WAIT, wait};
    for (Record* r : {&slot(m_addresses, address, now), &slot(m_names, name, now),
                      &slot(m_pairs, pairKey(name, address), now)}) {
        ++r->underWay;
        r->last = now;
    }
    return v;
}

bool LoginGuard::fail(Record& r, int lockAfter, std::time_t now)
{
    r.underWay = std::max(0, r.underWay - 1);
    ++r.failures;
    r.last = now;
    r.nextTry = now + std::min(MAX_FAILURE_DELAY_S, 1 << std::min(r.failures - 1, 20));
    if (r.failures < lockAfter || r.lockedUntil > now)
        return false;
    r.lockedUntil = now + LOCK_SECONDS;
    r.failures = 0;
    return true;
}

int LoginGuard::failed(const std::string& user, const std::string& address, bool known, std::time_t now)
{
    const std::string name = nameKey(user, known);
    int locked = fail(slot(m_addresses, address, now), ADDRESS_LOCK_AFTER, now) ? LOCKED_ADDRESS : 0;
    if (fail(slot(m_names, name, now), NAME_LOCK_AFTER, now))
        locked |= LOCKED_NAME;
    if (fail(slot(m_pairs, pairKey(name, address), now), PAIR_LOCK_AFTER, now))
        locked |= LOCKED_PAIR;
    return locked;
}

void LoginGuard::succeeded(const std::string& user, const std::string& address, bool known, std::time_t now)
{
    const std::string name = nameKey(user, known);
    for (Record* r : {&slot(m_names, name, now), &slot(m_pairs, pairKey(name, address), now)}) {
        r->underWay = std::max(0, r->underWay - 1);
        r->failures = 0;
        r->nextTry = 0;
        r->last = now;
    }
    Record& a = slot(m_addresses, address, now);
    a.underWay = std::max(0, a.underWay - 1);
    a.last = now;
    if (!known)
        return;
    m_trusted[pairKey(user, address)] = now;
    if (m_trusted.size() > MAX_TRUSTED_PAIRS) {
        auto oldest = m_trusted.begin();
        for (auto it = m_trusted.begin(); it != m_trusted.end(); ++it)
            if (it->second < oldest->second)
                oldest = it;
        m_trusted.erase(oldest);
    }
}

void LoginGuard::release(Record* r)
{
    if (r)
        r->underWay = std::max(0, r->underWay - 1);
}

void LoginGuard::abandoned(const std::string& user, const std::string& address, bool known)
{
    const std::string name = nameKey(user, known);
    release(find(m_addresses, address));
    release(find(m_names, name));
    release(find(m_pairs, pairKey(name, address)));
}

int LoginGuard::failuresOf(const std::string& user) const
{
    auto it = m_names.find(user);
    return it == m_names.end() ? 0 : it->second.failures;
}

bool LoginGuard::trusted(const std::string& user, const std::string& address) const
{
    return m_trusted.count(pairKey(user, address)) != 0;
}

void SessionStore::add(const std::string& id, const std::string& user)
{
    if (!m_users.count(id))
        m_order.push_back(id);
    m_users[id] = user;
    while (m_users.size() > MAX_SESSIONS && !m_order.empty()) {
        m_users.erase(m_order.front());
        m_order.pop_front();
    }
    // Ids removed by a logoff stay in the order until they come to the front.
    if (m_order.size() > 2 * MAX_SESSIONS) {
        std::deque<std::string> kept;
        for (const std::string& k : m_order)
            if (m_users.count(k))
                kept.push_back(k);
        m_order.swap(kept);
    }
}

bool SessionStore::find(const std::string& id, std::string& user) const
{
    auto it = m_users.find(id);
    if (it == m_users.end())
        return false;
    user = it->second;
    return true;
}

bool SessionStore::remove(const std::string& id)
{
    return m_users.erase(id) != 0;
}

Admission::Decision Admission::admit(const std::string& address)
{
    const bool isKnown = known(address);
    auto mine = m_byAddress.find(address);
    const int holds = mine == m_byAddress.end() ? 0 : mine->second;
    if (holds >= MAX_UNAUTHENTICATED_PER_ADDRESS)
        return {};
    Decision d;
    const bool full = total() >= MAX_UNAUTHENTICATED ||
                      (!isKnown && m_strangers >= MAX_UNAUTHENTICATED - KEPT_FOR_KNOWN);
    if (full) {
        // A stranger takes the place of another stranger only; an address
        // that logged in before, of a stranger first.
        d.victim = victimFor(address, true);
        if (d.victim == NONE && isKnown)
            d.victim = victimFor(address, false);
        if (d.victim == NONE)
            return {};
    }
    d.id = m_next++;
    m_places[d.id] = Place{address, isKnown, false};
    ++m_byAddress[address];
    if (!isKnown)
        ++m_strangers;
    return d;
}

long Admission::victimFor(const std::string& address, bool strangersOnly) const
{
    auto mine = m_byAddress.find(address);
    int most = mine == m_byAddress.end() ? 0 : mine->second;
    long victim = NONE;
    // Places are in age order: the first idle one seen of an address is its oldest.
    for (const auto& [id, place] : m_places) {
        if (place.busy || (strangersOnly && place.known))
            continue;
        const int held = m_byAddress.at(place.address);
        if (held > most) {
            most = held;
            victim = id;
        }
    }
    return victim;
}

void Admission::release(long id)
{
    auto it = m_places.find(id);
    if (it == m_places.end())
        return;
    auto a = m_byAddress.find(it->second.address);
    if (a != m_byAddress.end() && --a->second <= 0)
        m_byAddress.erase(a);
    if (!it->second.known)
        --m_strangers;
    m_places.erase(it);
}

void Admission::setBusy(long id, bool busy)
{
    if (auto it = m_places.find(id); it != m_places.end())
        it->second.busy = busy;
}

void Admission::remember(const std::string& address)
{
    m_known[address] = ++m_knownClock;
    if (m_known.size() <= MAX_KNOWN_ADDRESSES)
        return;
    auto oldest = m_known.begin();
    for (auto it = m_known.begin(); it != m_known.end(); ++it)
        if (it->second < oldest->second)
            oldest = it;
    m_known.erase(oldest);
}

} // namespace zqlistener
