#pragma once

// An engine for the telephony layer's tests: a real Engine in the fixture's
// slot whose peer answers each request as the test says, with the engine's
// events going to on_engine_event.

#include <memory>
#include <string>
#include <vector>

#include "engine/link_fixture.hpp"
#include "telephony/engine_events.hpp"
#include "telephony/telephony_fixture.hpp"

namespace solvani {

class EngineOnPeer {
public:
    // `answer` as for ScriptedPeer; by default every request is accepted.
    explicit EngineOnPeer(TelephonyFixture& f, ScriptedPeer::Answer answer = accept_all) {
        auto listener = TcpListener::bind_loopback(0);
        if (!listener) {
            ADD_FAILURE() << "no listener";
            return;
        }
        auto client = connect_loopback(listener->port(), 2000ms);
        if (!client) {
            ADD_FAILURE() << "no connection";
            return;
        }
        auto server = listener->accept();
        if (!server) {
            ADD_FAILURE() << "nothing accepted";
            return;
        }
        peer_ = std::make_unique<Peer>(std::move(*server));
        auto engine = open_engine_link(
            std::move(*client), std::nullopt, f.dir.path(),
            [&f](const JsonValue& v, const EngineEventSource& from) { on_engine_event(f.ctx, v, from); }, threads_);
        if (!engine) {
            ADD_FAILURE() << engine.error().text();
            return;
        }
        engine_ = std::move(*engine);
        f.engine.with([&](EngineSlot& s) { s.engine = engine_; });
        script_ = std::make_unique<ScriptedPeer>(*peer_, *engine_, std::move(answer));
    }
    ~EngineOnPeer() {
        script_.reset();  // shuts the connection down
        threads_.close_and_join();
    }
    EngineOnPeer(const EngineOnPeer&) = delete;
    EngineOnPeer& operator=(const EngineOnPeer&) = delete;

    static std::optional<std::string> accept_all(const JsonValue&) { return std::string(R"(,"ok":true,"data":"")"); }

    // "command params" of each request so far, in order.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        if (!script_) return out;
        for (const auto& payload : script_->requests()) {
            const JsonValue r = parse_json_value(payload).value();
            std::string line = r.at("command").get<std::string>();
            if (r.contains("params") && r.at("params").is_string()) line += " " + r.at("params").get<std::string>();
            out.push_back(std::move(line));
        }
        return out;
    }

private:
    std::unique_ptr<Peer> peer_;
    std::shared_ptr<Engine> engine_;
    OwnedThreads threads_;  // the reader
    std::unique_ptr<ScriptedPeer> script_;
};

}  // namespace solvani
