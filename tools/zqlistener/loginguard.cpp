#include "loginguard.h"

#include "zqs/platform/securerandom.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <tuple>

namespace zqlistener {

std::string LoginGuard::pairKey(const std::string& user, const std::string& address)
{
    // A user name holds no control characters: the newline cannot be part of it.
    return user + '\n' + address;
}

LoginGuard::LoginGuard(std::size_t capacity, std::string salt)
    : m_capacity(capacity < 1 ? 1 : capacity), m_salt(std::move(salt))
{
    std::random_device random;
    for (int i = 0; m_salt.empty() && i < 4; ++i)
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

namespace {
// What each connection adds to its address's share, in seconds held.
constexpr double ARRIVAL_SHARE_S = 1;
}

double Admission::heldFor(std::time_t seconds)
{
    return double(std::max<std::time_t>(0, seconds - YOUNG_PLACE_S));
}

Admission::Admission(int places, std::uint64_t seed)
    : m_capacity(std::clamp(places, MIN_HANDSHAKES, MAX_HANDSHAKES)), m_draws(drawsPerSecond()), m_random(seed)
{
}

Admission::Admission(int places) : Admission(places, 0)
{
    // Seeded from the system's source: the victim among equals and the
    // lottery's turns cannot be foretold from outside.
    std::uint64_t seed = 0;
    if (!zq::platform::fillSecureRandom(reinterpret_cast<std::uint8_t*>(&seed), sizeof seed))
        seed = std::random_device{}();
    m_random.seed(seed);
}

int Admission::drawsPerSecond() const
{
    return std::max(1, (m_capacity - KEPT_FOR_KNOWN) / YOUNG_PLACE_S);
}

int Admission::holds(const std::string& address) const
{
    auto it = m_byAddress.find(address);
    return it == m_byAddress.end() ? 0 : it->second;
}

std::string Admission::keeperAt(const std::string& address) const
{
    auto names = m_namesAt.find(address);
    if (names == m_namesAt.end())
        return {};
    std::string keeper;
    int least = KNOWN_PLACES_PER_NAME;
    for (const std::string& name : names->second) {
        auto kept = m_keptOf.find(name);
        const int holding = kept == m_keptOf.end() ? 0 : kept->second;
        if (holding < least) {
            least = holding;
            keeper = name;
        }
    }
    return keeper;
}

int Admission::turnsOf(const std::string& address) const
{
    auto it = m_turnsOf.find(address);
    return it == m_turnsOf.end() ? 0 : it->second;
}

void Admission::rankLine(std::time_t now)
{
    if (m_rankedAt == now)
        return;
    m_order.clear();
    for (auto& [id, turn] : m_line) {
        turn.standing = standingOf(turn.address, now);
        m_order.emplace(turn.standing, turn.ticket, id);
    }
    m_rankedAt = now;
}

void Admission::addTurn(long id, Turn turn)
{
    m_order.emplace(turn.standing, turn.ticket, id);
    ++m_turnsOf[turn.address];
    m_line.emplace(id, std::move(turn));
    m_lineSettled = false;
}

std::map<long, Admission::Turn>::iterator Admission::removeTurn(std::map<long, Turn>::iterator it)
{
    m_order.erase(Rank{it->second.standing, it->second.ticket, it->first});
    if (auto n = m_turnsOf.find(it->second.address); n != m_turnsOf.end() && --n->second <= 0)
        m_turnsOf.erase(n);
    return m_line.erase(it);
}

Admission::Standing Admission::standingOf(const std::string& address, std::time_t now, double holding) const
{
    const int ranked = dropsOf(address, now) >= DROPS_THAT_RANK ? 1 : 0;
    const int own = levelOf(shareOf(address, now) + holding);
    const int network = levelOf((networkShareOf(address, now) + holding) / NETWORK_SHARE_FACTOR);
    return {strikesOf(address, now), std::max(own, network) + ranked};
}

int Admission::levelOf(double share)
{
    int level = 0;
    for (double bound = SHARE_LEVEL_S; share >= bound && level < 32; bound *= 2)
        ++level;
    return level;
}

double Admission::worn(const Share& share, std::time_t now)
{
    const double since = double(std::max<std::time_t>(0, now - share.at));
    return share.seconds * std::exp2(-since / SHARE_HALF_LIFE_S);
}

double Admission::shareIn(const Shares& shares, const std::string& key, std::time_t now)
{
    auto it = shares.find(key);
    return it == shares.end() ? 0 : worn(it->second, now);
}

double Admission::shareOf(const std::string& address, std::time_t now) const
{
    return shareIn(m_shares, address, now);
}

double Admission::networkShareOf(const std::string& address, std::time_t now) const
{
    return shareIn(m_networkShares, networkOf(address), now);
}

std::string Admission::networkOf(const std::string& address)
{
    int dots = 0;
    for (std::size_t i = 0; i < address.size(); ++i) {
        const char c = address[i];
        if (c == '.' && ++dots == 3)
            return address.substr(0, i);
        if (c != '.' && (c < '0' || c > '9'))
            break;
    }
    return address;
}

void Admission::addTo(Shares& shares, const std::string& key, double seconds, std::time_t now)
{
    if (shares.size() >= MAX_PENALTY_RECORDS && shares.count(key) == 0) {
        // Full: shares worn down to nothing go, else the smallest (the
        // addresses that held the most are the ones worth remembering).
        auto least = shares.end();
        double leastShare = 0;
        for (auto it = shares.begin(); it != shares.end();) {
            const double share = worn(it->second, now);
            if (share < 0.5) {
                it = shares.erase(it);
                continue;
            }
            if (least == shares.end() || share < leastShare) {
                least = it;
                leastShare = share;
            }
            ++it;
        }
        // Those within twice the smallest go together: a crowd of fresh
        // addresses does not make every newcomer go through the table.
        if (shares.size() >= MAX_PENALTY_RECORDS && least != shares.end())
            std::erase_if(shares, [&](const auto& r) { return worn(r.second, now) <= 2 * leastShare; });
    }
    const double before = shareIn(shares, key, now);
    Share& share = shares[key];
    share.seconds = std::max(0.0, before + seconds);
    share.at = std::max(share.at, now);
}

void Admission::addShare(const std::string& address, double seconds, std::time_t now)
{
    addTo(m_shares, address, std::max(0.0, seconds), now);
    addTo(m_networkShares, networkOf(address), std::max(0.0, seconds), now);
}

bool Admission::drawLeft(std::time_t now)
{
    if (now > m_drawsAt) {
        const std::time_t refill = (now - m_drawsAt) * drawsPerSecond();
        m_draws = int(std::min<std::time_t>(drawsPerSecond(), m_draws + refill));
        m_drawsAt = now;
    }
    return m_draws > 0;
}

Admission::Decision Admission::admit(const std::string& address, std::time_t now)
{
    m_clock = std::max(m_clock, now);
    // Each connection counts, refused ones too: an address that reconnects
    // at once whenever it is refused soon ranks behind.
    addShare(address, ARRIVAL_SHARE_S, now);
    if (holds(address) + turnsOf(address) >= MAX_UNAUTHENTICATED_PER_ADDRESS)
        return {};
    // Only a known address with a kept place to spare passes those waiting.
    if (m_line.empty() || !keeperAt(address).empty()) {
        Decision d = placeNow(m_next, address, now, Taking::WORSE, now);
        if (d.id != NONE) {
            ++m_next;
            return d;
        }
    }
    return join(address, now);
}

Admission::Decision Admission::join(const std::string& address, std::time_t now)
{
    Decision d;
    // Its arrival in ms, less a random part of up to the longest wait: about
    // in order of arrival, but a turn may go before others that came up to
    // WAIT_SECONDS earlier (a bad draw is not kept out for ever).
    constexpr std::int64_t SPREAD_MS = std::int64_t(WAIT_SECONDS) * 1000;
    const std::int64_t ticket = std::int64_t(now) * 1000 - std::int64_t(m_random() % std::uint64_t(SPREAD_MS));
    rankLine(now);
    const Standing standing = standingOf(address, now);
    if (m_line.size() >= m_lineLimit && !m_order.empty()) {
        const auto& [worstStanding, worstTicket, worst] = *m_order.rbegin();
        if (!(std::pair{standing, ticket} < std::pair{worstStanding, worstTicket}))
            return {};
        // Put out for a better one: like a drop, not of its own doing.
        d.bumped = worst;
        removeTurn(m_line.find(worst));
    }
    d.id = m_next++;
    d.waits = true;
    addTurn(d.id, Turn{address, now, ticket, standing});
    return d;
}

std::vector<Admission::Decision> Admission::serveWaiting(std::time_t now)
{
    m_clock = std::max(m_clock, now);
    std::vector<Admission::Decision> served;
    drawFromLine(now, served);
    serveByStanding(now, served);
    return served;
}

void Admission::drawFromLine(std::time_t now, std::vector<Decision>& served)
{
    while (!m_line.empty() && m_noLotteryVictimAt != now && drawLeft(now)) {
        // Every turn not ranked last, weighed by its wait alone (seconds
        // waited plus one, squared), never by its network or share: a
        // newcomer's chance does not depend on where the crowd comes from. A
        // line the draws come round is so served about in order and a turn is
        // rarely left to wait out its time; a line too long for that leaves
        // each turn the share an even draw would.
        std::vector<std::pair<long, std::uint64_t>> drawable;
        std::uint64_t total = 0;
        for (const auto& [id, turn] : m_line)
            if (strikesOf(turn.address, now) < PENALTY_STRIKES) {
                const auto waited = std::uint64_t(std::clamp<std::time_t>(now - turn.since, 0, WAIT_SECONDS)) + 1;
                total += waited * waited;
                drawable.emplace_back(id, total);
            }
        if (drawable.empty())
            return;
        const std::uint64_t pick = m_random() % total;
        const auto drawn = std::upper_bound(drawable.begin(), drawable.end(), pick,
                                            [](std::uint64_t p, const auto& d) { return p < d.second; });
        const auto it = m_line.find(drawn->first);
        Decision d = placeNow(it->first, it->second.address, now, Taking::LOTTERY, it->second.since);
        if (d.id == NONE) {
            // Every place young or busy: nothing to take until a later second.
            m_noLotteryVictimAt = now;
            return;
        }
        --m_draws;
        served.push_back(d);
        removeTurn(it);
    }
}

void Admission::serveByStanding(std::time_t now, std::vector<Decision>& served)
{
    if (m_line.empty() || (m_lineSettled && m_settledAt == now))
        return;
    rankLine(now);
    for (bool again = true; again && !m_line.empty();) {
        again = false;
        // An address that found no place finds none for its other turns
        // either.
        std::set<std::string> placeless;
        // A stranger that found no place: none that stands no better and
        // holds no fewer finds one either (a long line is not gone through
        // place by place for each of its turns).
        struct Failed {
            Standing standing;
            int holds = 0;
        };
        std::optional<Failed> failed;
        for (const auto& [standing, ticket, id] : m_order) {
            const auto it = m_line.find(id);
            const std::string& address = it->second.address;
            if (placeless.count(address))
                continue;
            const bool stranger = keeperAt(address).empty();
            const int mine = holds(address);
            if (stranger && failed && standing >= failed->standing && mine >= failed->holds)
                continue;
            Decision d = placeNow(id, address, now, Taking::STANDING, it->second.since);
            if (d.id == NONE) {
                placeless.insert(address);
                if (stranger && !failed)
                    failed = Failed{standing, mine};
                continue;
            }
            served.push_back(d);
            removeTurn(it);
            again = true;
            break;
        }
    }
    m_lineSettled = true;
    m_settledAt = now;
}

std::vector<long> Admission::expireWaiting(std::time_t now)
{
    m_clock = std::max(m_clock, now);
    std::vector<long> expired;
    for (auto it = m_line.begin(); it != m_line.end();)
        if (now - it->second.since >= WAIT_SECONDS) {
            expired.push_back(it->first);
            addShare(it->second.address, double(now - it->second.since), now);
            it = removeTurn(it);
        } else {
            ++it;
        }
    return expired;
}

void Admission::leaveLine(long turn)
{
    auto it = m_line.find(turn);
    if (it == m_line.end())
        return;
    addShare(it->second.address, double(m_clock - it->second.since), m_clock);
    removeTurn(it);
}

Admission::Decision Admission::placeNow(long id, const std::string& address, std::time_t now, Taking taking,
                                        std::time_t arrived)
{
    // A known address beyond its names' kept places is a stranger here.
    const std::string keeper = keeperAt(address);
    const bool kept = !keeper.empty();
    Decision d;
    const bool full = total() >= m_capacity || (!kept && m_strangers >= m_capacity - KEPT_FOR_KNOWN);
    if (full) {
        // A stranger takes the place of another stranger only; an address
        // that logged in before, of a stranger first.
        Victim v = victimFor(address, true, taking, now);
        if (v.id == NONE && kept)
            v = victimFor(address, false, taking, now);
        if (v.id == NONE)
            return {};
        // Its place is given back now, so that no other newcomer is given it too.
        add(m_drops, m_places.at(v.id).address, now);
        giveBack(v.id, now, false);
        d.victim = v.id;
    }
    d.id = id;
    m_places[id] = Place{address, keeper, false, PROGRESS_CONNECTED, now, arrived};
    ++m_byAddress[address];
    if (kept)
        ++m_keptOf[keeper];
    else
        ++m_strangers;
    return d;
}

Admission::Victim Admission::victimFor(const std::string& address, bool strangersOnly, Taking taking,
                                       std::time_t now)
{
    const int mine = holds(address);
    const Standing own = standingOf(address, now);
    // Lower is worth less: (taken by the lottery, -standing, progress,
    // -places of its address). Among the least worthy one is taken at
    // random, or by the lottery the oldest.
    std::tuple<int, int, int, int, int> least{};
    Victim victim;
    std::time_t oldest = 0;
    std::uint64_t equals = 0;
    for (const auto& [id, place] : m_places) {
        if (place.busy || (strangersOnly && place.known()))
            continue;
        // Every handshake has its first seconds, whatever its network or
        // share: a user's TLS on a busy machine and an answer typed in 8 s
        // finish first. Only a newcomer with fewer strikes ends it sooner.
        const bool young = now - place.since < YOUNG_PLACE_S;
        // Past them, the time it has held on so far (its wait in the line
        // too) counts: a crowd that sits until it is ended ranks behind a
        // newcomer from an address that held less.
        const double holding = young ? 0 : heldFor(now - place.arrived);
        const Standing standing = standingOf(place.address, now, holding);
        const int held = m_byAddress.at(place.address);
        const bool worse = standing.first > own.first ||
                           (taking == Taking::WORSE && !young &&
                            (standing > own || (standing == own && held >= mine + 2)));
        const bool drawn = !worse && taking == Taking::LOTTERY && !young;
        if (!worse && !drawn)
            continue;
        const std::tuple<int, int, int, int, int> worth{drawn ? 1 : 0, -standing.first, -standing.second,
                                                       int(place.progress), -held};
        if (victim.id == NONE || worth < least) {
            least = worth;
            victim = Victim{id, drawn};
            oldest = place.since;
            equals = 1;
        } else if (worth == least && drawn) {
            if (place.since < oldest) {
                victim = Victim{id, drawn};
                oldest = place.since;
            }
        } else if (worth == least && m_random() % ++equals == 0) {
            victim = Victim{id, drawn};
        }
    }
    return victim;
}

void Admission::release(long id)
{
    if (m_places.count(id) == 0)
        return;
    giveBack(id, m_clock, true);
}

void Admission::giveBack(long id, std::time_t now, bool counted)
{
    auto it = m_places.find(id);
    if (it == m_places.end())
        return;
    // A handshake that logged in (or is being checked) took nothing from
    // others; one ended to make room did not choose to hold on (it counted
    // while it held, see victimFor).
    if (counted && !it->second.busy)
        addShare(it->second.address, double(now - it->second.arrived), now);
    auto a = m_byAddress.find(it->second.address);
    if (a != m_byAddress.end() && --a->second <= 0)
        m_byAddress.erase(a);
    m_lineSettled = false;
    m_noLotteryVictimAt = -1;
    if (!it->second.known())
        --m_strangers;
    else if (auto k = m_keptOf.find(it->second.keptFor); k != m_keptOf.end() && --k->second <= 0)
        m_keptOf.erase(k);
    m_places.erase(it);
}

void Admission::setBusy(long id, bool busy)
{
    if (auto it = m_places.find(id); it != m_places.end())
        it->second.busy = busy;
    m_lineSettled = false;
}

void Admission::setProgress(long id, Progress progress)
{
    if (auto it = m_places.find(id); it != m_places.end())
        it->second.progress = progress;
}

int Admission::countOf(const Counts& counts, const std::string& address, int top, std::time_t now)
{
    auto it = counts.find(address);
    if (it == counts.end() || now - it->second.last > PENALTY_SECONDS)
        return 0;
    return std::min(it->second.count, top);
}

int Admission::add(Counts& counts, const std::string& address, std::time_t now)
{
    auto it = counts.find(address);
    if (it == counts.end() && counts.size() >= MAX_PENALTY_RECORDS) {
        // Full: counts past their time go, else the least recent record.
        std::erase_if(counts, [now](const auto& r) { return now - r.second.last > PENALTY_SECONDS; });
        if (counts.size() >= MAX_PENALTY_RECORDS)
            counts.erase(std::min_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                return a.second.last < b.second.last;
            }));
    }
    Counted& c = counts[address];
    if (now - c.last > PENALTY_SECONDS)
        c.count = 0;
    c.last = now;
    return ++c.count;
}

