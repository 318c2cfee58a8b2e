/*
 * Parses the users and tokens files and decides whether a request's Authorization header lets it
 * in. Check settles tokens and recently admitted Basic headers at once; for another name and
 * password it returns kToCheck with a PasswordCheck and leaves the slow hash undone. CryptMatches
 * can reckon that hash, and the outcome must go to Conclude, which admits or refuses. Conclude
 * also remembers the digest of an admitted header, which is what CheckBasic looks up next time.
 * Both parsers stop at the first bad line and name it by number.
 */
#include "tarnwickd/http/credentials.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "common/ascii_text.h"

namespace tarnwickd {

namespace {

// Past this many the oldest admission is forgotten, and its client pays for one more crypt(3)
// check.
constexpr std::size_t kRememberedHeaders = 16;
// Shorter tokens could be guessed over the network.
constexpr std::size_t kShortestToken = 16;

// Calls `line` with each line that is neither blank nor a comment, and its
// number; stops at the first error it returns.
template <class LineFunction>
std::string EachLine(std::string_view text, LineFunction line) {
    std::size_t number = 0;
    while (!text.empty()) {
        // Blank and comment lines count too, so the number is the one an editor shows.
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view current = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (current.ends_with('\r')) {
            current.remove_suffix(1);
        }
        current = common::TrimmedBlanks(current);
        if (current.empty() || current.starts_with('#')) {
            continue;
        }
        std::string error = line(current, number);
        if (!error.empty()) {
            return error;
        }
    }
    return {};
}

// A byte of 128 or more fails whether char is signed, where it is negative, or unsigned.
bool IsTokenCharacter(char c) {
    return c > ' ' && c < 127;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Equal texts in a time that does not tell how much of them matched.
bool SameSecret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// "Scheme value" with the scheme matched as HTTP says: in any case.
std::optional<std::string_view> AfterScheme(std::string_view header, std::string_view scheme) {
    // A header no longer than the scheme has no character at that index, so the size is tested
    // first.
    if (header.size() <= scheme.size() || header[scheme.size()] != ' ' ||
        !common::EqualIgnoringAsciiCase(header.substr(0, scheme.size()), scheme)) {
        return std::nullopt;
    }
    return common::TrimmedBlanks(header.substr(scheme.size() + 1));
}

// The fields of a line between its colons.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (true) {
        const std::size_t colon = line.find(':');
        // With no colon left this takes the whole rest, so an empty line gives one empty field and
        // "a::b" gives three.
        fields.push_back(line.substr(0, colon));
        if (colon == std::string_view::npos) {
            return fields;
        }
        line = line.substr(colon + 1);
    }
}

// "1,2,5" as a mask; nothing unless each is a relay 1 to 8.
std::optional<std::uint8_t> RelayNumbers(std::string_view text) {
    std::uint8_t relays = 0;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view number = text.substr(0, comma);
        // Each item is a single digit: "12", an empty item and a trailing comma all fail here, as
        // do 0 and 9.
        if (number.size() != 1 || number[0] < '1' || number[0] > '8') {
            return std::nullopt;
        }
        // "1,2,5" sets bits 0, 1 and 4, which makes 0x13; a number given twice changes nothing.
        relays |= static_cast<std::uint8_t>(1U << (number[0] - '1'));
        if (comma == std::string_view::npos) {
            return relays;
        }
        text = text.substr(comma + 1);
    }
}

// The rights of a line's fields after its name and secret, or what is
// wrong with them.
std::string RightsOf(const std::vector<std::string_view>& more, HttpRights& rights) {
    if (more.empty()) {
        return {};
    }
    const std::optional<Role> role = RoleNamed(more[0]);
    if (!role || more.size() > 2) {
        return "ends in neither :ROLE (viewer, operator or admin) nor :operator:RELAYS";
    }
    rights.role = *role;
    if (more.size() == 2) {
        const std::optional<std::uint8_t> relays = RelayNumbers(more[1]);
        // The role is judged before the list, so "viewer:9" is told about its role, not about the
        // number.
        if (*role != Role::kOperator) {
            return "gives relays to an " + std::string(RoleName(*role)) +
                   ": only an operator's relays are named";
        }
        if (!relays) {
            return "names relays that are not numbers 1 to 8 separated by commas, such as 1,2,5";
        }
        rights.relays = *relays;
    }
    return {};
}

}  // namespace

