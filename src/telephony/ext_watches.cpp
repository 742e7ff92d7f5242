/*
 * Keeps the engine's list of watched extensions equal to the one wanted now. A refresh gathers
 * numbers from contacts and key panel, turns them into URIs through a registered account, compares
 * them with the shared list and sends the engine only the differences. The shared list maps URI to
 * number, and the states are kept by number; incoming state events use the first to reach the
 * second. The list is changed before the engine is asked, and new entries are taken back if it
 * refuses.
 */
#include "telephony/ext_watches.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "engine/engine_commands.hpp"
#include "telephony/dial_target.hpp"
#include "text/ascii_case.hpp"
#include "text/white_space.hpp"

namespace solvani {

namespace {

// URI -> extension number, in the order the candidates came.
using WatchList = std::vector<std::pair<std::string, std::string>>;

// The domain of the first enabled PBX account that has registered.
std::optional<std::string> watch_domain(const Accounts& accounts, const Registrations& registrations) {
    // The first account in list order wins. Accounts with a `regint` of 0 are passed over, and an
    // account whose last registration event is not REGISTER_OK does not count.
    for (const auto& entry : accounts.list) {
        if (!entry.enabled || !entry.config.pbx || entry.config.regint == 0) continue;
        auto found = registrations.find(ascii_lower(account_aor(entry.config)));
        if (found == registrations.end()) continue;
        const JsonValue& value = found->second;
        if (value.is_object() && value.value("type", JsonValue()) == "REGISTER_OK") return entry.config.domain;
    }
    return std::nullopt;
}

// Accepts two to six digits once trimmed: "201" passes, while "7", "2-01" and a seven-digit number
// do not. It is applied to the panel keys, which carry no label saying that they are extensions.
bool is_short_extension(std::string_view number) {
    const auto trimmed = trim_white_space(number);
    return trimmed.size() >= 2 && trimmed.size() <= 6 &&
           trimmed.find_first_not_of("0123456789") == std::string_view::npos;
}

std::vector<std::string> candidates(TelephonyContext& ctx) {
    std::vector<std::string> out;
    ctx.contacts.with([&](const ContactStore& store) {
        for (const auto& contact : store.contacts) {
            for (const auto& phone : contact.phones) {
                if (phone.label == extension_phone_label) out.emplace_back(trim_white_space(phone.number));
            }
        }
    });
    ctx.key_panel.with([&](const KeyPanelStore& store) {
        for (const auto& key : store.panel.keys) {
            if (key && is_short_extension(key->number)) out.push_back(key->number);
        }
    });
    return out;
}

WatchList desired_watches(TelephonyContext& ctx) {
    auto accounts = load_accounts(ctx.accounts);
    // Works on a copy, so the registrations lock is not held while the contacts and the key panel
    // are read.
    const Registrations registrations = ctx.registrations.get();
    const auto domain = accounts ? watch_domain(*accounts, registrations) : std::nullopt;
    WatchList desired;
    // With no readable accounts or no registered one the wanted list is empty, and the refresh
    // then removes every watch.
    if (!domain) return desired;
    for (auto& number : candidates(ctx)) {
        auto uri = normalize_dial_target(number, *domain);
        // A number that cannot be dialled is skipped and does not stop the others.
        if (!uri) continue;
        auto same = std::ranges::find(desired, *uri, &WatchList::value_type::first);
        // Two spellings can give one URI: a contact's "2-01" and a key's "201" both become
        // sip:201@ the domain. There is one watch, and the later spelling wins, here the key's,
        // since keys are gathered after contacts.
        if (same != desired.end()) {
            same->second = std::move(number);
        } else {
            desired.emplace_back(std::move(*uri), std::move(number));
        }
    }
    return desired;
}

std::string joined(const std::vector<std::string>& uris) {
    std::string out;
    for (const auto& uri : uris) {
        if (!out.empty()) out += ' ';
        out += uri;
    }
    return out;
}

}  // namespace

void refresh_ext_watches(TelephonyContext& ctx) {
    // Held to the end, requests included. Two refreshes at once could otherwise work out their
    // differences from the same list and send the engine conflicting changes.
    auto serial = ctx.watch_sync_lock.lock();
    auto engine = engine_handle(ctx.engine);
    if (!engine) return;
    const WatchList desired = desired_watches(ctx);

    std::vector<std::string> removed;
    std::vector<std::string> added;
    ctx.ext_watch.with([&](ExtWatch& w) {
        // The URIs are collected first and erased in a second loop, because erasing inside this
        // one would invalidate the iterator in use.
        for (const auto& [uri, number] : w.watched) {
            if (std::ranges::find(desired, uri, &WatchList::value_type::first) == desired.end()) removed.push_back(uri);
        }
        for (const auto& uri : removed) {
            auto it = w.watched.find(uri);
            // Removals come before additions. When the domain changes, the same number moves to a
            // new URI, and its old state must be gone before the new watch can receive one.
            w.states.erase(it->second);
            w.watched.erase(it);
        }
        for (const auto& [uri, number] : desired) {
            // Entered before the engine is asked, so that a state arriving during the request
            // already finds its URI. emplace reports true only for a URI not yet present, which
            // makes `added` the exact difference.
            if (w.watched.emplace(uri, number).second) added.push_back(uri);
        }
    });
    // Gives the request a fixed order that does not depend on how the map is walked.
    std::ranges::sort(removed);

    // The result is ignored: if the engine goes on reporting these URIs, their events find no
    // entry and are dropped.
    if (!removed.empty()) (void)engine_request(**engine, "lvunwatch", joined(removed), engine_command_timeout);
    if (added.empty()) return;
    auto watched = engine_watch(**engine, added, engine_command_timeout);
    if (watched && watched->ok) return;
    // Not watched after all: the next refresh counts them as new again, and
    // no state the engine may have sent meanwhile outlives them.
    ctx.ext_watch.with([&](ExtWatch& w) {
        for (const auto& uri : added) {
            auto it = w.watched.find(uri);
            // The entry may have gone while the engine was being asked, for instance through
            // clear_ext_watches, which does not take the refresh lock.
            if (it == w.watched.end()) continue;
            w.states.erase(it->second);
            w.watched.erase(it);
        }
    });
}

void spawn_ext_watch_refresh(TelephonyContext& ctx) {
    auto started = ctx.threads.spawn("ext-watch", [&ctx] { refresh_ext_watches(ctx); });
    if (!started) std::fprintf(stderr, "solvani: extension watch refresh: %s\n", started.error().c_str());
}

void clear_ext_watches(TelephonyContext& ctx, Engine& engine) {
    // Emptied before the request, so events still on their way find no watch. The next refresh
    // sees every wanted URI as new and sends it again.
    ctx.ext_watch.with([](ExtWatch& w) {
        w.watched.clear();
        w.states.clear();
    });
    (void)engine_request(engine, "lvunwatch", "*", engine_command_timeout);
}

std::unordered_map<std::string, std::string> get_ext_states(TelephonyContext& ctx) {
    // Returns a copy made under the lock, so the caller can read it freely while events go on
    // changing the states.
    return ctx.ext_watch.with([](const ExtWatch& w) { return w.states; });
}

}  // namespace solvani
