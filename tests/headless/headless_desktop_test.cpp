/*
 * Runs the headless desktop against a real pipe and compares the exact bytes that window requests,
 * notifications, links and page events leave there, one JSON object per line. The desktop writes
 * through a LineWriter on the pipe's write end. The order at the end matters: close the page,
 * close the writer, close the write end, then read. Nothing reads while the desktop writes, so the
 * whole text has to fit in the pipe's buffer. The dialog test looks at return values and needs no
 * pipe.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <chrono>

#include "headless_desktop.hpp"
#include "line_writer.hpp"

namespace solvani {
namespace {

#ifdef _WIN32
int make_pipe(int fds[2]) { return ::_pipe(fds, 65536, _O_BINARY); }
#else
int make_pipe(int fds[2]) { return ::pipe(fds); }
#endif

// Collects bytes until read gives 0 at end of file or a negative value on error, so an error just
// ends the text early. It blocks while a write end is still open; close that first.
std::string read_all(int fd) {
    std::string out;
    char chunk[1024];
    ssize_t n;
    while ((n = ::read(fd, chunk, static_cast<unsigned>(sizeof chunk))) > 0) out.append(chunk, static_cast<std::size_t>(n));
    return out;
}

TEST(HeadlessDesktop, EveryRequestIsOneLine) {
    int fds[2];
    ASSERT_EQ(make_pipe(fds), 0);
    {
        LineWriter out(fds[1]);
        HeadlessDesktop desktop(out);
        desktop.show_window();
        desktop.hide_window();
        desktop.minimize_window();
        desktop.request_attention(Attention::Critical);
        desktop.request_attention(Attention::Informational);
        // Expected to give the same critical line as the plain request: the headless window does
        // not count as focused.
        desktop.request_attention_unless_focused(Attention::Critical);
        desktop.set_always_on_top(false);
        // The whole number 740 comes out as 740.0, because the height is written as a
        // floating-point value.
        desktop.resize_window(740);
        desktop.notify("Chiamata in arrivo su \"Ufficio\"", "Anna\nRossi");
        EXPECT_TRUE(desktop.open_url("mailto:assistenza@lunaverde.it?subject=a%20b").has_value());
        // The payload is JSON text already, quotes included, and goes into the line as it stands.
        EXPECT_TRUE(desktop.deliver_event("dial-request", "\"tel:0612\"").has_value());
        desktop.close_page();
        // Once the page is closed an event is refused, and the expected text holds no line for it.
        EXPECT_FALSE(desktop.deliver_event("history-updated", "null").has_value());
        out.close();
    }
    ::close(fds[1]);
    EXPECT_EQ(read_all(fds[0]),
              "{\"desktop\":\"window\",\"op\":\"show\",\"value\":null}\n"
              "{\"desktop\":\"window\",\"op\":\"hide\",\"value\":null}\n"
              "{\"desktop\":\"window\",\"op\":\"minimize\",\"value\":null}\n"
              "{\"desktop\":\"window\",\"op\":\"attention\",\"value\":\"critical\"}\n"
              "{\"desktop\":\"window\",\"op\":\"attention\",\"value\":\"informational\"}\n"
              "{\"desktop\":\"window\",\"op\":\"attention\",\"value\":\"critical\"}\n"
              "{\"desktop\":\"window\",\"op\":\"always-on-top\",\"value\":false}\n"
              "{\"desktop\":\"window\",\"op\":\"resize\",\"value\":740.0}\n"
              "{\"desktop\":\"notify\",\"title\":\"Chiamata in arrivo su \\\"Ufficio\\\"\",\"body\":\"Anna\\nRossi\"}\n"
              "{\"desktop\":\"open-url\",\"url\":\"mailto:assistenza@lunaverde.it?subject=a%20b\"}\n"
              "{\"event\":\"dial-request\",\"payload\":\"tel:0612\"}\n");
    ::close(fds[0]);
}

// A slow desktop does its requests and events in order on its own thread;
// closing the page gets the rest done at once.
TEST(HeadlessDesktop, ASlowWindowKeepsTheOrderAndClosesAtOnce) {
    int fds[2];
    ASSERT_EQ(make_pipe(fds), 0);
    // Taken before the scope opens, so the time spent in the destructors counts towards the limit
    // too.
    const auto start = std::chrono::steady_clock::now();
    {
        LineWriter out(fds[1]);
        HeadlessDesktop desktop(out, std::chrono::seconds(30));
        desktop.notify("a", "b");
        EXPECT_TRUE(desktop.deliver_event("history-updated", "null").has_value());
        desktop.show_window();
        desktop.close_page();
        out.close();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ::close(fds[1]);
    EXPECT_EQ(read_all(fds[0]),
              "{\"desktop\":\"notify\",\"title\":\"a\",\"body\":\"b\"}\n"
              "{\"event\":\"history-updated\",\"payload\":null}\n"
              "{\"desktop\":\"window\",\"op\":\"show\",\"value\":null}\n");
    ::close(fds[0]);
}

TEST(HeadlessDesktop, DialogsAnswerFromTheQueueInOrderThenCancel) {
    LineWriter out(-1);
    HeadlessDesktop desktop(out);
    desktop.queue_dialog_answer("/tmp/a.csv");
    // A queued nullopt is a cancelled dialog that takes its place in the queue; open and save
    // dialogs draw from the same queue.
    desktop.queue_dialog_answer(std::nullopt);
    desktop.queue_dialog_answer("/tmp/b.xlsx");
    EXPECT_EQ(desktop.open_file_dialog({}), std::filesystem::path("/tmp/a.csv"));
    EXPECT_EQ(desktop.save_file_dialog({}), std::nullopt);
    EXPECT_EQ(desktop.save_file_dialog({.title = "Esporta", .default_name = "storico.xlsx"}),
              std::filesystem::path("/tmp/b.xlsx"));
    EXPECT_EQ(desktop.open_file_dialog({}), std::nullopt);  // nothing queued: cancelled
}

}  // namespace
}  // namespace solvani
