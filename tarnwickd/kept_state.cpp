/*
 * Carries the relay byte and the run-time locks from one run to the next in two files named for
 * the port. Reads go straight to the folder on the caller's thread, while writes pass through a
 * map of file name to text that the background writer gives to Store. A latch only leaves its byte
 * in latched_; the loop's prepare step or Flush then formats and queues it. Without a folder there
 * is neither writer nor prepare step.
 */
#include "tarnwickd/kept_state.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "relayops/command_grammar.h"
#include "relayops/value_parsers.h"

namespace tarnwickd {
namespace {

// A byte's line, or the JSON of eight locks: small either way.
constexpr std::size_t kKeptFileMaxBytes = 8 * 1024;

}  // namespace

KeptState::KeptState(EventLoop& loop, std::optional<StateFolder> folder, std::int32_t port,
                     ServiceLog& log)
    : loop_(loop),
      folder_(std::move(folder)),
      relays_file_(PortFileName("relays", port)),
      locks_file_(PortFileName("locks", port)),
      log_(log) {
    if (folder_) {
        // Store runs for the writer, so it uses only folder_ and returns its error as a value
        // instead of touching latched_ or the log.
        writer_.emplace([this](const Texts& texts) { return Store(texts); });
        hand_over_ = loop_.AddPrepare([this] { HandOver(); });
    }
}

KeptState::~KeptState() {
    // The callback captures this, so it must leave the loop before the members go; 0 means none
    // was added. A byte still in latched_ is not handed over here, which is why Flush has to come
    // first.
    if (hand_over_ != 0) {
        loop_.Remove(hand_over_);
    }
}

std::optional<std::uint8_t> KeptState::LastLoads() const {
    if (!folder_) {
        return std::nullopt;
    }
    const StateRead read = folder_->Read(relays_file_, kKeptFileMaxBytes);
    if (!read.error.empty()) {
        log_.Write(Priority::kWarning, "cannot read the kept relay state: " + read.error);
        return std::nullopt;
    }
    if (!read.text) {
        return std::nullopt;
    }
    std::string text = *read.text;
    // HandOver ends the byte with one newline, which is not part of the number.
    if (text.ends_with('\n')) {
        text.pop_back();
    }
    const std::optional<std::uint8_t> byte = relayops::ParseByte(text);
    if (!byte) {
        log_.Write(Priority::kWarning, "the kept relay state in " + folder_->Path() + "/" +
                                           relays_file_ + " is no byte: ignored");
    }
    return byte;
}

relayops::RunTimeLocks KeptState::Locks() const {
    relayops::RunTimeLocks locks;
    if (!folder_) {
        return locks;
    }
    const StateRead read = folder_->Read(locks_file_, kKeptFileMaxBytes);
    if (!read.error.empty()) {
        log_.Write(Priority::kWarning, "cannot read the kept locks: " + read.error);
        return locks;
    }
    if (!read.text) {
        return locks;
    }
    // With exceptions off, broken JSON gives a discarded value that is no object, so it takes the
    // same path as a wrong type below.
    const nlohmann::json json = nlohmann::json::parse(*read.text, nullptr, false);
    bool usable = json.is_object();
    if (usable) {
        for (const auto& item : json.items()) {
            const std::optional<int> relay = relayops::ParseRelay(item.key());
            const nlohmann::json& value = item.value();
            // The string check must come before get_ref, which throws on another type.
            if (!relay || !value.is_string() ||
                !relayops::ReasonError(value.get_ref<const std::string&>()).empty()) {
                usable = false;
                break;
            }
            // Keys count relays from 1 and the array from 0: key "3" fills index 2.
            locks[static_cast<std::size_t>(*relay - 1)] = value.get<std::string>();
        }
    }
    if (!usable) {
        // A lock that cannot be read must not pass for no lock.
        log_.Write(Priority::kError, "the kept locks in " + folder_->Path() + "/" + locks_file_ +
                                         " are unreadable: every relay is locked until they are "
                                         "set again (tarnwick-ctl unlock N)");
        // This also overwrites the locks read before the bad entry was met.
        locks.fill(std::string("the kept locks were unreadable at the start"));
    }
    return locks;
}

void KeptState::KeepLocks(const relayops::RunTimeLocks& locks) {
    if (!folder_) {
        log_.Write(Priority::kWarning,
                   "no state folder (state-directory): the run-time locks end with this run");
        return;
    }
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (std::size_t index = 0; index < locks.size(); ++index) {
        // Only locked relays get an entry, so with no locks the file holds {}, which Locks reads
        // back as none.
        if (locks[index]) {
            json[std::to_string(index + 1)] = *locks[index];
        }
    }
    Keep(locks_file_, json.dump() + "\n");
}

void KeptState::Latched(const relayops::Latch& latch) {
    if (folder_) {
        // A later latch in the same turn overwrites the byte, so only the last one is written.
        latched_ = latch.after;
    }
}

void KeptState::HandOver() {
    if (latched_) {
        char text[8];
        // A byte takes at most two hex digits: 5 becomes "0x05\n", five characters and the
        // terminator, which fit the eight.
        std::snprintf(text, sizeof text, "0x%02X\n", static_cast<unsigned>(*latched_));
        latched_.reset();
        Keep(relays_file_, text);
    }
}

void KeptState::Keep(const std::string& name, std::string text) {
    // Needs a folder, since writer_ exists only with one: KeepLocks returns early without it, and
    // latched_ stays empty. Assigning by name replaces a text still waiting for this file and
    // leaves the other file's alone.
    const std::optional<std::string> failed =
        writer_->HandOver([&](Texts& waiting) { waiting[name] = std::move(text); });
    if (failed) {
        log_.Limited(Priority::kWarning, "cannot keep the relay state",
                     "cannot keep the relay state: " + *failed);
    }
}

void KeptState::Flush() {
    if (!writer_) {
        return;
    }
    // The last byte may still be in latched_, where the writer cannot see it, so it is queued
    // before the wait.
    HandOver();
    if (const std::optional<std::string> failed = writer_->Flush()) {
        log_.Write(Priority::kWarning, "cannot keep the relay state: " + *failed);
    }
}

std::optional<std::string> KeptState::Store(const Texts& texts) const {
    std::optional<std::string> failed;
    for (const auto& [name, text] : texts) {
        // A failed write does not stop the other file from being written; if both fail, the later
        // one in name order is reported.
        if (std::optional<std::string> error = folder_->Write(name, text)) {
            failed = std::move(error);
        }
    }
    return failed;
}

}  // namespace tarnwickd
