/*
 * Checks how a named call with JSON arguments becomes a typed call of a command body and ends in
 * one reply. Most tests bind small bodies to real rows of the command table, send calls through
 * the fixture and compare the exact reply text. Others look at threads: synchronous bodies share
 * one thread in arrival order, while asynchronous ones run beside them. The last tests check the
 * table itself and that bindings agree with its rows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "account/account.hpp"
#include "app_fixture.hpp"
#include "contacts/contact.hpp"

namespace solvani {
namespace {

// The JSON object orders its keys by name, not by insertion, so the expected replies list account
// before target although target is added first.
JsonValue echo_object(std::initializer_list<std::pair<const char*, JsonValue>> members) {
    JsonValue out = JsonValue::object();
    for (const auto& [k, v] : members) out[k] = v;
    return out;
}

CommandResult echo(const JsonValue& v) {
    JsonWriter w(JsonWriter::Layout::Compact);
    w.generic(v);
    return w.take();
}

// An absent value becomes JSON null, which lets a reply show whether the body received a value or
// nothing.
JsonValue opt(const std::optional<std::string>& s) { return s ? JsonValue(*s) : JsonValue(); }

// Bodies that hand back what they were given, bound to real rows.
const CommandSet& echo_commands() {
    // Built on first use and then shared by the tests, which is possible because these bodies keep
    // no state of their own.
    static const CommandSet set([] {
        std::vector<CommandBinding> b;
        b.push_back(bind_command<std::string, std::optional<std::string>>(
            "dial", [](App&, std::string target, std::optional<std::string> account) {
                return echo(echo_object({{"target", target}, {"account", opt(account)}}));
            }));
        b.push_back(bind_command<std::string>("hangup", [](App&, std::string id) { return echo(JsonValue(id)); }));
        b.push_back(bind_command<std::string, bool>("set_hold", [](App&, std::string id, bool hold) {
            return echo(echo_object({{"callId", id}, {"hold", hold}}));
        }));
        b.push_back(bind_command<std::int32_t>("change_volume",
                                               [](App&, std::int32_t delta) { return echo(JsonValue(delta)); }));
        b.push_back(bind_command<std::uint64_t>("support_ticket",
                                                [](App&, std::uint64_t id) { return echo(JsonValue(id)); }));
        // The template types follow the order of the arguments in the command's row, and the
        // body's parameters follow the same order after App.
        b.push_back(bind_command<std::optional<std::string>, std::string, bool, AccountConfig, std::optional<std::string>>(
            "save_account", [](App&, std::optional<std::string> id, std::string label, bool enabled,
                               AccountConfig account, std::optional<std::string> password) {
                // The password is reported only as given or not given, which is enough to tell a
                // null or missing one from a text.
                return echo(echo_object({{"id", opt(id)},
                                         {"label", label},
                                         {"enabled", enabled},
                                         {"username", account.username},
                                         {"password_given", password.has_value()}}));
            }));
        b.push_back(bind_command<Contact>("save_contact", [](App&, Contact c) { return reply_value(c); }));
        // This body reports whether a state exists, so the same command can show that it was run
        // before the state was registered.
        b.push_back(bind_command<std::string, std::string, bool>(
            "support_mail", [](App& app, std::string, std::string, bool) {
                return echo(JsonValue(app.try_state() != nullptr));
            }));
        b.push_back(bind_command<>("get_history", [](App&) { return reply_null(); }));
        return b;
    }());
    return set;
}

struct ArgCase {
    const char* cmd;
    const char* args;
    Answer expected;
};

TEST(Dispatcher, ReadsEachKindAndRejectsWithTheExactText) {
    // Integers are checked against the range of their type: -2147483649 is one below the smallest
    // i32 and is refused, while 18446744073709551615, the largest u64, comes back unchanged.
    // Unknown keys are ignored, and arguments sent as an array count as having no keys at all.
    const ArgCase cases[] = {
        {"dial", R"({"target":"201"})", ok(R"({"account":null,"target":"201"})")},
        {"dial", R"({"target":"201","account":null})", ok(R"({"account":null,"target":"201"})")},
        {"dial", R"({"target":"201","account":"a1"})", ok(R"({"account":"a1","target":"201"})")},
        {"dial", R"({"target":"201","account":5})",
         err("invalid args `account` for command `dial`: invalid type: integer, expected a string")},
        {"hangup", R"({})",
         err("invalid args `callId` for command `hangup`: command hangup missing required key callId")},
        {"hangup", R"({"callId":null})",
         err("invalid args `callId` for command `hangup`: invalid type: null, expected a string")},
        {"hangup", R"({"callId":"c1","other":[1,{"x":2}]})", ok(R"("c1")")},
        {"hangup", R"([1,2])",
         err("invalid args `callId` for command `hangup`: command hangup missing required key callId")},
        {"set_hold", R"({"callId":"c1","hold":"true"})",
         err("invalid args `hold` for command `set_hold`: invalid type: string, expected a boolean")},
        {"set_hold", R"({"callId":"c1","hold":false})", ok(R"({"callId":"c1","hold":false})")},
        {"change_volume", R"({"delta":2.5})",
         err("invalid args `delta` for command `change_volume`: invalid type: floating point, expected i32")},
        {"change_volume", R"({"delta":3000000000})",
         err("invalid args `delta` for command `change_volume`: invalid value: integer out of range, expected i32")},
        {"change_volume", R"({"delta":-2147483649})",
         err("invalid args `delta` for command `change_volume`: invalid value: integer out of range, expected i32")},
        {"change_volume", R"({"delta":-100})", ok("-100")},
        {"support_ticket", R"({"id":-1})",
         err("invalid args `id` for command `support_ticket`: invalid value: integer out of range, expected u64")},
        {"support_ticket", R"({"id":"7"})",
         err("invalid args `id` for command `support_ticket`: invalid type: string, expected u64")},
        {"support_ticket", R"({"id":18446744073709551615})", ok("18446744073709551615")},
        {"support_ticket", R"({"id":0})", ok("0")},
        // The first faulty argument in row order is the one named.
        {"save_account", R"({"enabled":true,"account":"bad"})",
         err("invalid args `label` for command `save_account`: command save_account missing required key label")},
        {"save_account", R"({"label":"L","enabled":true,"account":{"display_name":"D","domain":"d"}})",
         err("invalid args `account` for command `save_account`: missing field `username`")},
        {"save_account", R"({"id":null,"label":"L","enabled":true,"account":{"display_name":"D","username":"u","domain":"d"},"password":null})",
         ok(R"({"enabled":true,"id":null,"label":"L","password_given":false,"username":"u"})")},
        // id and password may be missing, as null: the body gets nothing.
        {"save_account", R"({"label":"L","enabled":true,"account":{"display_name":"D","username":"u","domain":"d"}})",
         ok(R"({"enabled":true,"id":null,"label":"L","password_given":false,"username":"u"})")},
        // A mistyped password is named by its key and type, never by its value.
        {"save_account", R"({"label":"L","enabled":true,"account":{"display_name":"D","username":"u","domain":"d"},"password":12345678})",
         err("invalid args `password` for command `save_account`: invalid type: integer, expected a string")},
        {"get_history", R"({"anything":1})", ok("null")},
    };
    AppFixture f;
    for (const auto& c : cases) {
        EXPECT_EQ(f.call(echo_commands(), c.cmd, c.args), c.expected) << c.cmd << " " << c.args;
    }
}

TEST(Dispatcher, RecordArgumentAsObjectOrAsArrayOfItsFields) {
    AppFixture f;
    // The array form lists the fields by position, so it depends on the declared order of the
    // record: id, name, company, phones, email, notes. Both forms leave the source out and must
    // give the same contact.
    const auto as_object = f.call(echo_commands(), "save_contact",
                                  R"({"contact":{"id":"","name":"Anna","company":"ACME","phones":[{"label":"m","number":"333"}],"email":"a@x","notes":"n"}})");
    const auto as_array = f.call(echo_commands(), "save_contact",
                                 R"({"contact":["","Anna","ACME",[{"label":"m","number":"333"}],"a@x","n"]})");
    ASSERT_TRUE(as_object.ok) << as_object.json;
    EXPECT_EQ(as_object, as_array);
}

TEST(Dispatcher, NamesMatchByteForByte) {
    AppFixture f;
    // Differences in case, a space on either side, a shortened name and the empty name all miss,
    // and the reply quotes the name exactly as it was sent.
    for (const char* name : {"Dial", "dial ", " dial", "DIAL", "dia", ""}) {
        EXPECT_EQ(f.call(echo_commands(), name, "{}"), err(fmt::format("Command {} not found", name)));
    }
    // A name the table knows but whose body is not wired is not found either.
    EXPECT_EQ(f.call(echo_commands(), "answer", R"({"callId":"1"})"), err("Command answer not found"));

    // Calling the handler directly shows what the fixture's call hides: an unknown name returns
    // false and leaves the reply channel unused, so the caller still has to answer.
    PendingAnswer pending;
    CommandCall call{"Dial", JsonValue::object(), pending.channel()};
    EXPECT_FALSE(invoke_handler(f.app, call, echo_commands()));
    EXPECT_FALSE(call.reply.answered());  // left for the shell to reject
}

TEST(Dispatcher, BytesPayloadInsteadOfArguments) {
    AppFixture f;
    // Raw bytes hold no keys, so the first argument the command needs is reported with a text of
    // its own. A command without arguments never looks at the payload and runs normally.
    EXPECT_EQ(f.send(echo_commands(), "hangup", RawPayload{"\x01\x02"}).get(),
              err("invalid args `callId` for command `hangup`: command hangup expected a value for key callId but "
                  "the IPC call used a bytes payload"));
    EXPECT_EQ(f.send(echo_commands(), "get_history", RawPayload{"x"}).get(), ok("null"));
}

TEST(Dispatcher, StateNotRegisteredYet) {
    // With false the fixture registers no state. One synchronous and one asynchronous command are
    // tried, since both must refuse before their body runs.
    AppFixture f(false);
    EXPECT_EQ(f.call(echo_commands(), "hangup", R"({"callId":"1"})"),
              err("invalid args `state` for command `hangup`: the application state is not registered yet"));
    EXPECT_EQ(f.call(echo_commands(), "support_ticket", R"({"id":1})"),
              err("invalid args `state` for command `support_ticket`: the application state is not registered yet"));
    // The one command that takes no state runs.
    EXPECT_EQ(f.call(echo_commands(), "support_mail", R"({"oggetto":"o","descrizione":"d","allega":false})"),
              ok("false"));
}

TEST(Dispatcher, SynchronousCommandsRunOneAtATimeInArrivalOrderOnOneThread) {
    // The mutex guards the two containers even though the bodies should never overlap: if the
    // dispatcher did run them together, the test should fail on its checks and not on a data race.
    std::mutex mutex;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    const CommandSet set([&] {
        std::vector<CommandBinding> b;
        b.push_back(bind_command<std::int32_t>("change_volume", [&](App&, std::int32_t n) -> CommandResult {
            // The counter returns its previous value, so anything but 0 means that another body
            // was still between the two counter updates.
            if (running.fetch_add(1) != 0) overlapped = true;
            {
                std::lock_guard guard(mutex);
                order.push_back(n);
                threads.insert(std::this_thread::get_id());
            }
            // Giving up the processor here widens the window in which a second body could overlap
            // this one.
            std::this_thread::yield();
            running.fetch_sub(1);
            return reply_null();
        }));
        return b;
    }());
    AppFixture f;
    std::vector<PendingAnswer> pending;
    // All 200 calls are queued before the first answer is awaited, so the order of the bodies
    // shows the queue's order and not the test's own pace.
    for (int i = 0; i < 200; ++i) pending.push_back(f.send(set, "change_volume", JsonValue{{"delta", i}}));
    // Waiting for every answer first means that no body is still writing when the containers are
    // read below.
    for (auto& p : pending) EXPECT_TRUE(p.get().ok);
    std::vector<int> expected(200);
    for (int i = 0; i < 200; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(threads.size(), 1U);
    // The single thread must not be the one that sends the calls, or a slow command would hold up
    // its sender.
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(Dispatcher, AsynchronousCommandsRunBesideABlockedSynchronousOne) {
    std::promise<void> release;
    // A shared future can be copied into each body and waited on by several threads, so a single
    // set_value frees them all.
    std::shared_future<void> released = release.get_future().share();
    const CommandSet set([&] {
        std::vector<CommandBinding> b;
        b.push_back(bind_command<std::string>("hangup", [released](App&, std::string) {
            released.wait();
            return reply_null();
        }));
        b.push_back(bind_command<bool>("support_list", [released](App&, bool aperti) {
            // Several tasks at once: each one waits for nothing but itself.
            return echo(JsonValue(aperti));
        }));
        b.push_back(bind_command<std::uint64_t>("support_ticket", [released](App&, std::uint64_t id) {
            // Only id 1 blocks. Id 2 then has to finish while the first call of the same command
            // is still waiting, which shows that one command can run twice at once.
            if (id == 1) released.wait();
            return echo(JsonValue(id));
        }));
        return b;
    }());
    AppFixture f;
    auto blocked_sync = f.send(set, "hangup", JsonValue{{"callId", "c"}});
    auto blocked_task = f.send(set, "support_ticket", JsonValue{{"id", 1}});
    EXPECT_EQ(f.send(set, "support_list", JsonValue{{"aperti", true}}).get(), ok("true"));
    EXPECT_EQ(f.send(set, "support_ticket", JsonValue{{"id", 2}}).get(), ok("2"));
    // A wait of zero seconds only looks at the state: the synchronous call must still be
    // unanswered after both asynchronous replies came back.
    EXPECT_EQ(blocked_sync.future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // The release has to come before the two reads below, because both calls are waiting for it.
    release.set_value();
    EXPECT_EQ(blocked_sync.get(), ok("null"));
    EXPECT_EQ(blocked_task.get(), ok("1"));
}

TEST(Dispatcher, AsynchronousArgumentErrorIsItsOwnReplyAfterTheCallIsAccepted) {
    AppFixture f;
    std::promise<void> accepted;
    auto accepted_seen = accepted.get_future().share();
    std::promise<std::pair<bool, Answer>> answer;
    auto answered = answer.get_future();
    // The channel's callback runs on whichever thread answers. If that happened inside
    // invoke_handler, accepted could not be set yet, the wait would run out after 5 seconds and
    // after would be false.
    ReplyChannel channel([&, accepted_seen](bool is_ok, std::string json) {
        // Answering inside invoke_handler would find the call not yet accepted.
        const bool after = accepted_seen.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        answer.set_value({after, Answer{is_ok, std::move(json)}});
    });
    CommandCall call{"support_ticket", JsonValue{{"id", -1}}, std::move(channel)};
    EXPECT_TRUE(invoke_handler(f.app, call, echo_commands()));
    accepted.set_value();
    // This limit is longer than the callback's 5 seconds, so an answer given too early is still
    // received and fails on the flag below instead of here.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [after, reply] = answered.get();
    EXPECT_TRUE(after);
    EXPECT_EQ(reply, err("invalid args `id` for command `support_ticket`: invalid value: integer out of range, "
                         "expected u64"));
}

TEST(Dispatcher, ABodyThatThrowsAnswersOnce) {
    const CommandSet set([] {
        std::vector<CommandBinding> b;
        // A standard exception gives its own text as the error, while a thrown value of another
        // type, such as the 42 below, gives a general text with the command's name. One command is
        // synchronous and the other asynchronous.
        b.push_back(bind_command<std::string>("hangup", [](App&, std::string) -> CommandResult {
            throw std::runtime_error("linea occupata");
        }));
        b.push_back(bind_command<>("support_status", [](App&) -> CommandResult { throw 42; }));
        return b;
    }());
    AppFixture f;
    auto sync = f.send(set, "hangup", JsonValue{{"callId", "c"}});
    auto task = f.send(set, "support_status", JsonValue::object());
    EXPECT_EQ(sync.get(), err("linea occupata"));
    EXPECT_EQ(task.get(), err("command support_status failed"));
    // Later calls still run: nothing stays locked or poisoned.
    EXPECT_EQ(f.send(set, "hangup", JsonValue{{"callId", "c"}}).get(), err("linea occupata"));
    // The counts are read after the shutdown and not straight after the first answers, so that a
    // late second answer has had a chance to show.
    f.app.shutdown();
    EXPECT_EQ(sync.answers->load(), 1);
    EXPECT_EQ(task.answers->load(), 1);
}

TEST(Dispatcher, ACallArrivingAfterShutdownIsStillAnswered) {
    AppFixture f;
    f.app.shutdown();
    // Both run modes are tried, because a caller must get an error in either case instead of
    // waiting for a reply that nobody will send.
    EXPECT_EQ(f.call(echo_commands(), "hangup", R"({"callId":"1"})"), err("the command ended without a reply"));
    EXPECT_EQ(f.call(echo_commands(), "support_ticket", R"({"id":1})"), err("the command ended without a reply"));
}

TEST(CommandTable, NamesAreUniqueAndSplitIntoSyncAndAsync) {
    std::set<std::string_view> names;
    std::size_t sync = 0;
    for (const auto& spec : command_table()) {
        EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
        if (spec.mode == RunMode::Sync) ++sync;
        // The lookup is compared by address, so it must return the table's own row and not a copy
        // of it.
        EXPECT_EQ(find_command_spec(spec.name), &spec);
    }
    // Adding or removing a command means changing these totals: 57 names, of which 40 are
    // synchronous and the other 17 asynchronous.
    EXPECT_EQ(names.size(), 57U);
    EXPECT_EQ(sync, 40U);
    EXPECT_EQ(find_command_spec("Dial"), nullptr);
}

TEST(CommandTable, BindingsThatContradictTheirRowAreRefused) {
    // This body accepts any arguments, so each binding differs only in its name and in the types
    // listed for bind_command, which are what the check compares with the row.
    auto body = [](App&, auto...) { return reply_null(); };
    struct Case {
        std::vector<CommandBinding> bindings;
        std::optional<std::string> fault;
    };
    std::vector<Case> cases;
    cases.push_back({{bind_command<std::string>("hangup", body)}, std::nullopt});
    cases.push_back({{bind_command<>("Hangup", body)}, "Hangup is not a command"});
    cases.push_back({{bind_command<std::int32_t>("hangup", body)}, "hangup takes other arguments than its row"});
    cases.push_back({{bind_command<>("hangup", body)}, "hangup takes other arguments than its row"});
    // Two different record types are told apart even though both arrive as JSON objects.
    cases.push_back({{bind_command<ForwardSettings>("set_audio", body)}, "set_audio takes other arguments than its row"});
    cases.push_back({{bind_command<>("get_history", body), bind_command<>("get_history", body)},
                     "get_history is bound twice"});
    for (const auto& c : cases) EXPECT_EQ(check_bindings(c.bindings), c.fault);
    // The application's real bindings go through the same check, so a command wired with the wrong
    // types fails here.
    EXPECT_EQ(check_bindings(wired_commands().bindings()), std::nullopt);
}

}  // namespace
}  // namespace solvani
