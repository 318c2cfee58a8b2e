/*
 * Keeps one MQTT 5 client connected through libmosquitto and drives it from its own poll loop.
 * Configure creates the client and must succeed before Run, which connects, ends due pulses, hands
 * one queued message per turn to the bridge and then serves the socket. The connect, disconnect
 * and message callbacks just store what arrived; AfterLoopCall and Run act on it once the library
 * call has returned. link_ tells whether the session is connecting, connected or waiting to retry,
 * and ConnectionFailed is where a failure becomes either a timed retry or a fatal error that ends
 * Run.
 */
#include "mqtt/mqtt_session.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mqtt {

namespace {

constexpr std::chrono::milliseconds kIdleWake{1000};  // keepalive bookkeeping
constexpr std::chrono::seconds kFlushTime{3};         // for `offline` at the end

// CONNACK reasons that no retry can cure: the configuration must change.
bool IsLoginRefusal(int reason) {
    switch (reason) {
        case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
        case MQTT_RC_CLIENTID_NOT_VALID:
        case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
        case MQTT_RC_NOT_AUTHORIZED:
        case MQTT_RC_BANNED:
        case MQTT_RC_BAD_AUTHENTICATION_METHOD:
            return true;
        // Other reasons, such as a busy server, may pass, so HandleConnack retries after them.
        default:
            return false;
    }
}

// What libmosquitto logs when OpenSSL rejects the broker's certificate, or
// when our own CA, certificate or key cannot be loaded.
bool IsTlsConfigurationError(const std::string& library_error) {
    // The library's result code alone does not tell a lasting TLS fault from a passing one, so the
    // logged text decides. The match hangs on the exact wording: a text that is not listed here
    // leads to retries instead of a fatal error.
    return library_error.find("certificate verify failed") != std::string::npos ||
           library_error.find("Unable to load") != std::string::npos ||
           library_error.find("key values mismatch") != std::string::npos;
}

// Returns an empty string when the file is readable, which Configure takes as no error.
std::string ReadableFileError(const std::string& what, const std::string& path) {
    if (access(path.c_str(), R_OK) == 0) {
        return {};
    }
    return "cannot read the " + what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// Initialises the library for the whole process, so this object has to exist before the first
// client is created and outlive the last one.
MosquittoLibrary::MosquittoLibrary() {
    mosquitto_lib_init();
}

MosquittoLibrary::~MosquittoLibrary() {
    mosquitto_lib_cleanup();
}

MqttSession::MqttSession(const SessionSettings& settings, const Topics& topics, std::ostream& log)
    : settings_(settings), topics_(topics), log_(log), url_(BrokerUrl(settings.broker)) {}

MqttSession::~MqttSession() {
    // Null when Configure has not run or could not create the client.
    if (client_ != nullptr) {
        mosquitto_destroy(client_);
    }
}

std::optional<std::string> MqttSession::Configure() {
    // `true` asks for a clean session, so the broker keeps no subscriptions between connections
    // and Run subscribes after each connect. `this` comes back to the callbacks as `self`, so the
    // session must stay at its address while the client exists.
    client_ = mosquitto_new(settings_.client_id.c_str(), true, this);
    if (client_ == nullptr) {
        return std::string("cannot create the MQTT client: ") + std::strerror(errno);
    }
    // Subscribe depends on version 5: No Local and the retain handling are options that older
    // protocol versions lack.
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // States go out the moment a latch ends, not after the broker's delayed
    // ACK of what we sent before.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_v5_callback_set(client_, OnConnect);
    mosquitto_disconnect_v5_callback_set(client_, OnDisconnect);
    mosquitto_message_v5_callback_set(client_, OnMessage);
    mosquitto_subscribe_v5_callback_set(client_, OnSubscribe);
    mosquitto_publish_v5_callback_set(client_, OnPublish);
    mosquitto_log_callback_set(client_, OnLog);

    const std::string offline = "offline";
    // The broker publishes the will itself when the connection ends without a DISCONNECT. It
    // travels in the CONNECT packet, so it must be set before the first try.
    if (mosquitto_will_set(client_, topics_.Availability().c_str(),
                           static_cast<int>(offline.size()), offline.data(), 1,
                           true) != MOSQ_ERR_SUCCESS) {
        return "cannot set the last will on " + topics_.Availability();
    }
    // A password without a user name is not passed on. An empty password becomes null, which sends
    // the user name alone.
    if (!settings_.username.empty() &&
        mosquitto_username_pw_set(
            client_, settings_.username.c_str(),
            settings_.password.empty() ? nullptr : settings_.password.c_str()) !=
            MOSQ_ERR_SUCCESS) {
        return std::string("cannot set the user name for the broker");
    }
    if (settings_.broker.tls) {
        for (const auto& [what, path] : {std::pair{"CA file", settings_.cafile},
                                         std::pair{"client certificate", settings_.certfile},
                                         std::pair{"client key", settings_.keyfile}}) {
            if (!path.empty()) {
                if (std::string error = ReadableFileError(what, path); !error.empty()) {
                    return error;
                }
            }
        }
        // Without --cafile the system's trusted CAs verify the broker.
        const char* cafile = settings_.cafile.empty() ? nullptr : settings_.cafile.c_str();
        // Just one of cafile and capath is set: a CA file given by the user replaces the system's
        // directory and does not add to it.
        const char* capath = settings_.cafile.empty() ? "/etc/ssl/certs" : nullptr;
        const char* certfile = settings_.certfile.empty() ? nullptr : settings_.certfile.c_str();
        const char* keyfile = settings_.keyfile.empty() ? nullptr : settings_.keyfile.c_str();
        if (mosquitto_tls_set(client_, cafile, capath, certfile, keyfile, nullptr) !=
                MOSQ_ERR_SUCCESS ||
            mosquitto_tls_opts_set(client_, 1 /* SSL_VERIFY_PEER */, nullptr, nullptr) !=
                MOSQ_ERR_SUCCESS ||
            mosquitto_tls_insecure_set(client_, false) != MOSQ_ERR_SUCCESS) {
            // The detail at the end comes from OnLog, which is registered above so that it can
            // catch what the library logs during these calls.
            return "cannot set up TLS with " +
                   (settings_.cafile.empty() ? std::string("the system's CAs")
                                             : "the CA file " + settings_.cafile) +
                   (last_library_error_.empty() ? "" : ": " + last_library_error_);
        }
    }
    return std::nullopt;
}

void MqttSession::Publish(const std::string& topic, const std::string& payload, bool retained) {
    // Nothing is queued while the link is down. Run has the bridge publish everything after each
    // connect, so the current state goes out then and no outdated one follows it.
    if (link_ != Link::kConnected) {
        return;
    }
    const int result =
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, retained);
    if (result == MOSQ_ERR_SUCCESS) {
        // Counts messages handed to the library; OnPublish counts them down again, and Stop waits
        // for zero.
        ++unacknowledged_;
    } else if (result != MOSQ_ERR_NO_CONN) {
        log_ << "cannot publish on " << topic << ": " << mosquitto_strerror(result) << std::endl;
    }
}

int MqttSession::Run(RelayBridge& bridge, relayops::TerminationSignals& signals) {
    log_ << "connecting to " << url_ << " as " << settings_.client_id
         << (settings_.username.empty() ? "" : ", user " + settings_.username) << std::endl;
    TryToConnect();
    while (!signals.Received()) {
        // Checked at the top of each turn, so a fatal error from the last connect or socket step
        // ends the run before another command switches a relay.
        if (fatal_) {
            log_ << *fatal_ << std::endl;
            return 1;
        }
        const Clock::time_point now = Clock::now();
        bridge.EndPulsesDue(now);
        // HandleConnack sets this flag inside ServeSocket; the work waits until here, outside the
        // handling of the library's results.
        if (just_connected_) {
            just_connected_ = false;
            Subscribe();
            bridge.PublishEverything();
        }
        // One command per turn, so the socket and the pulses are served
        // between the latches of a burst.
        if (!inbox_.empty()) {
            const Message message = std::move(inbox_.front());
            inbox_.pop_front();
            bridge.HandleMessage(message.topic, message.payload, now);
        }
        // The clock is read again, so the time spent on pulses and the command above counts
        // towards the retry.
        if (link_ == Link::kWaiting && Clock::now() >= retry_at_) {
            TryToConnect();
        }
        ServeSocket(bridge, signals);
    }
    return Stop(bridge, *signals.Received());
}

void MqttSession::TryToConnect() {
    // Must come before the connect call: ConnectionFailed ignores a failure while link_ is
    // kWaiting, so one reported below would otherwise set no new retry time.
    link_ = Link::kConnecting;
    // Leftovers of the previous try are cleared, or an old disconnect would be taken for the end
    // of the new connection.
    connack_.reset();
    disconnect_.reset();
    last_library_error_.clear();
    unacknowledged_ = 0;
    errno = 0;
    // Success here means just that the attempt is under way. The link counts as connected when the
    // CONNACK reaches HandleConnack.
    const int result = mosquitto_connect_async(client_, settings_.broker.host.c_str(),
                                               settings_.broker.port, settings_.keepalive_seconds);
    const int saved_errno = errno;
    if (result != MOSQ_ERR_SUCCESS) {
        ConnectionFailed(Describe(result, saved_errno),
                         result == MOSQ_ERR_TLS || result == MOSQ_ERR_TLS_HANDSHAKE);
    }
}

// Turns a library result into text. MOSQ_ERR_ERRNO says that the cause is in errno, which callers
// save right after the call because later calls may overwrite it. For TLS errors the last logged
// line is added in brackets, since the result's own text is general.
std::string MqttSession::Describe(int result, int saved_errno) const {
    if (result == MOSQ_ERR_ERRNO) {
        return std::strerror(saved_errno);
    }
    std::string text = mosquitto_strerror(result);
    if ((result == MOSQ_ERR_TLS || result == MOSQ_ERR_TLS_HANDSHAKE) &&
        !last_library_error_.empty()) {
        text += " (" + last_library_error_ + ")";
    }
    return text;
}

void MqttSession::ConnectionFailed(const std::string& reason, bool tls_error) {
    // One failure can be reported twice, by the disconnect callback and by the result of the same
    // loop call. The first report wins; a second would take another backoff step.
    if (link_ == Link::kWaiting) {
        return;
    }
    if (tls_error && IsTlsConfigurationError(last_library_error_)) {
        fatal_ = "TLS with " + url_ + " failed: " + last_library_error_ +
                 ". Check --cafile (the CA that signed the broker's certificate), that the "
                 "certificate names the host in --broker, and --certfile/--keyfile.";
        // link_ stays as it is and no retry is set, because Run ends on fatal_ at its next turn.
        return;
    }
    const bool was_connected = link_ == Link::kConnected;
    link_ = Link::kWaiting;
    retry_at_ = Clock::now() + backoff_.Next();
    if (was_connected) {
        log_ << "lost the connection to " << url_ << ": " << reason
             << "; reconnecting (1 s, doubling to 30 s)" << std::endl;
    } else if (!quiet_retries_) {
        log_ << "cannot reach " << url_ << ": " << reason
             << "; retrying (1 s, doubling to 30 s) without a line per try" << std::endl;
    }
    // Mutes the failures that follow: a broker that is down for ten tries costs one line, not ten.
    // HandleConnack lifts this after a successful connect, and the loss of a working connection is
    // logged in any case.
    quiet_retries_ = true;
}

void MqttSession::HandleConnack(int reason) {
    if (reason == MQTT_RC_SUCCESS) {
        link_ = Link::kConnected;
        backoff_.Reset();
        quiet_retries_ = false;
        publish_refused_ = false;
        just_connected_ = true;
        log_ << "connected to " << url_ << std::endl;
        return;
    }
    if (IsLoginRefusal(reason)) {
        fatal_ = url_ + " refused the connection: " + mosquitto_reason_string(reason) + ". " +
                 (settings_.username.empty()
                      ? "It may need --username and a password (--password-file or "
                        "TARNWICK_MQTT_PASSWORD)."
                      : "Check --username '" + settings_.username +
                            "' and the password (--password-file or TARNWICK_MQTT_PASSWORD).");
        return;
    }
    ConnectionFailed(std::string("refused: ") + mosquitto_reason_string(reason), false);
}

void MqttSession::Subscribe() {
    // No local: our own state messages do not come back. Retained messages
    // are never replayed as commands, so a reconnect switches nothing.
    const int command_options = MQTT_SUB_OPT_NO_LOCAL | MQTT_SUB_OPT_SEND_RETAIN_NEVER;
    mosquitto_subscribe_v5(client_, nullptr, topics_.CommandFilter().c_str(), 1, command_options,
                           nullptr);
    // With no options set, a retained status message is delivered on subscribing, unlike retained
    // commands.
    mosquitto_subscribe_v5(client_, nullptr, topics_.HomeAssistantStatus().c_str(), 1, 0, nullptr);
}

void MqttSession::ServeSocket(RelayBridge& bridge, relayops::TerminationSignals& signals) {
    std::chrono::milliseconds wait = kIdleWake;
    const Clock::time_point now = Clock::now();
    // Shortens the wait to end at `when`, and to zero if that has passed. Rounding up matters:
    // with 0.4 ms to go, rounding down would give a timeout of 0 and spin until the moment came,
    // while 1 ms sleeps past it.
    const auto until = [&](Clock::time_point when) {
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                  std::max(when - now, Clock::duration::zero())));
    };
    // Work is already at hand for Run's next turn, so poll just looks and does not sleep.
    if (!inbox_.empty() || just_connected_) {
        wait = std::chrono::milliseconds::zero();
    }
    if (const auto pulse_end = bridge.NextPulseEnd()) {
        until(*pulse_end);
    }
    if (link_ == Link::kWaiting) {
        until(retry_at_);
    }
    // While waiting to retry, the socket of the failed try is left alone:
    // libmosquitto closes it on the next try.
    const int socket = link_ == Link::kWaiting ? -1 : mosquitto_socket(client_);
    // The signal descriptor is in the set even without a socket, so a signal cuts the wait short
    // and Run sees it in its loop condition.
    pollfd fds[2] = {{signals.ReadyFd(), POLLIN, 0}, {socket, POLLIN, 0}};
    // Asked for only when there is something to send; a socket is nearly always writable, and poll
    // would return at once each time.
    if (socket >= 0 && mosquitto_want_write(client_)) {
        fds[1].events |= POLLOUT;
    }
    if (poll(fds, socket >= 0 ? 2 : 1, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
        log_ << "poll failed: " << std::strerror(errno) << std::endl;
        return;
    }
    if (socket < 0) {
        return;
    }
    if (link_ == Link::kConnecting && (fds[1].revents & (POLLERR | POLLHUP))) {
        // A refused or reset connection before the CONNACK; libmosquitto's
        // TLS handshake would go on trying to write to it.
        int error = 0;
        socklen_t size = sizeof error;
        // Fetches the pending socket error, such as a refused connection. It stays 0 when the peer
        // simply hung up, hence the two texts below.
        getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size);
        ConnectionFailed(
            error != 0 ? std::strerror(error) : "the connection ended before the broker answered",
            false);
        return;
    }
    // Errors and hang-ups go to the read as well, so the library finds out and reports the end of
    // the connection.
    if (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) {
        errno = 0;
        const int result = mosquitto_loop_read(client_, 1);
        AfterLoopCall(result, errno);
        // A broker with Nagle on (Mosquitto's default) holds the next command
        // back until we ACK its PUBACKs; a delayed ACK would cost 40 ms.
        if (const int fd = mosquitto_socket(client_); fd >= 0) {
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        }
    }
    if ((fds[1].revents & POLLOUT) && mosquitto_socket(client_) >= 0) {
        errno = 0;
        const int result = mosquitto_loop_write(client_, 1);
        AfterLoopCall(result, errno);
    }
    if (mosquitto_socket(client_) >= 0) {
        errno = 0;
        // Sends keepalive pings and notices a broker that has stopped answering. The limit of
        // kIdleWake on the wait brings a quiet connection here about once a second.
        const int result = mosquitto_loop_misc(client_);
        AfterLoopCall(result, errno);
    } else if (link_ != Link::kWaiting) {
        // The socket is gone but nothing has moved the link to kWaiting yet, so the loss is
        // reported here; otherwise no retry would be set.
        AfterLoopCall(MOSQ_ERR_CONN_LOST, 0);
    }
}

