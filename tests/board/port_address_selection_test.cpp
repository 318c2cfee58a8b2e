/*
 * Checks how typed text becomes the port address the controller uses. PortAddressBoxExit judges
 * the text and may set a pending address, and CommitPortAddress later hands that address to the
 * controller. A recording log and a recording port stand behind both, so the tests can compare the
 * messages shown and see that neither step touches the port. The last test covers the range check
 * of CheckNumber by itself.
 */
#include "board/port_address_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/number_check.h"
#include "recording_message_log.h"
#include "recording_port.h"

namespace {

using Messages = std::vector<std::string>;

const std::string kNotANumber = "Not a valid number, hex or decimal expected";
const std::string kOutOfRange = "Number out of range, maximum 1024";
const std::string kNotAPort = "Parallel port address is at $378, $278 or $3BC";

struct ExitCase {
    std::string text;
    Messages shown;
    // The expected return value: true in the cases where the number is in range but is no standard
    // port.
    bool resetsBox;
    std::int32_t pending;  // starting from 888
};

// GoogleTest calls this to print a parameter, so a failing case is shown by its text.
void PrintTo(const ExitCase& c, std::ostream* out) {
    *out << '"' << c.text << '"';
}

class PortAddressBoxExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(PortAddressBoxExitTest, ShowsAtMostOneMessageAndSetsPendingOnlyForStandardPorts) {
    // Each case builds its own objects, so the pending address starts at the default, 888, and
    // nothing carries over from the case before.
    testsupport::RecordingPort port;
    testsupport::RecordingMessageLog messages;
    board::RelayController controller{port};
    board::PortAddressSelection selection{controller, messages};

    EXPECT_EQ(selection.PortAddressBoxExit(GetParam().text), GetParam().resetsBox);
    EXPECT_EQ(messages.shown(), GetParam().shown);
    EXPECT_EQ(selection.PendingPortAddress(), GetParam().pending);
    EXPECT_TRUE(port.calls().empty());
}

// The cases sit on the edges between the three messages. 1024 passes the range check and fails as
// a port, while 1025 ($401) is out of range. $FFFFFFFF converts to -1 and so is out of range, but
// $100000000 needs 33 bits and is no number at all. Empty text ends like 0, with the port message.
INSTANTIATE_TEST_SUITE_P(
    Texts, PortAddressBoxExitTest,
    ::testing::Values(
        ExitCase{"$278", {}, false, 632}, ExitCase{"632", {}, false, 632},
        ExitCase{"0X3BC", {}, false, 956}, ExitCase{" 956", {}, false, 956},
        ExitCase{"$378", {}, false, 888}, ExitCase{"1024", {kNotAPort}, true, 888},
        ExitCase{"1025", {kOutOfRange}, false, 888}, ExitCase{"$401", {kOutOfRange}, false, 888},
        ExitCase{"$999", {kOutOfRange}, false, 888}, ExitCase{"-1", {kOutOfRange}, false, 888},
        ExitCase{"$FFFFFFFF", {kOutOfRange}, false, 888}, ExitCase{"-0", {kNotAPort}, true, 888},
        ExitCase{"0", {kNotAPort}, true, 888}, ExitCase{"", {kNotAPort}, true, 888},
        ExitCase{"$300", {kNotAPort}, true, 888}, ExitCase{"abc", {kNotANumber}, false, 888},
        ExitCase{"$", {kNotANumber}, false, 888}, ExitCase{"12 34", {kNotANumber}, false, 888},
        ExitCase{"$100000000", {kNotANumber}, false, 888}));

class PortAddressSelectionTest : public ::testing::Test {
protected:
    testsupport::RecordingPort port;
    testsupport::RecordingMessageLog messages;
    board::RelayController controller{port};
    board::PortAddressSelection selection{controller, messages};
};

TEST_F(PortAddressSelectionTest, RejectedTextKeepsAnEarlierPendingAddressThatTheCommitUses) {
    controller.StartUp();
    EXPECT_FALSE(selection.PortAddressBoxExit("$3BC"));
    // $300 is 768: in range, but not a port, so the pending address stays at $3BC, which is 956.
    EXPECT_TRUE(selection.PortAddressBoxExit("$300"));  // the box now shows "$378"
    EXPECT_EQ(selection.PendingPortAddress(), 956);

    selection.CommitPortAddress();
    EXPECT_EQ(controller.ActivePortAddress(), 956);
}

TEST_F(PortAddressSelectionTest, CommitBeforeAnyCheckKeepsTheDefaultPort) {
    controller.StartUp();
    selection.CommitPortAddress();
    EXPECT_EQ(controller.ActivePortAddress(), 888);
}

TEST_F(PortAddressSelectionTest, CommitTwiceCommitsTheSameAddressAndTouchesNoPort) {
    controller.StartUp();
    // StartUp accesses the port itself; its calls are dropped so that the check at the end sees
    // just those of the two commits.
    port.ClearCalls();
    selection.PortAddressBoxExit("$278");
    selection.CommitPortAddress();
    selection.CommitPortAddress();
    EXPECT_EQ(controller.ActivePortAddress(), 632);
    EXPECT_TRUE(port.calls().empty());
    EXPECT_TRUE(messages.shown().empty());
}

TEST(CheckNumberTest, RangeMessageNamesTheMaximumAndBothBoundsPass) {
    testsupport::RecordingMessageLog messages;
    EXPECT_FALSE(board::CheckNumber("0", 7, messages).failed);
    EXPECT_EQ(board::CheckNumber("7", 7, messages).value, 7);
    EXPECT_TRUE(messages.shown().empty());

    // With a maximum of 7, 8 is the first value to fail, and the message carries the maximum
    // passed in.
    EXPECT_TRUE(board::CheckNumber("8", 7, messages).failed);
    EXPECT_EQ(messages.shown(), Messages{"Number out of range, maximum 7"});
}

}  // namespace
