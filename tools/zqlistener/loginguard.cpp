#include "loginguard.h"

#include <algorithm>

namespace zqlistener {

void LoginGuard::forget(Table& table, std::time_t now)
{
    for (auto it = table.begin(); it != table.end();) {
        const Record& r = it->second;
        if (r.underWay == 0 && r.lockedUntil <= now && now - r.last > LOCK_SECONDS)
            it = table.erase(it);
        else
            ++it;
    }
}

GuardVerdict LoginGuard::ask(const std::string& user, const std::string& address, std::time_t now)
{
    if (records() >= MAX_GUARD_RECORDS) {
        forget(m_users, now);
        forget(m_addresses, now);
    }
    auto u = m_users.find(user);
    auto a = m_addresses.find(address);
    GuardVerdict v;
    for (auto* r : {u != m_users.end() ? &u->second : nullptr, a != m_addresses.end() ? &a->second : nullptr})
        if (r && r->lockedUntil > now) {
            v.kind = VERDICT_LOCKED;
            v.seconds = std::max(v.seconds, int(r->lockedUntil - now));
        }
    if (v.kind == VERDICT_LOCKED)
        return v;
    int wait = 0;
    if (u != m_users.end()) {
        wait = std::max(wait, int(u->second.nextTry - now));
        if (u->second.underWay >= USER_CHECKS_AT_ONCE)
            wait = std::max(wait, 1);
    }
    if (a != m_addresses.end()) {
        wait = std::max(wait, int(a->second.nextTry - now));
        if (a->second.underWay >= ADDRESS_CHECKS_AT_ONCE)
            wait = std::max(wait, 1);
    }
    if (wait > 0)
        return GuardVerdict{VERDICT_WAIT, wait};
    // A full table takes no new names: their checks wait until room is made.
    if (records() + 2 > MAX_GUARD_RECORDS && (u == m_users.end() || a == m_addresses.end()))
        return GuardVerdict{VERDICT_WAIT, 1};
    Record& ur = m_users[user];
    Record& ar = m_addresses[address];
    ++ur.underWay;
    ++ar.underWay;
    ur.last = ar.last = now;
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

bool LoginGuard::failed(const std::string& user, const std::string& address, std::time_t now)
{
    const bool userLocked = fail(m_users[user], USER_LOCK_AFTER, now);
    const bool addressLocked = fail(m_addresses[address], ADDRESS_LOCK_AFTER, now);
    return userLocked || addressLocked;
}

void LoginGuard::succeeded(const std::string& user, const std::string& address, std::time_t now)
{
    Record& u = m_users[user];
    u.underWay = std::max(0, u.underWay - 1);
    u.failures = 0;
    u.nextTry = 0;
    u.last = now;
    Record& a = m_addresses[address];
    a.underWay = std::max(0, a.underWay - 1);
    a.last = now;
}

void LoginGuard::abandoned(const std::string& user, const std::string& address)
{
    for (auto* t : {&m_users, &m_addresses}) {
        auto it = t->find(t == &m_users ? user : address);
        if (it != t->end())
            it->second.underWay = std::max(0, it->second.underWay - 1);
    }
}

int LoginGuard::failuresOf(const std::string& user) const
{
    auto it = m_users.find(user);
    return it == m_users.end() ? 0 : it->second.failures;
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

bool Admission::admit(const std::string& address)
{
    int& mine = m_byAddress[address];
    if (m_total >= MAX_UNAUTHENTICATED || mine >= MAX_UNAUTHENTICATED_PER_ADDRESS) {
        if (mine == 0)
            m_byAddress.erase(address);
        return false;
    }
    ++mine;
    ++m_total;
    return true;
}

void Admission::release(const std::string& address)
{
    auto it = m_byAddress.find(address);
    if (it == m_byAddress.end())
        return;
    --m_total;
    if (--it->second <= 0)
        m_byAddress.erase(it);
}

} // namespace zqlistener
