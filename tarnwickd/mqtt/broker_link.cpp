#include "tarnwickd/mqtt/broker_link.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarnwickd {

namespace {

using Clock = EventLoop::Clock;

constexpr std::chrono::seconds kKeepaliveClockSlack{1};  // the library counts whole seconds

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
        default:
            return false;
    }
}

bool IsTlsFailure(int result) {
    return result == MOSQ_ERR_TLS || result == MOSQ_ERR_TLS_HANDSHAKE;
}

}  // namespace

MosquittoLibrary::MosquittoLibrary() {
    mosquitto_lib_init();
}

MosquittoLibrary::~MosquittoLibrary() {
    mosquitto_lib_cleanup();
}

BrokerLink::BrokerLink(EventLoop& loop, const LinkSettings& settings, const Topics& topics,
                       ServiceLog& log)
    : loop_(loop),
      settings_(settings),
      topics_(topics),
      log_(log),
      url_(BrokerUrl(settings.broker)) {}

BrokerLink::~BrokerLink() {
    for (const EventLoop::SourceId source :
         {socket_source_, retry_timer_, keepalive_timer_, prepare_}) {
        if (source != 0) {
            loop_.Remove(source);
        }
    }
    if (client_ != nullptr) {
        mosquitto_destroy(client_);
    }
}

std::optional<std::string> BrokerLink::Configure() {
    client_ = mosquitto_new(settings_.client_id.c_str(), true, this);
    if (client_ == nullptr) {
        return std::string("cannot create the MQTT client: ") + std::strerror(errno);
    }
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // States go out the moment a latch ends, not after the broker's delayed
    // ACK of what we sent before.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_v5_callback_set(client_, OnConnect);
    mosquitto_disconnect_v5_callback_set(client_, OnDisconnect);
    mosquitto_message_v5_callback_set(client_, OnMessage);
    mosquitto_subscribe_v5_callback_set(client_, OnSubscribe);
    mosquitto_publish_v5_callback_set(client_, OnPublish);

    const std::string& offline = settings_.offline;
    if (settings_.serves && mosquitto_will_set(client_, topics_.Availability().c_str(),
                                               static_cast<int>(offline.size()), offline.data(), 1,
                                               true) != MOSQ_ERR_SUCCESS) {
        return "cannot set the last will on " + topics_.Availability();
    }
    if (!settings_.username.empty() &&
        mosquitto_username_pw_set(
            client_, settings_.username.c_str(),
            settings_.password.empty() ? nullptr : settings_.password.c_str()) !=
            MOSQ_ERR_SUCCESS) {
        return std::string("cannot set the user name for the broker");
    }
    if (settings_.broker.tls) {
        if (std::string failure =
                TlsWatch::LoadFailure(settings_.cafile, settings_.certfile, settings_.keyfile);
            !failure.empty()) {
            return failure;
        }
        // Without --cafile the system's trusted CAs verify the broker.
        const char* cafile = settings_.cafile.empty() ? nullptr : settings_.cafile.c_str();
        const char* capath = settings_.cafile.empty() ? "/etc/ssl/certs" : nullptr;
        const char* certfile = settings_.certfile.empty() ? nullptr : settings_.certfile.c_str();
        const char* keyfile = settings_.keyfile.empty() ? nullptr : settings_.keyfile.c_str();
        if (mosquitto_tls_set(client_, cafile, capath, certfile, keyfile, nullptr) !=
                MOSQ_ERR_SUCCESS ||
            mosquitto_tls_opts_set(client_, 1 /* SSL_VERIFY_PEER */, nullptr, nullptr) !=
                MOSQ_ERR_SUCCESS ||
            mosquitto_tls_insecure_set(client_, false) != MOSQ_ERR_SUCCESS) {
            return std::string("cannot set up TLS for the broker");
        }
    }
    return std::nullopt;
}

void BrokerLink::Start(LinkHandlers handlers) {
    handlers_ = std::move(handlers);
    retry_timer_ = loop_.AddTimer([this] { TryToConnect(); });
    keepalive_timer_ = loop_.AddTimer([this] { ServeKeepalive(); });
    prepare_ = loop_.AddPrepare([this] { Prepare(); });
    log_.Write(Priority::kInfo,
               "connecting to " + url_ + " as " + settings_.client_id +
                   (settings_.username.empty() ? "" : ", user " + settings_.username));
    TryToConnect();
}

void BrokerLink::Publish(const std::string& topic, const std::string& payload, bool retained) {
    // Once closing, `offline` is the last word: a republish that falls due
    // while the broker takes what was sent stays unsent.
    if (state_ != State::kConnected || closing_) {
        return;
    }
    Send(topic, payload, retained);
}

void BrokerLink::Send(const std::string& topic, const std::string& payload, bool retained) {
    const int result =
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, retained);
    if (result == MOSQ_ERR_SUCCESS) {
        ++unacknowledged_;
        last_write_ = Clock::now();
    } else if (result != MOSQ_ERR_NO_CONN) {
        const std::string why = mosquitto_strerror(result);
        log_.Limited(Priority::kWarning, "cannot publish: " + why,
                     "cannot publish on " + topic + ": " + why);
    }
}

