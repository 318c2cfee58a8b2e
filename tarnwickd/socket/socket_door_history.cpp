#include <string>
#include <vector>

#include "tarnwickd/history_entry.h"
#include "tarnwickd/socket/socket_door.h"
#include "tarnwickd/socket/socket_door_client.h"

namespace tarnwickd {

static_assert(History::kKept == protocol::kMostHistoryEntries,
              "a request may ask for the whole history, and no more");

void SocketDoor::AnswerHistory(Client& client, const protocol::ServiceRequest& request) {
    std::vector<std::string> entries;
    for (const HistoryEntry& entry :
         history_.Newest(request.history_relays, request.history_limit)) {
        entries.push_back(HistoryEntryJson(entry));
    }
    // Sent whole, past the limit of unread output that drops a client: it
    // is one answer it asked for, bounded by the history's size, and its
    // next request waits until the answer is read.
    client.connection.Send(protocol::HistoryLine(entries, request.id_json));
}

}  // namespace tarnwickd