void MqttSession::AfterLoopCall(int result, int saved_errno) {
    // Handled before the disconnect, because one read can bring both. After a refusal such as a
    // busy server the link is already waiting, so the disconnect that follows is ignored and the
    // log keeps the broker's reason.
    if (connack_) {
        const int reason = *connack_;
        connack_.reset();
        HandleConnack(reason);
    }
    if (disconnect_) {
        const int reason = *disconnect_;
        disconnect_.reset();
        // Values below 0x80 are read as the library's own error codes, and those from 0x80 up as
        // MQTT reason codes sent by the broker, so each kind gets its own text function.
        ConnectionFailed(reason == MOSQ_ERR_ERRNO ? std::strerror(saved_errno)
                         : reason < 0x80          ? mosquitto_strerror(reason)
                                                  : mosquitto_reason_string(reason),
                         reason == MOSQ_ERR_TLS || reason == MOSQ_ERR_TLS_HANDSHAKE);
    }
    if (result != MOSQ_ERR_SUCCESS && result != MOSQ_ERR_NO_CONN) {
        ConnectionFailed(Describe(result, saved_errno),
                         result == MOSQ_ERR_TLS || result == MOSQ_ERR_TLS_HANDSHAKE);
    } else if (result == MOSQ_ERR_NO_CONN && link_ != Link::kWaiting) {
        ConnectionFailed("connection lost", false);
    }
}

