/*
 * Sends one GET over a client that is already connected and reads the answer in two steps: the
 * head through its blank line, then as many body bytes as its Content-Length names, both against
 * one deadline.
 */
#include "bench/http_get.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace bench {

namespace {

// The Content-Length of `head`, 0 when it has none.
std::size_t ContentLength(const std::string& head) {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Starting the key at the preceding CRLF matches the name only at the start of a header line;
    // stoul then skips the space before the number and stops at the CR.
    const std::string key = "\r\ncontent-length:";
    const std::size_t at = lower.find(key);
    return at == std::string::npos ? 0 : std::stoul(lower.substr(at + key.size()));
}

// "METHOD PATH HTTP/1.1" with the Host of 127.0.0.1:`port`, no body.
std::string HttpRequest(const std::string& method_and_path, int port) {
    return method_and_path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

}  // namespace

HttpAnswer HttpGet(TcpClient& client, int port, const std::string& path,
                   std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    client.Send(HttpRequest("GET " + path, port));
    const TcpClient::Text head = client.ReadThrough("\r\n\r\n", timeout);
    if (head.text.compare(0, 12, "HTTP/1.1 200") != 0) {
        throw std::runtime_error("GET " + path + " answered:\n" + head.text);
    }
    // The body gets what the head left of the timeout: 700 ms after a head that took 300 of 1000.
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()),
                               std::chrono::milliseconds{0});
    return {head.text, client.ReadCount(ContentLength(head.text), left).text, head.received_ns};
}

}  // namespace bench
