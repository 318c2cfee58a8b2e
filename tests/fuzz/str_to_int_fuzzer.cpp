/*
 * Gives each input to board::StrToInt and to the reference conversion and aborts when they differ.
 * The same text then goes to a PortAddressSelection as if typed into its box, where the number of
 * messages and the pending address are checked. The stubs below stand in for the operator and the
 * port, so no hardware is touched.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "board/number_check.h"
#include "board/port_address_selection.h"
#include "board/str_to_int.h"
#include "reference_str_to_int.h"

namespace {

class CountingMessages : public board::OperatorMessages {
public:
    void ShowMessage(const std::string&) override { ++count; }
    int count = 0;
};

// Reads give 0xFF and writes are dropped, which is all the controller needs to be built.
class SilentPort : public board::PortAccess {
public:
    std::uint8_t ReadRegister(std::uint32_t) override { return 0xFF; }
    void WriteRegister(std::uint32_t, std::uint8_t) override {}
    void Wait(std::uint32_t) override {}
};

void Fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s for input of %zu bytes:", what, text.size());
    for (const char c : text) {
        std::fprintf(stderr, " %02X", static_cast<unsigned char>(c));
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::optional<std::int32_t> actual = board::StrToInt(text);
    const std::optional<std::int32_t> expected = fuzzref::ReferenceStrToInt(text);
    if (actual != expected) {
        Fail("conversion differs from the reference", text);
    }

    // Built anew for each input, so a failure depends on this text alone and can be repeated.
    CountingMessages messages;
    SilentPort port;
    board::RelayController controller{port};
    board::PortAddressSelection selection{controller, messages};
    const bool resets = selection.PortAddressBoxExit(text);
    if (messages.count > 1) {
        Fail("more than one message for one check", text);
    }
    const std::int32_t pending = selection.PendingPortAddress();
    // Whatever the text, the pending address must be a standard one; when the exit reports a reset
    // it must be 888, which is $378.
    if (!board::IsStandardPortAddress(pending) || (resets && pending != 888)) {
        Fail("pending address left the standard ports", text);
    }
    return 0;
}
