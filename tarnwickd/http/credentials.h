#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwickd/origin.h"

namespace tarnwickd {

// The most that is read of a users or tokens file.
inline constexpr std::size_t kCredentialsFileMaxBytes = 64 * 1024;

// What a user or a token may do: an operator on every relay unless its
// line says otherwise.
struct HttpRights {
    Role role = Role::kOperator;
    std::uint8_t relays = 0xFF;  // a mask
    friend bool operator==(const HttpRights&, const HttpRights&) = default;
};

// One line of a users file: a name and its crypt(3) hash.
struct HttpUser {
    std::string name;
    std::string hash;
    HttpRights rights = {};
};

// One token of a tokens file, with the name the log gives its bearer.
struct HttpToken {
    std::string name;
    std::string secret;
    HttpRights rights = {};
    friend bool operator==(const HttpToken&, const HttpToken&) = default;
};

// What a users file (`name:hash` lines, as mkpasswd or `openssl passwd -6`
// make the hash) or a tokens file (`name:token` lines, or a bare token named
// after its line, "line 3") holds, or what is wrong with it, naming the line
// but never showing a hash or a token. Blank lines and lines starting with #
// are skipped in both. Either may end with `:ROLE` (viewer, operator,
// admin) or `:operator:RELAYS` ("1,2,5"); a line without is an operator on
// every relay. A token line is read so only with three or four fields of
// which the third is a role: else all after the first colon is the token.
struct UsersFileResult {
    std::vector<HttpUser> users;
    std::string error;
};
struct TokensFileResult {
    std::vector<HttpToken> tokens;
    std::string error;
};
UsersFileResult ParseUsersFile(std::string_view text);
TokensFileResult ParseTokensFile(std::string_view text);

// Whether `password` is the one `hash` was made from, by crypt(3).
bool CryptMatches(const std::string& password, const std::string& hash);

// A Basic password that needs its crypt(3) run, which takes tens of
// milliseconds: done off the loop, its password wiped when it goes.
struct PasswordCheck {
    using Digest = std::array<unsigned char, 32>;
    PasswordCheck() = default;
    PasswordCheck(const PasswordCheck&) = delete;
    PasswordCheck& operator=(const PasswordCheck&) = delete;
    PasswordCheck(PasswordCheck&&) = default;
    PasswordCheck& operator=(PasswordCheck&&) = default;
    ~PasswordCheck();

    std::string password;
    std::string hash;  // the user's, or the first user's for an unknown name
    std::string name;  // empty: no such user, and the answer is no whatever the hash says
    Digest digest{};   // of the header, remembered once it let a user in
};

// Decides whether an Authorization header lets a request in: Basic with a
// user's password, checked by the system's libcrypt, or Bearer with a token.
// A token also works as the password of Basic, under any user name, for
// clients that take credentials only in their URL.
// Whatever needs a crypt(3) run is handed back as a PasswordCheck, so that
// its caller runs it where the time it takes does not hold anything up.
class Credentials {
public:
    enum class Verdict {
        kAllowed,
        kMissing,  // no Authorization header, or one of another scheme
        kRefused,  // a wrong name, password or token
        kToCheck,  // a Basic password to run through Verify, then Conclude
    };
    // Whom a request was let in as.
    struct Admitted {
        std::string who;    // "user ops", "token ci", for the log
        std::string name;   // "ops", "ci"
        std::string login;  // "password" or "token"
        HttpRights rights;
    };
    struct Admission {
        Verdict verdict = Verdict::kMissing;
        Admitted admitted;                   // when allowed
        std::optional<PasswordCheck> check;  // with kToCheck
    };
    // How a password is checked against a hash; CryptMatches but in tests.
    // It is called on another thread than the loop's.
    using Verify = std::function<bool(const std::string& password, const std::string& hash)>;

    Credentials() = default;
    Credentials(std::vector<HttpUser> users, std::vector<HttpToken> tokens,
                Verify verify = CryptMatches);

    // Whether there is anything to check against; an empty set lets every
    // request in.
    bool Empty() const { return users_.empty() && tokens_.empty(); }

    // `authorization` is the header's value, nullopt when it is absent.
    // Every Basic header that is neither remembered, malformed nor a token
    // comes back as kToCheck (when there are users): an unknown name as much
    // as a known one, so that both cost one crypt(3) and the time does not
    // tell which names exist.
    Admission Check(std::optional<std::string_view> authorization);

    const Verify& Verifier() const { return verify_; }

    // The verdict on `check` once Verify said whether its password matched.
    // A user removed or given another hash meanwhile is not let in.
    Admission Conclude(const PasswordCheck& check, bool matched);

private:
    using Digest = PasswordCheck::Digest;
    Admission CheckBasic(std::string_view encoded);
    Admission CheckBearer(std::string_view token) const;
    // The admission of the token `token` is, if it is one.
    std::optional<Admission> TokenAllowed(std::string_view token) const;
    Admission UserAllowed(const std::string& name) const;

    std::vector<HttpUser> users_;
    std::vector<HttpToken> tokens_;
    Verify verify_ = CryptMatches;
    // SHA-256 of Basic headers already checked, so that a panel's every
    // request does not cost a yescrypt run. Never the password itself.
    std::deque<std::pair<Digest, std::string>> recently_allowed_;
};

// The bytes a base64 text stands for; nothing when it is not base64.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace tarnwickd