void BrokerLink::TryToConnect() {
    state_ = State::kConnecting;
    connack_.reset();
    disconnect_.reset();
    unacknowledged_ = 0;
    refused_ = 0;
    last_read_ = last_write_ = Clock::now();
    errno = 0;
    const int result =
        mosquitto_connect_async(client_, settings_.broker.host.c_str(), settings_.broker.tcp_port,
                                static_cast<int>(settings_.keepalive.count()));
    const int saved_errno = errno;
    if (settings_.broker.tls) {
        tls_.Watch(static_cast<ssl_st*>(mosquitto_ssl_get(client_)));
    }
    if (result != MOSQ_ERR_SUCCESS) {
        AfterLibraryCall(result, saved_errno);
    }
}

std::string BrokerLink::Describe(int result, int saved_errno) const {
    switch (result) {
        case MOSQ_ERR_ERRNO:
            return std::strerror(saved_errno);
        case MOSQ_ERR_KEEPALIVE:
            return "the broker did not answer within the keepalive of " +
                   std::to_string(settings_.keepalive.count()) + " s";
        case MOSQ_ERR_CONN_LOST:
            return "connection lost";
        default:
            return mosquitto_strerror(result);
    }
}

void BrokerLink::ConnectionFailed(const std::string& reason) {
    if (closing_) {
        FinishClose();
        return;
    }
    if (state_ == State::kWaiting || state_ == State::kClosed || fatal_) {
        return;
    }
    const bool was_connected = state_ == State::kConnected;
    state_ = State::kWaiting;
    loop_.ArmAt(retry_timer_, Clock::now() + backoff_.Next());
    if (was_connected) {
        log_.Write(Priority::kWarning, "lost the connection to " + url_ + ": " + reason +
                                           "; reconnecting (1 s, doubling to 30 s)");
    } else if (!quiet_retries_) {
        log_.Write(Priority::kWarning,
                   "cannot reach " + url_ + ": " + reason +
                       "; retrying (1 s, doubling to 30 s) without a line per try");
    }
    quiet_retries_ = true;
}

std::string BrokerLink::TakenOver(const std::string& what) const {
    return what + ": most likely two bridges serve the board name '" + settings_.board +
           "'. Give each bench its own name with --board NAME, or board = NAME in the config "
           "file; the client id is tarnwickd-<board>.";
}

void BrokerLink::Fatal(const std::string& reason) {
    if (closing_) {
        FinishClose();
        return;
    }
    fatal_ = true;
    state_ = State::kWaiting;
    loop_.Disarm(retry_timer_);
    if (handlers_.fatal) {
        handlers_.fatal(reason);
    }
}

void BrokerLink::HandleConnack(int reason) {
    if (reason == MQTT_RC_SUCCESS) {
        state_ = State::kConnected;
        backoff_.Reset();
        quiet_retries_ = false;
        publish_refused_ = false;
        log_.Write(Priority::kInfo, "connected to " + url_);
        if (settings_.serves) {
            Subscribe();
        }
        if (handlers_.connected) {
            handlers_.connected();
        }
        return;
    }
    if (IsLoginRefusal(reason)) {
        Fatal(url_ + " refused the connection: " + mosquitto_reason_string(reason) + ". " +
              (settings_.username.empty()
                   ? "It may need --username and a password (--password-file or "
                     "TARNWICK_MQTT_PASSWORD)."
                   : "Check --username '" + settings_.username +
                         "' and the password (--password-file or TARNWICK_MQTT_PASSWORD)."));
        return;
    }
    ConnectionFailed(std::string("refused: ") + mosquitto_reason_string(reason));
}

void BrokerLink::Subscribe() {
    // No local: our own state messages do not come back. Retained messages
    // are never replayed as commands, so a reconnect switches nothing.
    const int command_options = MQTT_SUB_OPT_NO_LOCAL | MQTT_SUB_OPT_SEND_RETAIN_NEVER;
    mosquitto_subscribe_v5(client_, nullptr, topics_.CommandFilter().c_str(), 1, command_options,
                           nullptr);
    mosquitto_subscribe_v5(client_, nullptr, topics_.HomeAssistantStatus().c_str(), 1, 0, nullptr);
}

void BrokerLink::Prepare() {
    if (closing_ && state_ != State::kClosed) {
        // Acknowledgements come in the library's callbacks, where a
        // disconnect would only be queued.
        DisconnectOnceAcknowledged();
        if (disconnect_sent_ && mosquitto_socket(client_) < 0) {
            FinishClose();
        }
    }
    // While waiting to retry, the socket of the failed try is left alone:
    // libmosquitto closes it on the next try.
    const int socket =
        state_ == State::kWaiting || state_ == State::kClosed ? -1 : mosquitto_socket(client_);
    if (socket != watched_socket_) {
        if (socket_source_ != 0) {
            loop_.Remove(socket_source_);
            socket_source_ = 0;
        }
        watched_socket_ = socket;
        if (socket >= 0) {
            socket_source_ =
                loop_.AddFd(socket, POLLIN, [this](short revents) { ServeSocket(revents); });
        }
    }
    if (socket < 0) {
        loop_.Disarm(keepalive_timer_);
        return;
    }
    loop_.SetFdEvents(socket_source_,
                      static_cast<short>(POLLIN | (mosquitto_want_write(client_) ? POLLOUT : 0)));
    // The library pings (or gives up on a silent broker) once either
    // direction has been quiet for a whole keepalive.
    loop_.ArmAt(keepalive_timer_, KeepaliveDue());
}