int MqttSession::Stop(RelayBridge& bridge, int signal) {
    // Comes first and even without a connection, so no relay is left in a pulse; what the bridge
    // publishes for it goes out ahead of `offline`.
    bridge.EndAllPulses();
    if (link_ != Link::kConnected) {
        log_ << "stopping on signal " << signal << " (" << strsignal(signal)
             << "); not connected to " << url_ << std::endl;
        return 0;
    }
    // Retained, so that those who subscribe later also see the bridge as offline.
    Publish(topics_.Availability(), "offline", true);
    // libmosquitto holds back messages beyond its in-flight window and drops
    // them at a disconnect, so the states and `offline` are seen through
    // first. Bounded, in case the broker has stopped reading.
    const Clock::time_point deadline = Clock::now() + kFlushTime;
    const auto flush_until = [&](const auto& done) {
        while (!done() && mosquitto_socket(client_) >= 0 && Clock::now() < deadline) {
            FlushOnce();
        }
    };
    flush_until([&] { return unacknowledged_ == 0; });
    mosquitto_disconnect(client_);
    // The broker drops the will on a clean DISCONNECT.
    flush_until([] { return false; });
    log_ << "stopping on signal " << signal << " (" << strsignal(signal) << "): published offline"
         << (mosquitto_socket(client_) >= 0 || unacknowledged_ != 0
                 ? ", but the broker did not take everything in time"
                 : " and disconnected")
         << std::endl;
    return 0;
}