UsersFileResult ParseUsersFile(std::string_view text) {
    UsersFileResult result;
    result.error = EachLine(text, [&](std::string_view line, std::size_t number) -> std::string {
        const std::string where = "line " + std::to_string(number);
        const std::vector<std::string_view> fields = Fields(line);
        // A crypt(3) hash holds no colon, so whatever follows the second field can be read as
        // rights.
        if (fields.size() < 2 || fields[0].empty()) {
            return where + ": not a name:hash line";
        }
        HttpUser user{std::string(fields[0]), std::string(fields[1])};
        if (std::string error = RightsOf({fields.begin() + 2, fields.end()}, user.rights);
            !error.empty()) {
            return where + ": " + error;
        }
        if (std::any_of(result.users.begin(), result.users.end(),
                        [&](const HttpUser& other) { return other.name == user.name; })) {
            return where + ": user '" + user.name + "' is given twice";
        }
        // Only hashes that libcrypt still counts as good: DES and other
        // legacy methods are refused rather than quietly accepted.
        if (!user.hash.starts_with('$') || crypt_checksalt(user.hash.c_str()) != CRYPT_SALT_OK) {
            return where + ": the hash of user '" + user.name +
                   "' is not a crypt(3) hash of a current method (make one with mkpasswd or "
                   "openssl passwd -6)";
        }
        result.users.push_back(std::move(user));
        return {};
    });
    if (result.error.empty() && result.users.empty()) {
        result.error = "holds no user";
    }
    return result;
}

TokensFileResult ParseTokensFile(std::string_view text) {
    TokensFileResult result;
    result.error = EachLine(text, [&](std::string_view line, std::size_t number) -> std::string {
        const std::string where = "line " + std::to_string(number);
        if (!std::all_of(line.begin(), line.end(), IsTokenCharacter)) {
            return where + ": a token is printable ASCII without blanks";
        }
        // The first colon ends the name: a token with a colon needs a name.
        const std::size_t colon = line.find(':');
        HttpToken token{where, std::string(line)};
        if (colon != std::string_view::npos) {
            if (colon == 0) {
                return where + ": an empty name before the token";
            }
            token = {std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))};
            const std::vector<std::string_view> fields = Fields(line);
            // The third field decides how the colons are read. "ci:SECRET:viewer" is a name, a
            // secret and a role, but in "ci:ab:cd" the secret reads as "ab:cd", because a word
            // that is no role stays part of it.
            if ((fields.size() == 3 || fields.size() == 4) && RoleNamed(fields[2])) {
                token.secret = fields[1];
                if (std::string error = RightsOf({fields.begin() + 2, fields.end()}, token.rights);
                    !error.empty()) {
                    return where + ": " + error;
                }
            }
        }
        // Tested after the name and the rights are cut off, so that they do not count towards the
        // length.
        if (token.secret.size() < kShortestToken) {
            return where + ": a token has at least " + std::to_string(kShortestToken) +
                   " characters (make one with: openssl rand -hex 32)";
        }
        if (std::any_of(result.tokens.begin(), result.tokens.end(),
                        [&](const HttpToken& other) { return other.name == token.name; })) {
            return where + ": the name '" + token.name + "' is given twice";
        }
        result.tokens.push_back(std::move(token));
        return {};
    });
    if (result.error.empty() && result.tokens.empty()) {
        result.error = "holds no token";
    }
    return result;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    // Padding may be missing altogether; a '=' before other characters is not removed and fails
    // below.
    while (text.ends_with('=')) {
        text.remove_suffix(1);
    }
    std::string bytes;
    unsigned bits = 0;
    int held = 0;
    // held is how many of the gathered bits are not yet given out. "TWE=" brings 19, 22 and 4:
    // after 22 there are 12 bits, whose top 8 make 'M' and leave 4; after the next six there are
    // 10, which make 'a' and leave 2 to drop.
    for (const char c : text) {
        const int value = Base64Value(c);
        if (value < 0) {
            return std::nullopt;
        }
        // At most 12 bits matter after this step; those shifted out at the top were given out
        // already.
        bits = (bits << 6) | static_cast<unsigned>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    if (held >= 6) {
        return std::nullopt;  // one character left over: never a whole byte
    }
    return bytes;
}

bool CryptMatches(const std::string& password, const std::string& hash) {
    void* scratch = nullptr;
    int scratch_size = 0;
    // crypt_ra allocates the scratch area and its result points into it, so the comparison has to
    // come before the wipe. The stored hash serves as the setting, which carries the method, the
    // cost and the salt.
    const char* computed = crypt_ra(password.c_str(), hash.c_str(), &scratch, &scratch_size);
    // A failure shows as null or as a text that starts with '*'.
    const bool same = computed && computed[0] != '*' && SameSecret(computed, hash);
    // The scratch area holds the password's hash state: wiped, then freed.
    if (scratch) {
        OPENSSL_cleanse(scratch, static_cast<std::size_t>(scratch_size));
        std::free(scratch);
    }
    return same;
}

PasswordCheck::~PasswordCheck() {
    if (!password.empty()) {
        // A plain memset just before the memory is freed may be optimised away; OPENSSL_cleanse is
        // not.
        OPENSSL_cleanse(password.data(), password.size());
    }
}

Credentials::Credentials(std::vector<HttpUser> users, std::vector<HttpToken> tokens, Verify verify)
    : users_(std::move(users)), tokens_(std::move(tokens)), verify_(std::move(verify)) {}