Clock::time_point BrokerLink::KeepaliveDue() const {
    return std::min(last_read_, last_write_) + settings_.keepalive + kKeepaliveClockSlack;
}

void BrokerLink::ServeSocket(short revents) {
    const int socket = mosquitto_socket(client_);
    if (state_ == State::kConnecting && (revents & (POLLERR | POLLHUP))) {
        // A refused or reset connection before the CONNACK; libmosquitto's
        // TLS handshake would go on trying to write to it.
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size);
        ConnectionFailed(error != 0 ? std::strerror(error)
                                    : "the connection ended before the broker answered");
        return;
    }
    if (revents & (POLLIN | POLLERR | POLLHUP)) {
        errno = 0;
        const int result = mosquitto_loop_read(client_, 1);
        last_read_ = Clock::now();
        AfterLibraryCall(result, errno);
        // What a callback threw ends the loop's run here, in our own frames,
        // once the link has taken in what the library told it: the stop
        // that follows still finds the link as it is.
        guard_.Rethrow();
        // A broker with Nagle on (Mosquitto's default) holds the next command
        // back until we ACK its PUBACKs; a delayed ACK would cost 40 ms.
        if (const int fd = mosquitto_socket(client_); fd >= 0) {
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        }
    }
    if ((revents & POLLOUT) && state_ != State::kWaiting && state_ != State::kClosed &&
        mosquitto_socket(client_) >= 0) {
        errno = 0;
        const int result = mosquitto_loop_write(client_, 1);
        last_write_ = Clock::now();
        AfterLibraryCall(result, errno);
        guard_.Rethrow();
    }
    if (state_ != State::kWaiting && state_ != State::kClosed && mosquitto_socket(client_) < 0) {
        AfterLibraryCall(MOSQ_ERR_CONN_LOST, 0);
    }
}

void BrokerLink::ServeKeepalive() {
    // Traffic earlier in this turn may have moved the deadline on.
    if (state_ == State::kWaiting || state_ == State::kClosed || Clock::now() < KeepaliveDue()) {
        return;
    }
    errno = 0;
    const int result = mosquitto_loop_misc(client_);
    const int saved_errno = errno;
    // With a keepalive due the library has pinged (or given up) and gives
    // the broker a whole keepalive to answer; so does the timer, which would
    // otherwise be due again at once until the answer came.
    last_read_ = last_write_ = Clock::now();
    AfterLibraryCall(result, saved_errno);
    guard_.Rethrow();
}

void BrokerLink::AfterLibraryCall(int result, int saved_errno) {
    if (connack_) {
        const int reason = *connack_;
        connack_.reset();
        HandleConnack(reason);
    }
    if (disconnect_ && result == MOSQ_ERR_SUCCESS) {
        result = *disconnect_ < 0x80 ? *disconnect_ : MOSQ_ERR_CONN_LOST;
    }
    // MQTT 5 reason codes from the broker's DISCONNECT are 0x80 and up.
    const int broker_reason = disconnect_.value_or(0);
    disconnect_.reset();
    if (result == MOSQ_ERR_SUCCESS) {
        return;
    }
    if (broker_reason == MQTT_RC_SESSION_TAKEN_OVER) {
        Fatal(TakenOver(url_ + " gave the session to another client that logged in as " +
                        settings_.client_id + " (Session taken over)"));
        return;
    }
    // The connection the broker had accepted ended at its end, cleanly and
    // without a reason.
    if (state_ == State::kConnected && broker_reason < 0x80 && result == MOSQ_ERR_CONN_LOST &&
        silent_closes_.Add(Clock::now()) >= kSilentClosesOfATakeover) {
        Fatal(TakenOver(url_ + " closed the connection without a reason " +
                        std::to_string(kSilentClosesOfATakeover) + " times within " +
                        std::to_string(kSilentCloseWindow.count()) +
                        " s, as Mosquitto does when another client logs in as " +
                        settings_.client_id));
        return;
    }
    if (IsTlsFailure(result) && !tls_.VerificationFailure().empty()) {
        Fatal("TLS with " + url_ + " failed: the broker's certificate did not verify (" +
              tls_.VerificationFailure() +
              "). Check --cafile (the CA that signed the broker's certificate) and that the "
              "certificate names the host in --broker.");
        return;
    }
    if (broker_reason >= 0x80) {
        ConnectionFailed(std::string("the broker disconnected: ") +
                         mosquitto_reason_string(broker_reason));
    } else if (result == MOSQ_ERR_NO_CONN) {
        if (state_ != State::kWaiting) {
            ConnectionFailed("connection lost");
        }
    } else {
        ConnectionFailed(Describe(result, saved_errno));
    }
}

}  // namespace tarnwickd
