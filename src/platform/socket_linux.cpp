/*
 * Finds out whether a given process holds the far end of a loopback connection. It reads both
 * addresses of our socket, looks up the row with those ends swapped in the kernel's TCP tables,
 * and takes the inode from it. It then searches the process's open descriptors for a link to that
 * inode. No match is the answer false, while a failed socket call or an unreadable descriptor
 * directory is an error.
 */
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/socket.hpp"

namespace solvani {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// At most eight digits, so the value cannot overflow 32 bits; out is written only on success. 1F90
// gives 8080.
bool parse_hex_u32(std::string_view s, std::uint32_t& out) {
    if (s.empty() || s.size() > 8) return false;
    std::uint32_t v = 0;
    for (char c : s) {
        std::uint32_t d = 0;
        if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
        else return false;
        v = (v << 4) | d;
    }
    out = v;
    return true;
}

// One "ADDR:PORT" column of /proc/net/tcp or tcp6; the kernel prints the
// address as the native-order words of its network-order bytes.
bool column_is(std::string_view col, const sockaddr_in& want) {
    const auto colon = col.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view addr = col.substr(0, colon);
    std::uint32_t port = 0;
    // The table prints the port as an ordinary number, so the network-order port is converted
    // before comparing.
    if (!parse_hex_u32(col.substr(colon + 1), port) || port != ntohs(want.sin_port)) return false;
    std::uint32_t v4 = 0;
    if (addr.size() == 8) return parse_hex_u32(addr, v4) && v4 == want.sin_addr.s_addr;
    if (addr.size() == 32) {
        // An IPv4-mapped address (::ffff:a.b.c.d) of a dual-stack socket.
        std::uint32_t w[4] = {};
        for (std::size_t i = 0; i < 4; ++i) {
            if (!parse_hex_u32(addr.substr(i * 8, 8), w[i])) return false;
        }
        // Copying the bytes into a word gives the machine's own order, as in the table: FFFF0000
        // on little-endian.
        const unsigned char mapped_bytes[4] = {0, 0, 0xff, 0xff};
        std::uint32_t mapped = 0;
        std::memcpy(&mapped, mapped_bytes, 4);
        return w[0] == 0 && w[1] == 0 && w[2] == mapped && w[3] == want.sin_addr.s_addr;
    }
    return false;
}

// The inode of the socket whose local end is `local` and remote end `remote`.
std::string find_inode(const char* table, const sockaddr_in& local, const sockaddr_in& remote) {
    // A table that cannot be opened yields no lines, so the result is empty, the same as no match.
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sl, loc, rem, st, queues, timer, retr, uid, timeout, inode;
        if (!(fields >> sl >> loc >> rem >> st >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
        // Inode 0 marks a row that no descriptor refers to, such as a connection in TIME_WAIT.
        if (inode == "0") continue;
        if (column_is(loc, local) && column_is(rem, remote)) return inode;
    }
    return {};
}

}  // namespace

std::expected<bool, std::error_code> loopback_peer_owned_by(const TcpStream& stream, NativePid pid) {
    sockaddr_in mine{};
    sockaddr_in peer{};
    socklen_t len = sizeof mine;
    if (::getsockname(stream.native(), reinterpret_cast<sockaddr*>(&mine), &len) != 0) {
        return std::unexpected(last_error());
    }
    len = sizeof peer;
    if (::getpeername(stream.native(), reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
        return std::unexpected(last_error());
    }
    if (mine.sin_family != AF_INET || peer.sin_family != AF_INET) return false;
    // The far socket sees our ends swapped.
    std::string inode = find_inode("/proc/net/tcp", peer, mine);
    // A dual-stack socket is listed in the IPv6 table even when it talks IPv4.
    if (inode.empty()) inode = find_inode("/proc/net/tcp6", peer, mine);
    if (inode.empty()) return false;
    const std::string want = "socket:[" + inode + "]";
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::path("/proc") / std::to_string(pid) / "fd", ec);
    // Also reached when the process is gone or its descriptors may not be read.
    if (ec) return std::unexpected(ec);
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code lec;
        // A descriptor can close while the directory is being listed; its link then fails to read
        // and is passed over.
        const auto target = std::filesystem::read_symlink(it->path(), lec);
        if (!lec && target.native() == want) return true;
    }
    // A failed increment turns the iterator into the end and leaves ec set, so a broken listing is
    // not mistaken for no match.
    if (ec) return std::unexpected(ec);
    return false;
}

}  // namespace solvani