Credentials::Admission Credentials::Check(std::optional<std::string_view> authorization) {
    if (!authorization) {
        return {};
    }
    if (const auto basic = AfterScheme(*authorization, "Basic"); basic) {
        return CheckBasic(*basic);
    }
    // With no tokens configured, a Bearer header falls through to the same empty admission as a
    // missing header or an unknown scheme.
    if (const auto bearer = AfterScheme(*authorization, "Bearer"); bearer && !tokens_.empty()) {
        return CheckBearer(*bearer);
    }
    return {};
}

Credentials::Admission Credentials::CheckBasic(std::string_view encoded) {
    // The digest of the text after the scheme is the key, so that the list of recent admissions
    // need not hold the password.
    Digest digest{};
    SHA256(reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size(), digest.data());
    // A header admitted lately skips crypt(3); its rights are still looked up by name.
    for (const auto& [known, name] : recently_allowed_) {
        if (CRYPTO_memcmp(known.data(), digest.data(), digest.size()) == 0) {
            return UserAllowed(name);
        }
    }
    const std::optional<std::string> pair = DecodeBase64(encoded);
    // A text that is not Base64 and a pair without a colon both end as npos and are refused
    // together. The first colon ends the name, so a password may hold colons.
    const std::size_t colon = pair ? pair->find(':') : std::string::npos;
    // crypt(3) reads a password up to its first NUL: "right\0anything" would
    // pass as "right". No control character belongs in a name or a password.
    if (colon == std::string::npos || std::any_of(pair->begin(), pair->end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        })) {
        return {Verdict::kRefused, {}, std::nullopt};
    }
    // A client that can put credentials only in its URL (labgrid's rest
    // driver) sends a token as the password, under any name.
    if (std::optional<Admission> token = TokenAllowed(std::string_view(*pair).substr(colon + 1))) {
        return std::move(*token);
    }
    // users_.front() below needs at least one user.
    if (users_.empty()) {
        return {Verdict::kRefused, {}, std::nullopt};
    }
    PasswordCheck check;
    check.name = pair->substr(0, colon);
    check.password = pair->substr(colon + 1);
    check.digest = digest;
    const auto found = std::find_if(users_.begin(), users_.end(), [&](const HttpUser& known) {
        return known.name == check.name;
    });
    // An unknown name gets a hash to reckon as well, so that a quick refusal does not tell which
    // names exist.
    if (found == users_.end()) {
        // The first user's hash gives the method and its cost; what it says
        // is thrown away.
        check.name.clear();
        check.hash = users_.front().hash;
    } else {
        check.hash = found->hash;
    }
    return {Verdict::kToCheck, {}, std::move(check)};
}

Credentials::Admission Credentials::Conclude(const PasswordCheck& check, bool matched) {
    // The user must still be listed with the very hash that was reckoned against; a match with any
    // other hash admits nobody.
    const auto found = std::find_if(users_.begin(), users_.end(), [&](const HttpUser& known) {
        return known.name == check.name && known.hash == check.hash;
    });
    // An empty name marks a user that CheckBasic did not find; it is refused even if the password
    // matched the first user's hash.
    if (!matched || check.name.empty() || found == users_.end()) {
        return {Verdict::kRefused, {}, std::nullopt};
    }
    // Newest first, so pop_back drops the oldest admission. A later hit does not move an entry
    // forward.
    recently_allowed_.emplace_front(check.digest, check.name);
    if (recently_allowed_.size() > kRememberedHeaders) {
        recently_allowed_.pop_back();
    }
    return UserAllowed(check.name);
}

Credentials::Admission Credentials::UserAllowed(const std::string& name) const {
    const auto found = std::find_if(users_.begin(), users_.end(),
                                    [&](const HttpUser& known) { return known.name == name; });
    return {
        Verdict::kAllowed,
        {"user " + name, name, "password", found == users_.end() ? HttpRights{} : found->rights},
        std::nullopt};
}

Credentials::Admission Credentials::CheckBearer(std::string_view token) const {
    std::optional<Admission> admission = TokenAllowed(token);
    return admission ? std::move(*admission) : Admission{Verdict::kRefused, {}, std::nullopt};
}

std::optional<Credentials::Admission> Credentials::TokenAllowed(std::string_view token) const {
    const HttpToken* found = nullptr;
    // Every token is compared, so that the time does not tell which matched.
    for (const HttpToken& known : tokens_) {
        // Names are unique but secrets are not compared when parsed: if two tokens share one, the
        // later in the list counts.
        if (SameSecret(known.secret, token)) {
            found = &known;
        }
    }
    if (!found) {
        return std::nullopt;
    }
    return Admission{Verdict::kAllowed,
                     {"token " + found->name, found->name, "token", found->rights},
                     std::nullopt};
}

}  // namespace tarnwickd
