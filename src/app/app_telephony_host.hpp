#pragma once

// The application's side of the telephony layer's TelephonyHost: events go
// to the page through the event emitters, the rest to the desktop.

#include "telephony/telephony_host.hpp"

namespace solvani {

class App;

class AppTelephonyHost final : public TelephonyHost {
public:
    explicit AppTelephonyHost(App& app) : app_(app) {}

    void emit_sip_event(const JsonValue& payload) override;
    void emit_ext_state(std::string_view number, std::string_view state) override;
    void emit_history_updated() override;
    void emit_call_forwarded(std::string_view call_id, std::string_view target) override;
    void notify(std::string_view title, std::string_view body) override;
    void show_window() override;
    void set_always_on_top(bool on_top) override;
    void request_attention(Attention kind) override;
    void request_attention_unless_focused(Attention kind) override;
    void resize_window(double logical_width) override;

private:
    App& app_;
};

}  // namespace solvani
