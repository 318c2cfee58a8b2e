#pragma once

#include <microhttpd.h>

#include <optional>
#include <string>
#include <string_view>

#include "tarnwickd/http/http_door.h"

namespace tarnwickd {

// What the door's own files share of a request, beside the door's class.

// One request while its headers are checked and its body comes in.
struct HttpDoor::Request {
    // Where its headers' checks are. A request whose password is hashed is
    // asleep (suspended) meanwhile, and the library asks again for its
    // headers once it is woken.
    enum class Stage { kHeaders, kHashing, kBody };
    Stage stage = Stage::kHeaders;
    std::optional<HttpResponse> refusal;  // what the hash decided, when it said no

    std::string body;
    bool too_large = false;
    bool admitted = false;        // the credentials were checked and let it in
    Credentials::Admitted login;  // whom they let in; its `who` empty without any
    // A command waiting for its turn, the connection asleep meanwhile, and
    // what became of it once it is answered.
    std::optional<RoutedCommand> routed;
    Origin origin;
    CommandEntry::Ticket waiting = 0;
    EventLoop::SourceId hang_up_watch = 0;
    std::optional<Submission> answered;
};

// A request header's value; nothing when it is absent.
std::optional<std::string_view> Header(MHD_Connection* connection, const char* name);

// The client's address as text, "?" when the library does not say.
std::string ClientAddress(MHD_Connection* connection);

// The connection's own record, from the moment the door took it.
HttpConnections::Connection* ConnectionRecord(MHD_Connection* connection);

// The C callbacks of libmicrohttpd, forwarding to the door. Each runs its
// body in the door's guard: nothing thrown crosses the library, which gets
// the callback's failure value, and the door rethrows once it has returned.
struct HttpDoorCallbacks {
    static MHD_Result Access(void* door, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* upload_data,
                             size_t* upload_data_size, void** request_slot);
    static void Completed(void* door, MHD_Connection* connection, void** request_slot,
                          MHD_RequestTerminationCode code);
    static void Notify(void* door, MHD_Connection* connection, void** socket_context,
                       MHD_ConnectionNotificationCode code);

    struct StreamContext {
        HttpDoor* door;
        EventStreams::Stream* stream;
        MHD_Connection* connection;
        std::string client;
    };
    static ssize_t ReadStream(void* context, uint64_t position, char* buffer, size_t max);
    static void FreeStream(void* context);

private:
    static MHD_Result Serve(HttpDoor& door, MHD_Connection* connection, const char* url,
                            const char* method, const char* upload_data, size_t* upload_data_size,
                            void** request_slot);
};

}  // namespace tarnwickd
