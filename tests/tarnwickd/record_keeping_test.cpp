/*
 * Checks history entries at three levels: as text, as a list in memory and as a file. Entry builds
 * the sample that the tests vary. The file tests call Run several times over one folder, each call
 * standing for one life of the service, and look at what the next run loads, at the raw lines and
 * at the log.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tarnwickd/history.h"
#include "tarnwickd/history_entry.h"
#include "tarnwickd/history_file.h"

// The history: its entries as JSON lines and back, the bounded list the
// doors serve, and the file in the state folder that outlives a restart.
namespace {

using namespace std::chrono_literals;
using tarnwickd::History;
using tarnwickd::HistoryEntry;
using tarnwickd::Outcome;

// Relays and states are bit masks in which relay n is bit n - 1, so 0x05 is relays 1 and 3. The
// result text is the same whatever the arguments are.
HistoryEntry Entry(std::string command, std::uint8_t relays, std::uint8_t before,
                   std::uint8_t after, Outcome outcome = Outcome::kLatched) {
    HistoryEntry entry;
    // A fixed time, so that the JSON can be compared as text: 1,797,560,000 seconds are 20,805
    // days and 8,000 seconds after the start of 1970, which is 02:13:20 on 18 December 2026, and
    // 123 ms.
    entry.at = std::chrono::system_clock::time_point(1'797'560'000'123ms);
    entry.door = "socket";
    entry.caller = "pid 812 uid 1000 gid 7";
    entry.command = std::move(command);
    entry.relays = relays;
    entry.before = before;
    entry.after = after;
    entry.outcome = outcome;
    entry.result = "latched 0x05";
    return entry;
}

TEST(HistoryEntryTest, ItsJsonLineReadsBackAsItWas) {
    HistoryEntry entry = Entry("on 1 3", 0x05, 0x00, 0x05);
    entry.identity.uid = 1000;
    entry.identity.gid = 7;
    entry.identity.pid = 812;
    entry.identity.program = "tarnwick-ctl";
    const std::string line = tarnwickd::HistoryEntryJson(entry);
    // The whole text is compared, which fixes the order of the keys, the mask written as a list of
    // relay numbers, and that user, login, address and refused_by are absent while unset.
    EXPECT_EQ(
        line,
        R"({"at":"2026-12-18T02:13:20.123Z","door":"socket","caller":"pid 812 uid 1000 gid 7",)"
        R"("uid":1000,"gid":7,"pid":812,"program":"tarnwick-ctl","command":"on 1 3",)"
        R"("relays":[1,3],"before":0,"after":5,"outcome":"latched","result":"latched 0x05"})");
    EXPECT_EQ(tarnwickd::HistoryEntryFromJson(line), entry);

    // This entry carries the fields the first one lacks, and has no uid, gid or pid, so those must
    // read back as unset.
    HistoryEntry refused = Entry("off 2", 0x02, 0x02, 0x02, Outcome::kForbidden);
    refused.door = "http";
    refused.identity.user = "ci";
    refused.identity.login = "token";
    refused.identity.address = "192.0.2.7";
    refused.refused_by = "role";
    EXPECT_EQ(tarnwickd::HistoryEntryFromJson(tarnwickd::HistoryEntryJson(refused)), refused);
}

TEST(HistoryEntryTest, ALineThatIsNoEntryIsRefused) {
    const std::string good = tarnwickd::HistoryEntryJson(Entry("on 1", 0x01, 0x00, 0x01));
    // The last four carry in turn a time that is none, relay 9 where a mask has eight, a state of
    // 256, which cut to eight bits would pass as 0, and an unknown outcome.
    const std::string cases[] = {
        good.substr(0, good.size() / 2),  // cut by a power loss
        "",
        "[]",
        R"({"at":"yesterday","door":"socket","command":"on 1","relays":[1],"before":0,"after":1,"outcome":"latched"})",
        R"({"at":"2026-12-18T01:33:20.123Z","door":"socket","command":"on 9","relays":[9],"before":0,"after":1,"outcome":"latched"})",
        R"({"at":"2026-12-18T01:33:20.123Z","door":"socket","command":"on 1","relays":[1],"before":0,"after":256,"outcome":"latched"})",
        R"({"at":"2026-12-18T01:33:20.123Z","door":"socket","command":"on 1","relays":[1],"before":0,"after":1,"outcome":"done"})",
    };
    for (const std::string& line : cases) {
        EXPECT_EQ(tarnwickd::HistoryEntryFromJson(line), std::nullopt) << line;
    }
}

TEST(HistoryEntryTest, TheJournalFieldsNameEachRelayAndLeaveOutWhatIsUnknown) {
    HistoryEntry entry = Entry("on 1 3", 0x05, 0x00, 0x05);
    entry.identity.user = "ci";
    const tarnwickd::LogFields fields = tarnwickd::JournalFields(entry);
    // A journal entry may hold the same field more than once, so all values under a name are
    // collected in order; an empty list means the field was left out, not that it was blank.
    const auto values = [&fields](const std::string& name) {
        std::vector<std::string> found;
        for (const auto& [field, value] : fields) {
            if (field == name) {
                found.push_back(value);
            }
        }
        return found;
    };
    EXPECT_EQ(values("TARNWICK_RELAY"), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(values("TARNWICK_USER"), (std::vector<std::string>{"ci"}));
    EXPECT_EQ(values("TARNWICK_AFTER"), (std::vector<std::string>{"5"}));
    EXPECT_EQ(values("TARNWICK_OUTCOME"), (std::vector<std::string>{"latched"}));
    EXPECT_TRUE(values("TARNWICK_UID").empty());
    EXPECT_TRUE(values("TARNWICK_REFUSED_BY").empty());
}

TEST(HistoryTest, KeepsWhatChangedOrWasRefusedBoundedAndFindsTheLastSwitch) {
    // Room for three. The unchanged command is not kept, so "on 1", "on 2" and the refused "off 2"
    // fill it.
    History history(3);
    history.Recorded(Entry("on 1", 0x01, 0x00, 0x01));
    history.Recorded(Entry("on 1", 0x01, 0x01, 0x01, Outcome::kUnchanged));  // no change
    history.Recorded(Entry("on 2", 0x02, 0x01, 0x03));
    history.Recorded(Entry("off 2", 0x02, 0x03, 0x03, Outcome::kRefused));
    EXPECT_EQ(history.Size(), 3U);
    EXPECT_EQ(history.LastSwitched(2)->command, "on 2") << "a refusal switched nothing";
    EXPECT_EQ(history.LastSwitched(1)->command, "on 1");
    EXPECT_EQ(history.LastSwitched(4), nullptr);

    history.Recorded(Entry("on 4", 0x08, 0x03, 0x0B));
    ASSERT_EQ(history.Size(), 3U);
    // "on 4" pushed out "on 1", the oldest entry, yet the last switch of relay 1 is still known:
    // it must be held apart from the bounded list.
    EXPECT_EQ(history.LastSwitched(1)->command, "on 1") << "the last switch went with its entry";
    // The mask picks entries by relay and the number limits how many. They come oldest first, and
    // a limit of 1 leaves the newest.
    const std::vector<HistoryEntry> of_two = history.Newest(0x02, 10);
    ASSERT_EQ(of_two.size(), 2U);
    EXPECT_EQ(of_two[0].command, "on 2");
    EXPECT_EQ(of_two[1].command, "off 2");
    const std::vector<HistoryEntry> newest = history.Newest(0xFF, 1);
    ASSERT_EQ(newest.size(), 1U);
    EXPECT_EQ(newest[0].command, "on 4");
}

class HistoryFileTest : public testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/tarnwickd-history-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // One life of the service: load what is there, record the new entries, flush, and drop the
    // file object on return. The result is what was loaded, not what was added. The loop is never
    // turned, so the tests rely on Flush for the writing.
    std::vector<HistoryEntry> Run(const std::vector<HistoryEntry>& add, std::size_t kept = 4) {
        tarnwickd::EventLoop loop;
        tarnwickd::HistoryFile file(loop, tarnwickd::StateFolder(folder_), 0x378, log_, kept);
        std::vector<HistoryEntry> loaded = file.Load();
        for (const HistoryEntry& entry : add) {
            file.Recorded(entry);
        }
        file.Flush();
        return loaded;
    }

    std::vector<std::string> Lines() const {
        // The file is named after the port address given in Run, in hex without the 0x.
        std::ifstream in(folder_ + "/history-378");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    std::string folder_;
    // Must stay above log_, which is built on it.
    std::ostringstream text_;
    tarnwickd::ServiceLog log_{text_, false};
};

TEST_F(HistoryFileTest, AnotherRunReadsBackTheNewestAndTheFileStaysBounded) {
    std::vector<HistoryEntry> entries;
    for (int i = 0; i < 9; ++i) {
        // The ninth command is "on 1" again like the first; only the after byte, 9 against 1,
        // tells the two apart.
        entries.push_back(
            Entry("on " + std::to_string(i % 8 + 1), 0x01, 0x00, static_cast<std::uint8_t>(i + 1)));
    }
    EXPECT_TRUE(Run(entries).empty());
    EXPECT_LE(Lines().size(), 8U) << "the file grew past twice what it keeps";
    const std::vector<HistoryEntry> loaded = Run({});
    ASSERT_EQ(loaded.size(), 4U);
    // Of nine entries with four kept, those at index 5 to 8 remain.
    EXPECT_EQ(loaded.front(), entries[5]);
    EXPECT_EQ(loaded.back(), entries[8]);
    EXPECT_EQ(Run({})[3], entries[8]) << "a run that added nothing lost the history";
    EXPECT_EQ(text_.str(), "");
}

TEST_F(HistoryFileTest, ALineCutByAPowerLossIsSkippedAndTheFileRewrittenWhole) {
    Run({Entry("on 1", 0x01, 0x00, 0x01), Entry("on 2", 0x02, 0x01, 0x03)});
    // Ten bytes take at least the closing brace of the second entry, so it no longer parses, and
    // the file no longer ends with a line end.
    std::filesystem::resize_file(folder_ + "/history-378",
                                 std::filesystem::file_size(folder_ + "/history-378") - 10);
    const std::vector<HistoryEntry> loaded = Run({Entry("on 3", 0x04, 0x01, 0x05)});
    ASSERT_EQ(loaded.size(), 1U);
    EXPECT_EQ(loaded[0].command, "on 1");
    EXPECT_NE(text_.str().find("skipped 1 unreadable line(s)"), std::string::npos) << text_.str();
    const std::vector<std::string> lines = Lines();
    // An entry appended straight after the cut line would have run into it and been lost too, so
    // the file has to hold just "on 1" and "on 3".
    ASSERT_EQ(lines.size(), 2U) << "the cut line was kept in the file";
    EXPECT_EQ(tarnwickd::HistoryEntryFromJson(lines[1])->command, "on 3");
}

// The entries go straight to the file object, with no History in between, so it must itself leave
// out the command that changed nothing.
TEST_F(HistoryFileTest, OnlyWhatTheHistoryKeepsIsWritten) {
    Run({Entry("on 1", 0x01, 0x01, 0x01, Outcome::kUnchanged), Entry("on 1", 0x01, 0x00, 0x01)});
    EXPECT_EQ(Lines().size(), 1U);
}

}  // namespace
