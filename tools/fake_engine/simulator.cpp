/*
 * Keeps the pretended state of accounts, calls, watched addresses and volume, and turns each
 * command into an Outcome holding the answer and the events that follow. handle looks the command
 * up in a table and runs its handler, which changes the state at once. The later steps of an
 * outgoing call change it through apply_step, when each is about to be sent, and observe_injected
 * does the same for call events a test sends by hand. A serial ties scheduled steps to their call.
 * journal_line stands apart from this state and prepares commands for the journal with secrets
 * hidden.
 */
#include "simulator.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "json/json_record.hpp"
#include "json/json_text_reader.hpp"
#include "text/ascii_case.hpp"

namespace solvani::fake_engine {

namespace {

// Splits "first rest" at the first blank; rest may be empty.
std::pair<std::string, std::string> split_first(std::string_view s) {
    const auto blank = s.find(' ');
    // Without a blank the whole text is the first part, so handlers see a missing second argument
    // as empty.
    if (blank == std::string_view::npos) return {std::string(s), {}};
    return {std::string(s.substr(0, blank)), std::string(s.substr(blank + 1))};
}

std::vector<std::string> split_blanks(std::string_view s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < s.size()) {
        const auto blank = s.find(' ', at);
        const auto end = blank == std::string_view::npos ? s.size() : blank;
        // Leading, trailing and doubled blanks yield no empty entries: "a  b" gives "a" and "b".
        if (end > at) out.emplace_back(s.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

Outcome answer(bool ok, std::string data) {
    Outcome out;
    out.ok = ok;
    out.data = std::move(data);
    return out;
}

Outcome refused(std::string text) { return answer(false, std::move(text)); }

JsonValue register_event(std::string_view type, const std::string& aor, std::string_view param) {
    JsonValue e{{"event", true}, {"class", "register"}, {"type", type}, {"accountaor", aor}};
    // An empty param is left out of the event, not sent as an empty string.
    if (!param.empty()) e["param"] = param;
    return e;
}

// A registration interval of 0 means the account does not register.
bool registers(std::string_view line) {
    const auto at = line.find(";regint=");
    if (at == std::string_view::npos) return true;
    auto rest = line.substr(at + 8);
    const auto end = rest.find_first_of(";>");
    // Compared as text, so only a plain "0" counts. In "<sip:u@host>;regint=0;x=1" the value is
    // cut at the semicolon to "0" and the account does not register; a value that ends the line is
    // taken whole.
    return rest.substr(0, end) != "0";
}

// Replaces the value of every auth_pass= parameter of an account line.
std::string mask_line_password(std::string line) {
    std::size_t at = 0;
    while ((at = line.find("auth_pass=", at)) != std::string::npos) {
        // Steps past the 10 characters of "auth_pass=", so the value is replaced from its first
        // character and the next search starts behind the name just found.
        at += 10;
        const auto end = line.find_first_of(";>", at);
        line.replace(at, (end == std::string::npos ? line.size() : end) - at, "***");
    }
    return line;
}

// The journal holds one command per line, so a line break inside the parameters is written as a
// backslash and a letter.
std::string one_line(std::string s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

}  // namespace

// Cuts the bare address out of an account line: "Name <sip:u@host;transport=udp>;regint=60" gives
// "sip:u@host". A text without the sip: or sips: scheme or without an @ gives an empty string,
// which callers take as invalid.
std::string account_address(std::string_view line) {
    auto open = line.find('<');
    std::string_view rest = open == std::string_view::npos ? line : line.substr(open + 1);
    rest = rest.substr(0, rest.find_first_of(";>"));
    if (!rest.starts_with("sip:") && !rest.starts_with("sips:")) return {};
    if (rest.find('@') == std::string_view::npos) return {};
    return std::string(rest);
}

// Commands other than auth and lvua are shown with their parameters unchanged, apart from line
// breaks.
std::string journal_line(std::string_view command, const std::optional<std::string>& params) {
    if (!params) return std::string(command);
    std::string shown;
    if (command == "auth") {
        shown = "***";
    } else if (command == "lvua") {
        // The password must not reach the file; what cannot be read is hidden whole.
        auto parsed = parse_json_value(*params);
        if (parsed && parsed->is_object()) {
            JsonValue v = *parsed;
            if (v.contains("password")) v["password"] = "***";
            // The account line can carry a password of its own besides the "password" field, so
            // both are masked.
            if (v.contains("line") && v["line"].is_string()) v["line"] = mask_line_password(v["line"].get<std::string>());
            shown = to_json_compact(v);
        } else {
            shown = "***";
        }
    } else {
        shown = *params;
    }
    return one_line(fmt::format("{} {}", command, shown));
}

Simulator::Simulator(Scenario scenario, std::filesystem::path folder, std::uint32_t volume,
                     std::vector<std::string> account_lines)
    : scenario_(std::move(scenario)), folder_(std::move(folder)), volume_(volume) {
    for (auto& line : account_lines) {
        // The address is taken before the line is moved away. Lines without a valid one are
        // skipped, and of two with the same address the later wins.
        auto aor = account_address(line);
        if (!aor.empty()) accounts_[aor] = std::move(line);
    }
}

// Gives the events of each account in the order of accounts_. The server sends them after the
// first successful authentication.
std::vector<TimedEvent> Simulator::startup_events() const {
    std::vector<TimedEvent> out;
    for (const auto& [aor, line] : accounts_) {
        auto evs = register_events(line);
        out.insert(out.end(), evs.begin(), evs.end());
    }
    return out;
}

std::vector<TimedEvent> Simulator::register_events(const std::string& line) const {
    // Only the events are withheld: the account itself stays in accounts_ and can be dialled from.
    if (!registers(line) || scenario_.silent_registration) return {};
    const auto aor = account_address(line);
    // The closing 0 is the call serial; apply_step lets such an event pass without looking for a
    // call.
    return {{0, register_event("REGISTERING", aor, ""), 0}, {0, register_event("REGISTER_OK", aor, "200 OK"), 0}};
}

// Ignores ASCII case but returns the key as stored, which is the spelling that erasing and
// dialling need. The pointer refers into accounts_ and is gone once that entry is erased.
const std::string* Simulator::find_account(std::string_view aor) const {
    const auto want = ascii_lower(aor);
    for (const auto& [key, line] : accounts_) {
        if (ascii_lower(key) == want) return &key;
    }
    return nullptr;
}

Simulator::Call* Simulator::find_call(std::string_view id) {
    auto it = calls_.find(std::string(id));
    return it == calls_.end() ? nullptr : &it->second;
}

// The account, the display name and param appear only when they are not empty.
JsonValue Simulator::call_event(const Call& call, std::string_view type, std::string_view param) const {
    JsonValue e{{"event", true},    {"class", "call"},           {"type", type},
                {"id", call.id},    {"direction", call.direction}, {"peeruri", call.peer_uri}};
    if (!call.aor.empty()) e["accountaor"] = call.aor;
    if (!call.peer_name.empty()) e["peerdisplayname"] = call.peer_name;
    if (!param.empty()) e["param"] = param;
    return e;
}

Outcome Simulator::dial(const std::string& aor, const std::string& target) {
    if (target.empty()) return refused("destinazione mancante");
    Call call;
    call.id = fmt::format("fake-call-{}", next_call_++);
    call.aor = aor;
    call.direction = "outgoing";
    if (target.starts_with("sip:") || target.starts_with("sips:")) {
        call.peer_uri = target;
    } else {
        const auto at = aor.find('@');
        // A bare target takes the host of the account: "200" dialled from "sip:u@host" becomes
        // "sip:200@host". A full URI is used as given.
        call.peer_uri = fmt::format("sip:{}@{}", target, at == std::string::npos ? "" : aor.substr(at + 1));
    }
    call.serial = next_serial_++;
    Outcome out = answer(true, call.id);
    // Carries serial 0, so it is sent whatever becomes of the call, unlike the steps below.
    out.events.push_back({0, call_event(call, "CALL_OUTGOING", ""), 0});
    auto found = scenario_.outgoing_by_target.find(target);
    // Steps listed for this target replace the general ones; they are not added to them.
    const auto& steps = found == scenario_.outgoing_by_target.end() ? scenario_.outgoing : found->second;
    for (const auto& step : steps) {
        // The delay counts from the step before. The serial lets apply_step discard the step if
        // the call has ended by then.
        out.events.push_back({step.after_ms, call_event(call, step.type, step.param), call.serial});
    }
    // Done last, as the events above are built from call. It is in place before the first step is
    // applied, since the server sends events only after handle returns.
    calls_.emplace(call.id, std::move(call));
    return out;
}

// The id must exist, because the iterator is used without a test; the handlers that call this look
// it up first. The event is built before the erase, as it reads the call.
Outcome Simulator::close_call(const std::string& id, std::string_view param) {
    auto it = calls_.find(id);
    Outcome out;
    out.events.push_back({0, call_event(it->second, "CALL_CLOSED", param), 0});
    calls_.erase(it);
    return out;
}

// Brings the state in line with an event about to be sent, and tells whether to send it at all. If
// a call is hung up after 1 second and its CALL_ESTABLISHED is due after 3, find_call returns null
// and the event is dropped.
bool Simulator::apply_step(const TimedEvent& step) {
    if (step.call_serial == 0) return true;
    const auto id = step.event.value("id", std::string{});
    Call* call = find_call(id);
    // An injected call may take over an id already in use; its serial differs, so steps of the
    // earlier call do not touch it.
    if (call == nullptr || call->serial != step.call_serial) return false;
    const auto type = step.event.value("type", std::string{});
    if (type == "CALL_ESTABLISHED") call->established = true;
    if (type == "CALL_CLOSED") calls_.erase(id);
    return true;
}

void Simulator::observe_injected(const JsonValue& event) {
    // What is ignored here is still sent to the program: the server passes the injected event on
    // regardless.
    if (!event.is_object() || event.value("class", JsonValue()) != "call") return;
    const auto id = event.value("id", JsonValue());
    const auto type = event.value("type", JsonValue());
    if (!id.is_string() || !type.is_string()) return;
    // Optional fields that are missing or not strings become empty, and call_event then leaves out
    // the account and the display name.
    auto text = [&](const char* key) {
        auto v = event.value(key, JsonValue());
        return v.is_string() ? v.get<std::string>() : std::string{};
    };
    const auto& id_text = id.get_ref<const std::string&>();
    if (type == "CALL_INCOMING") {
        Call call;
        call.id = id_text;
        call.aor = text("accountaor");
        call.peer_uri = text("peeruri");
        call.peer_name = text("peerdisplayname");
        call.direction = "incoming";
        call.serial = next_serial_++;
        // Assigns, so injecting an id again replaces the earlier call; the new serial cuts off any
        // steps still scheduled for it.
        calls_[call.id] = std::move(call);
    } else if (type == "CALL_ESTABLISHED") {
        // An id that is not known is passed over without creating a call.
        if (Call* call = find_call(id_text)) call->established = true;
    } else if (type == "CALL_CLOSED") {
        calls_.erase(id_text);
    }
}

Outcome Simulator::audio_device(const std::string& p) {
    if (p.empty()) return refused("dispositivo mancante");
    return {};
}

Outcome Simulator::version(const std::string&) { return answer(true, scenario_.version); }

Outcome Simulator::add_account(const std::string& p) {
    auto parsed = parse_json_value(p);
    if (!parsed || !parsed->is_object() || !parsed->value("line", JsonValue()).is_string() ||
        !parsed->value("password", JsonValue()).is_string()) {
        return refused("parametri non validi");
    }
    const auto line = (*parsed)["line"].get<std::string>();
    const auto aor = account_address(line);
    if (aor.empty()) return refused("indirizzo dell'account non valido");
    // Looked up by the address exactly as written, and before any change, so a refused account
    // leaves an existing one in place.
    if (auto refusal = scenario_.refuse_accounts.find(aor); refusal != scenario_.refuse_accounts.end()) {
        return refused(refusal->second);
    }
    // Addresses that differ only in case mean the same account. The old entry is erased first, or
    // accounts_ would hold both spellings.
    if (const std::string* old = find_account(aor)) accounts_.erase(*old);
    accounts_[aor] = line;
    Outcome out;
    out.events = register_events(line);
    return out;
}

Outcome Simulator::delete_account(const std::string& p) {
    const std::string* key = find_account(p);
    if (key == nullptr) return refused(fmt::format("account non trovato: {}", p));
    accounts_.erase(*key);
    return {};
}

Outcome Simulator::delete_all_accounts(const std::string&) {
    // Calls are kept apart in calls_ and go on without their account.
    accounts_.clear();
    return {};
}

Outcome Simulator::watch(const std::string& p) {
    const auto uris = split_blanks(p);
    if (uris.empty()) return refused("nessun indirizzo");
    Outcome out;
    for (const auto& uri : uris) {
        watched_.insert(uri);
        auto state = scenario_.ext_states.find(uri);
        // Each address named gets an event, even one watched already, so repeating the command
        // reports the states again. An address the scenario does not list is "free".
        out.events.push_back({0,
                              JsonValue{{"event", true},
                                        {"class", "presence"},
                                        {"type", "EXT_STATE"},
                                        {"uri", uri},
                                        {"state", state == scenario_.ext_states.end() ? "free" : state->second}},
                              0});
    }
    return out;
}

Outcome Simulator::unwatch(const std::string& p) {
    const auto uris = split_blanks(p);
    if (uris.empty()) return refused("nessun indirizzo");
    // With "*" the set is already empty when the loop below runs, which then finds nothing to
    // erase.
    if (p == "*") watched_.clear();
    for (const auto& uri : uris) watched_.erase(uri);
    return {};
}

Outcome Simulator::hold_music_file(const std::string& p) {
    std::error_code ec;
    // Names with a separator and the two dot names are refused before the path is looked up. With
    // ec a file system error counts as not found and does not throw.
    if (p.empty() || p.find_first_of("/\\") != std::string::npos || p == "." || p == ".." ||
        !std::filesystem::is_regular_file(folder_ / p, ec)) {
        return refused(fmt::format("file di attesa non trovato: {}", p));
    }
    return {};
}

Outcome Simulator::set_volume(const std::string& p) {
    std::uint32_t v = 0;
    const auto [end, err] = std::from_chars(p.data(), p.data() + p.size(), v);
    // The whole text must be a number from 0 to 400: "40x" leaves end short, "-1" is not read as
    // unsigned, and 401 is over the limit. A refusal keeps the old volume.
    if (p.empty() || err != std::errc() || end != p.data() + p.size() || v > 400) return refused("volume non valido");
    volume_ = v;
    return answer(true, std::to_string(volume_));
}

Outcome Simulator::devices(const std::string&) {
    Outcome out = answer(true, to_json_compact(scenario_.devices));
    // The server prints these lines to stdout after the reply, apart from the JSON in the answer.
    out.log_lines = scenario_.device_lines;
    return out;
}

Outcome Simulator::hold(const std::string& p) { return switch_call(p, &Call::held); }

Outcome Simulator::mute(const std::string& p) { return switch_call(p, &Call::muted); }

// flag points to the member to change, so hold and mute share their checks. "id on" sets it and
// "id off" clears it; repeating either is accepted and changes nothing.
Outcome Simulator::switch_call(const std::string& p, bool Call::*flag) {
    auto [id, mode] = split_first(p);
    Call* call = find_call(id);
    if (call == nullptr) return no_call(id);
    if (mode != "on" && mode != "off") return refused("parametri non validi");
    call->*flag = mode == "on";
    return {};
}

Outcome Simulator::dtmf(const std::string& p) {
    auto [id, digits] = split_first(p);
    if (find_call(id) == nullptr) return no_call(id);
    if (digits.empty()) return refused("toni mancanti");
    return {};
}

Outcome Simulator::blind_transfer(const std::string& p) {
    auto [id, target] = split_first(p);
    Call* call = find_call(id);
    if (call == nullptr) return no_call(id);
    if (target.empty()) return refused("destinazione mancante");
    // A failed transfer keeps the call: this branch returns before close_call, and the event
    // carries the scenario's text.
    if (!scenario_.transfer_fails.empty()) {
        Outcome out;
        out.events.push_back({0, call_event(*call, "TRANSFER_FAILED", scenario_.transfer_fails), 0});
        return out;
    }
    return close_call(id, "Call transferred");
}

Outcome Simulator::attended_transfer(const std::string& p) {
    auto [held, consult] = split_first(p);
    if (find_call(held) == nullptr) return no_call(held);
    // The two ids must differ, because the first close_call erases its call and the second would
    // then look up one that is gone.
    if (find_call(consult) == nullptr || consult == held) return no_call(consult);
    Outcome out = close_call(held, "Call transferred");
    auto second = close_call(consult, "Call transferred");
    // The held call's closing event comes first, then that of the consultation call.
    out.events.insert(out.events.end(), second.events.begin(), second.events.end());
    return out;
}

Outcome Simulator::deflect(const std::string& p) {
    auto [id, target] = split_first(p);
    Call* call = find_call(id);
    if (call == nullptr) return no_call(id);
    // Only an incoming call that nobody has answered can be deflected; accept or an injected
    // CALL_ESTABLISHED rules it out.
    if (call->direction != "incoming" || call->established) return refused("chiamata non deviabile");
    if (target.empty()) return refused("destinazione mancante");
    return close_call(id, "302 Moved Temporarily");
}

Outcome Simulator::dial_from(const std::string& p) {
    auto [aor, target] = split_first(p);
    const std::string* key = find_account(aor);
    if (key == nullptr) return refused(fmt::format("account non trovato: {}", aor));
    // Passes on the stored spelling, not the one in the command, so the call's events carry the
    // address under which the account was added.
    return dial(*key, target);
}

Outcome Simulator::dial_first(const std::string& p) {
    if (accounts_.empty()) return refused("nessun account");
    // The first account is the first in the order of accounts_, not the one added first.
    return dial(accounts_.begin()->first, p);
}

Outcome Simulator::accept(const std::string& p) {
    Call* call = find_call(p);
    if (call == nullptr) return no_call(p);
    if (call->direction != "incoming" || call->established) return refused("chiamata già risposta");
    // Set at once, so a second accept is refused even before the event has been sent.
    call->established = true;
    Outcome out;
    out.events.push_back({0, call_event(*call, "CALL_ESTABLISHED", ""), 0});
    return out;
}

Outcome Simulator::hangup(const std::string& p) {
    auto [id, options] = split_first(p);
    if (find_call(id) == nullptr) return no_call(id);
    // "scode=486 reason=Busy" closes with that status, as the peer would see it.
    std::string scode, reason;
    for (const auto& opt : split_blanks(options)) {
        if (opt.starts_with("scode=")) scode = opt.substr(6);
        else if (opt.starts_with("reason=")) reason = opt.substr(7);
    }
    // "scode=486 reason=Busy" gives the param "486 Busy". Without a scode the event has no param,
    // even if a reason was given.
    return close_call(id, scode.empty() ? std::string() : fmt::format("{} {}", scode, reason));
}

Outcome Simulator::quit(const std::string&) {
    Outcome out;
    // Only a request: the server answers it first and ignores it when the scenario says so.
    out.quit = true;
    return out;
}

Outcome Simulator::no_call(std::string_view id) { return refused(fmt::format("chiamata non trovata: {}", id)); }

Outcome Simulator::handle(std::string_view command, const std::optional<std::string>& params) {
    using Handler = Outcome (Simulator::*)(const std::string&);
    static constexpr std::pair<std::string_view, Handler> commands[] = {
        {"ausrc", &Simulator::audio_device},
        {"auplay", &Simulator::audio_device},
        {"lvversion", &Simulator::version},
        {"lvua", &Simulator::add_account},
        {"uadel", &Simulator::delete_account},
        {"uadelall", &Simulator::delete_all_accounts},
        {"lvwatch", &Simulator::watch},
        {"lvunwatch", &Simulator::unwatch},
        {"lvmohfile", &Simulator::hold_music_file},
        {"lvvolume", &Simulator::set_volume},
        {"lvdevices", &Simulator::devices},
        {"lvhold", &Simulator::hold},
        {"lvmute", &Simulator::mute},
        {"lvdtmf", &Simulator::dtmf},
        {"lvblind", &Simulator::blind_transfer},
        {"lvxfer", &Simulator::attended_transfer},
        {"lvdeflect", &Simulator::deflect},
        {"lvdial", &Simulator::dial_from},
        {"dial", &Simulator::dial_first},
        {"accept", &Simulator::accept},
        {"hangup", &Simulator::hangup},
        {"quit", &Simulator::quit},
    };
    for (const auto& [name, handler] : commands) {
        // Missing params reach the handler as an empty string, so handlers test for empty and
        // cannot tell the two apart. Names must match exactly, including case.
        if (name == command) return (this->*handler)(params.value_or(""));
    }
    return refused(fmt::format("comando sconosciuto: {}", command));
}

}  // namespace solvani::fake_engine
