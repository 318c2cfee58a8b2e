/*
 * Checks which files the LPTIO_SIM_FILE and LPTIO_TRACE settings may name, using real files, links
 * and FIFOs in a temporary folder. Each case lays out a path, Bind is called with it as one of the
 * two settings, and the outcome is either a working driver or a refusal that states its reason.
 * After a refusal the test also compares the file that was at risk with its state before Bind, so
 * a file that was created, cut short or appended to on the way shows up.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "lptio/board_file_format.h"
#include "lptio/driver_binding.h"
#include "lptio/posix_system_calls.h"
#include "temp_root.h"

namespace {

using lptiotest::ReadFile;

// Selects which of the two settings gets the path; the other stays unset.
enum class Setting { kBoardFile, kTrace };

// The expected reasons in the case table spell this number out, so the two must change together.
constexpr uid_t kOtherUser = 65534;
// Its first word too is what a message must never show.
constexpr const char* kSecretWord = "secret-of-root";
constexpr const char* kSecret = "secret-of-root: never to be copied\n";

// LPTIO_SIM_FILE and LPTIO_TRACE naming files that root, running the tool,
// must not open: links and special files that another user laid out, and
// files of another user in a sticky folder everyone writes to (/tmp).
class SettingFileTest : public ::testing::Test {
public:
    // The mode is set by a separate chmod because the umask would cut it down at creation. 01777
    // is writable for everyone with the sticky bit set, as /tmp is.
    SettingFileTest() {
        std::filesystem::create_directory(shared);
        ::chmod(shared.c_str(), 01777);
    }

    // Uses the real system calls, since links, file types and owners have to be judged as the
    // kernel reports them.
    lptio::Binding Bind(Setting setting, const std::string& path) {
        lptio::DriverSettings settings;
        settings.choice = lptio::DriverChoice::kSimulated;
        (setting == Setting::kBoardFile ? settings.sim_file_path : settings.trace_path) = path;
        return lptio::Bind(settings, std::make_shared<lptio::PosixSystemCalls>(), root.paths(),
                           diagnostics);
    }

    // A file of root's that the setting must leave as it is.
    std::string Victim() {
        std::ofstream(victim) << kSecret;
        return victim;
    }
    // The target need not exist, which lets a case build a link to a file that opening it would
    // create.
    std::string LinkTo(const std::string& target) {
        const std::string link = root.File("link");
        std::filesystem::create_symlink(target, link);
        return link;
    }
    // A file in the sticky folder, with `content`, given to `owner`.
    std::string SharedFile(const std::string& content, uid_t owner) {
        const std::string file = shared + "/file";
        std::ofstream(file) << content;
        Own(file, owner);
        // From here on, the shared file is the one the test watches for changes.
        victim = file;
        return file;
    }
    // A group of -1 leaves the group as it is. A failed chown is reported here, as the case would
    // otherwise test the wrong owner.
    void Own(const std::string& file, uid_t owner) {
        EXPECT_EQ(::chown(file.c_str(), owner, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
    }

    // Must stay declared before shared and victim, whose initial values are built from it.
    lptiotest::TempRoot root;
    std::string shared = root.File("shared");
    std::string victim = root.File("victim");
    std::ostringstream diagnostics;
};

struct SettingCase {
    const char* name;
    Setting setting;
    // Lays the case out and returns the path the setting names.
    std::function<std::string(SettingFileTest&)> lay_out;
    // Matched as part of the error text, directly after the path and the variable's name.
    std::string reason;       // what the refusal says; empty when the file is taken
    bool gives_away = false;  // hands a file to another user, which only root may
};

void PrintTo(const SettingCase& c, std::ostream* out) {
    *out << c.name;
}

// A well-formed board, so a refusal cannot be blamed on the content and an accepted file really
// loads.
const std::string kBoard = lptio::FormatBoardFile({});

// The "NoFileYet" cases pass t.victim without calling Victim(), so the link points to nothing and
// following it would create the file. Cases that call chown carry true at the end and are skipped
// unless run as root.
const SettingCase kCases[] = {
    {"BoardLinkToAFile", Setting::kBoardFile, [](auto& t) { return t.LinkTo(t.Victim()); },
     "it is a symbolic link"},
    {"BoardLinkToNoFileYet", Setting::kBoardFile, [](auto& t) { return t.LinkTo(t.victim); },
     "it is a symbolic link"},
    {"BoardFifo", Setting::kBoardFile,
     [](auto& t) {
         const std::string fifo = t.root.File("fifo");
         ::mkfifo(fifo.c_str(), 0600);
         return fifo;
     },
     "it is a FIFO, not a regular file"},
    {"BoardOfAnotherUserInAStickyFolder", Setting::kBoardFile,
     [](auto& t) { return t.SharedFile(kBoard, kOtherUser); },
     "it belongs to user id 65534, neither to you nor to the owner of", true},
    {"BoardOfTheStickyFoldersOwner", Setting::kBoardFile,
     [](auto& t) {
         // Folder and file share an owner here, and that is accepted although the owner is not the
         // caller.
         t.Own(t.shared, kOtherUser);
         return t.SharedFile(kBoard, kOtherUser);
     },
     "", true},
    {"OwnBoardInAnotherUsersStickyFolder", Setting::kBoardFile,
     [](auto& t) {
         t.Own(t.shared, kOtherUser);
         return t.SharedFile(kBoard, ::geteuid());
     },
     "", true},
    {"TraceLinkToAFile", Setting::kTrace, [](auto& t) { return t.LinkTo(t.Victim()); },
     "it is a symbolic link"},
    {"TraceLinkToNoFileYet", Setting::kTrace, [](auto& t) { return t.LinkTo(t.victim); },
     "it is a symbolic link"},
    {"TraceDevice", Setting::kTrace, [](auto&) { return std::string("/dev/null"); },
     "it is a character device, not a regular file or a FIFO"},
    {"TraceFifoOfAnotherUserInAStickyFolder", Setting::kTrace,
     [](auto& t) {
         // A trace may go to a FIFO, so here the owner, not the file type, has to be the reason
         // for the refusal.
         const std::string fifo = t.shared + "/fifo";
         ::mkfifo(fifo.c_str(), 0666);
         t.Own(fifo, kOtherUser);
         return fifo;
     },
     "it belongs to user id 65534", true},
};

class SettingFile : public SettingFileTest, public ::testing::WithParamInterface<SettingCase> {};

// Runs each row through the same steps: lay out, note the state at risk, bind, write once,
// compare.
TEST_P(SettingFile, IsRefusedWithItsReasonAndLeftAsItIsUnlessItIsSafe) {
    const SettingCase& c = GetParam();
    if (c.gives_away && ::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another user";
    }
    const std::string path = c.lay_out(*this);
    // Noted after the layout, which may create the file, and before Bind, which must not.
    const bool victim_existed = std::filesystem::exists(victim);
    const std::string victim_before = ReadFile(victim);

    const lptio::Binding binding = Bind(c.setting, path);
    // On a wrongly accepted trace this write would reach the file, and the comparison at the end
    // would catch it.
    if (binding.driver) {
        binding.driver->WriteRegister(0x378, 0x01);  // what a trace would append
    }
    if (c.reason.empty()) {
        EXPECT_NE(binding.driver, nullptr) << binding.error;
        return;
    }
    EXPECT_EQ(binding.driver, nullptr);
    const std::string variable =
        c.setting == Setting::kBoardFile ? "LPTIO_SIM_FILE" : "LPTIO_TRACE";
    for (const std::string& part :
         {std::string("Cannot use"), path + " (" + variable + "): " + c.reason,
          "Point " + variable + " at", std::string("of your own")}) {
        EXPECT_NE(binding.error.find(part), std::string::npos) << part << ": " << binding.error;
    }
    // Looks for the first word only, so quoting just the start of the file's content in an error
    // counts as a leak too.
    EXPECT_EQ(binding.error.find(kSecretWord), std::string::npos) << binding.error;
    // Catches a link target that did not exist before and was created by the attempt to open it.
    EXPECT_EQ(std::filesystem::exists(victim), victim_existed);
    EXPECT_EQ(ReadFile(victim), victim_before);
}

INSTANTIATE_TEST_SUITE_P(Refusal, SettingFile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
