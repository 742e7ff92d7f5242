#pragma once

// Extension states: one SUBSCRIBE to the dialog event package per watched
// address. Early dialogs show "ringing", confirmed ones "busy", none or
// terminated ones "free"; a subscription refused or ended shows "offline".
// Each state goes out as EXT_STATE with the address as it was given.

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "common/baresip_api.hpp"
#include "json/json_value.hpp"

namespace solvani::sip_engine {

class ExtWatches {
public:
    using Emit = std::function<void(const JsonValue&)>;
    explicit ExtWatches(Emit emit);
    ExtWatches(const ExtWatches&) = delete;
    ExtWatches& operator=(const ExtWatches&) = delete;
    ~ExtWatches();

    // Refused with the engine's text when there is no account to watch from
    // or a subscription cannot be sent.
    [[nodiscard]] std::string watch(std::span<const std::string> uris);
    void unwatch(std::span<const std::string> uris);
    void unwatch_all();

    struct Watch;

private:
    Emit emit_;
    std::map<std::string, std::unique_ptr<Watch>> watches_;
};

}  // namespace solvani::sip_engine