int Admission::strikesOf(const std::string& address, std::time_t now) const
{
    return countOf(m_strikes, address, PENALTY_STRIKES, now);
}

int Admission::dropsOf(const std::string& address, std::time_t now) const
{
    return countOf(m_drops, address, DROPS_THAT_RANK, now);
}

bool Admission::strike(const std::string& address, std::time_t now)
{
    // Its turns stand worse at once.
    m_lineSettled = false;
    m_rankedAt = -1;
    return add(m_strikes, address, now) == PENALTY_STRIKES;
}

void Admission::forgetKnown(std::map<std::pair<std::string, std::string>, std::uint64_t>::iterator it)
{
    auto names = m_namesAt.find(it->first.second);
    if (names != m_namesAt.end()) {
        names->second.erase(it->first.first);
        if (names->second.empty())
            m_namesAt.erase(names);
    }
    m_known.erase(it);
}

void Admission::remember(const std::string& user, const std::string& address)
{
    m_strikes.erase(address);
    m_drops.erase(address);
    // What the address held goes off its network's share too: an office
    // whose users log in does not rank behind for them.
    const std::time_t now = std::max(m_clock, m_shares.count(address) ? m_shares.at(address).at : 0);
    if (auto network = m_networkShares.find(networkOf(address)); network != m_networkShares.end())
        addTo(m_networkShares, network->first, -shareOf(address, now), now);
    m_shares.erase(address);
    const auto key = std::make_pair(user, address);
    if (auto it = m_known.find(key); it != m_known.end()) {
        it->second = ++m_knownClock;
        return;
    }
    // One name makes only its latest few addresses known: an account logged
    // in from many addresses cannot claim the places kept for everyone.
    int ofName = 0;
    auto oldestOfName = m_known.end();
    for (auto it = m_known.lower_bound({user, std::string()}); it != m_known.end() && it->first.first == user; ++it) {
        ++ofName;
        if (oldestOfName == m_known.end() || it->second < oldestOfName->second)
            oldestOfName = it;
    }
    if (ofName >= KNOWN_ADDRESSES_PER_NAME)
        forgetKnown(oldestOfName);
    m_known[key] = ++m_knownClock;
    m_namesAt[address].insert(user);
    if (m_known.size() <= MAX_KNOWN_ADDRESSES)
        return;
    auto oldest = m_known.begin();
    for (auto it = m_known.begin(); it != m_known.end(); ++it)
        if (it->second < oldest->second)
            oldest = it;
    forgetKnown(oldest);
}

} // namespace zqlistener