void MqttSession::FlushOnce() {
    pollfd fd = {mosquitto_socket(client_), POLLIN, 0};
    if (mosquitto_want_write(client_)) {
        fd.events |= POLLOUT;
    }
    // Waits at most 100 ms, so the caller gets to look at its deadline again even when the broker
    // is silent.
    poll(&fd, 1, 100);
    if (fd.revents & POLLOUT) {
        // Results are not examined here or below: Stop judges by whether the socket is open and
        // how many messages are unacknowledged.
        mosquitto_loop_write(client_, 1);
    }
    if ((fd.revents & (POLLIN | POLLERR | POLLHUP)) && mosquitto_socket(client_) >= 0) {
        mosquitto_loop_read(client_, 1);
    }
}

void MqttSession::OnConnect(mosquitto*, void* self, int reason, int, const mqtt5__property*) {
    static_cast<MqttSession*>(self)->connack_ = reason;
}

void MqttSession::OnDisconnect(mosquitto*, void* self, int reason, const mqtt5__property*) {
    static_cast<MqttSession*>(self)->disconnect_ = reason;
}

void MqttSession::OnMessage(mosquitto*, void* self, const mosquitto_message* message,
                            const mqtt5__property*) {
    // Null for an empty message, from which no string may be built by pointer and length. The
    // bytes are copied, as the library frees the message after the callback, and by length, so
    // zero bytes survive.
    const char* payload = static_cast<const char*>(message->payload);
    static_cast<MqttSession*>(self)->inbox_.push_back(
        {message->topic,
         payload == nullptr ? std::string()
                            : std::string(payload, static_cast<std::size_t>(message->payloadlen))});
}

void MqttSession::OnSubscribe(mosquitto*, void* self, int, int count, const int* granted,
                              const mqtt5__property*) {
    auto* session = static_cast<MqttSession*>(self);
    for (int i = 0; i < count; ++i) {
        // Codes below 0x80 are the granted QoS. A refusal is logged and the session goes on; both
        // filters are named because the code does not tell which one was meant.
        if (granted[i] >= 0x80) {
            session->log_ << "the broker refused a subscription ("
                          << mosquitto_reason_string(granted[i]) << "): check the ACL for "
                          << session->topics_.CommandFilter() << " and "
                          << session->topics_.HomeAssistantStatus() << std::endl;
        }
    }
}

void MqttSession::OnPublish(mosquitto*, void* self, int, int reason, const mqtt5__property*) {
    auto* session = static_cast<MqttSession*>(self);
    // Held at zero because TryToConnect resets the count: a late acknowledgement would otherwise
    // make it -1, and Stop, which waits for exactly 0, would run into its deadline.
    session->unacknowledged_ = std::max(0, session->unacknowledged_ - 1);
    // Logged once per connection, since a missing permission would hit message after message;
    // HandleConnack clears the flag.
    if (reason >= 0x80 && !session->publish_refused_) {
        session->publish_refused_ = true;
        session->log_ << "the broker refused a message (" << mosquitto_reason_string(reason)
                      << "): check the ACL for " << session->topics_.Base() << "/#" << std::endl;
    }
}

// Keeps just the latest error or warning, for Describe, Configure and the check for TLS
// configuration errors. TryToConnect clears it, so a text belongs to the current try.
void MqttSession::OnLog(mosquitto*, void* self, int level, const char* text) {
    if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) != 0 && text != nullptr) {
        static_cast<MqttSession*>(self)->last_library_error_ = text;
    }
}

}  // namespace mqtt
