#include "tarnwickd/http/credentials.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tarnwickd::Credentials;
using Verdict = tarnwickd::Credentials::Verdict;

// mkpasswd -m yescrypt 'correct horse' and openssl passwd -6 'battery staple'.
constexpr const char* kYescrypt =
    "$y$j9T$Zstz0VsKyhJxTsfL.RdkX/$jy4jF6ZWilyZHRsBhRaoHgY4KI6bj06HU3bf6v9zHd8";
constexpr const char* kSha512 =
    "$6$saltsaltsalt$7Up.M.Pps5Nt5/51FiWVD5r3dRbqikrKKX4OGkwS9220jZpVif/8C/NAk4jPXrSDHDMNwEMvJil2"
    "Wonq789vM/";
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

std::string Basic(const std::string& pair) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < pair.size(); i += 3) {
        unsigned chunk = static_cast<unsigned char>(pair[i]) << 16;
        if (i + 1 < pair.size())
            chunk |= static_cast<unsigned char>(pair[i + 1]) << 8;
        if (i + 2 < pair.size())
            chunk |= static_cast<unsigned char>(pair[i + 2]);
        out += kAlphabet[(chunk >> 18) & 63];
        out += kAlphabet[(chunk >> 12) & 63];
        out += i + 1 < pair.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < pair.size() ? kAlphabet[chunk & 63] : '=';
    }
    return "Basic " + out;
}

Credentials Both() {
    return Credentials({{"ops", kYescrypt}, {"ci", kSha512}},
                       {{"line 2", kToken}, {"deploy", "fedcba9876543210fedcba9876543210"}});
}

// The verdict on `header` as the door reaches it: a password check is run
// through the credentials' own Verify, and concluded.
Credentials::Admission Decide(Credentials& credentials, std::optional<std::string> header) {
    Credentials::Admission admission = credentials.Check(header);
    if (admission.verdict != Verdict::kToCheck) {
        EXPECT_FALSE(admission.check);
        return admission;
    }
    const tarnwickd::PasswordCheck& check = *admission.check;
    return credentials.Conclude(check, credentials.Verifier()(check.password, check.hash));
}

TEST(HttpCredentials, ChecksEachSchemeAgainstTheFiles) {
    struct Case {
        const char* what;
        std::optional<std::string> header;
        Verdict verdict;
        const char* who;
    };
    const Case cases[] = {
        {"no header", std::nullopt, Verdict::kMissing, ""},
        {"yescrypt user", Basic("ops:correct horse"), Verdict::kAllowed, "user ops"},
        {"sha-512 user", Basic("ci:battery staple"), Verdict::kAllowed, "user ci"},
        {"scheme in lower case", "basic " + Basic("ci:battery staple").substr(6), Verdict::kAllowed,
         "user ci"},
        {"wrong password", Basic("ops:correct horsE"), Verdict::kRefused, ""},
        {"another user's password", Basic("ci:correct horse"), Verdict::kRefused, ""},
        {"unknown user", Basic("root:correct horse"), Verdict::kRefused, ""},
        // crypt(3) stops at a NUL: what follows it must not ride along.
        {"NUL after the password", Basic(std::string("ops:correct horse\0anything", 26)),
         Verdict::kRefused, ""},
        {"NUL at the end", Basic(std::string("ops:correct horse\0", 18)), Verdict::kRefused, ""},
        {"line end in the name", Basic("ops\n:correct horse"), Verdict::kRefused, ""},
        {"no colon", Basic("opscorrect horse"), Verdict::kRefused, ""},
        {"not base64", "Basic !!!!", Verdict::kRefused, ""},
        {"bare token", std::string("Bearer ") + kToken, Verdict::kAllowed, "token line 2"},
        {"named token", "Bearer fedcba9876543210fedcba9876543210", Verdict::kAllowed,
         "token deploy"},
        {"token cut short", std::string("Bearer ") + std::string(kToken).substr(1),
         Verdict::kRefused, ""},
        {"other scheme", "Digest username=\"ops\"", Verdict::kMissing, ""},
        // labgrid's URL carries a token only as a Basic password.
        {"token as Basic password", Basic(std::string("labgrid:") + kToken), Verdict::kAllowed,
         "token line 2"},
        {"token under a user's name", Basic("ops:fedcba9876543210fedcba9876543210"),
         Verdict::kAllowed, "token deploy"},
        {"token as Basic password without a name", Basic(std::string(":") + kToken),
         Verdict::kAllowed, "token line 2"},
        {"token as Basic name", Basic(std::string(kToken) + ":x"), Verdict::kRefused, ""},
        {"token cut short as Basic password", Basic("labgrid:" + std::string(kToken).substr(1)),
         Verdict::kRefused, ""},
        {"token and more as Basic password", Basic(std::string("labgrid:") + kToken + "0"),
         Verdict::kRefused, ""},
    };
    Credentials credentials = Both();
    for (const Case& c : cases) {
        const Credentials::Admission admission = Decide(credentials, c.header);
        EXPECT_EQ(admission.verdict, c.verdict) << c.what;
        EXPECT_EQ(admission.admitted.who, c.who) << c.what;
    }
}

TEST(HttpCredentials, AnUnknownNameAndAWrongPasswordEachCostOneCrypt) {
    // The hashes each check was made against, in order.
    std::vector<std::string> verified;
    Credentials credentials({{"ops", kYescrypt}, {"ci", kSha512}}, {},
                            [&](const std::string& password, const std::string& hash) {
                                verified.push_back(hash);
                                return tarnwickd::CryptMatches(password, hash);
                            });
    // Checking the header hashes nothing: that is left to whoever runs Verify.
    EXPECT_EQ(credentials.Check(Basic("root:correct horse")).verdict, Verdict::kToCheck);
    EXPECT_TRUE(verified.empty());
    // The right password of a known user under a name that does not exist.
    EXPECT_EQ(Decide(credentials, Basic("root:correct horse")).verdict, Verdict::kRefused);
    EXPECT_EQ(verified, std::vector<std::string>{kYescrypt});
    EXPECT_EQ(Decide(credentials, Basic("ci:wrong")).verdict, Verdict::kRefused);
    EXPECT_EQ(verified, (std::vector<std::string>{kYescrypt, kSha512}));
}

TEST(HttpCredentials, CryptMatchesOnlyTheRightPassword) {
    EXPECT_TRUE(tarnwickd::CryptMatches("correct horse", kYescrypt));
    EXPECT_FALSE(tarnwickd::CryptMatches("correct horsE", kYescrypt));
    EXPECT_TRUE(tarnwickd::CryptMatches("battery staple", kSha512));
    EXPECT_FALSE(tarnwickd::CryptMatches("battery staple", "*"));
}

TEST(HttpCredentials, ARememberedHeaderStaysBoundToItsExactText) {
    int crypts = 0;
    Credentials credentials({{"ops", kYescrypt}}, {},
                            [&](const std::string& password, const std::string& hash) {
                                ++crypts;
                                return tarnwickd::CryptMatches(password, hash);
                            });
    ASSERT_EQ(Decide(credentials, Basic("ops:correct horse")).verdict, Verdict::kAllowed);
    // The second time comes from the remembered digest; a near miss must not.
    const Credentials::Admission again = credentials.Check(Basic("ops:correct horse"));
    EXPECT_EQ(again.verdict, Verdict::kAllowed);
    EXPECT_EQ(again.admitted.who, "user ops");
    EXPECT_EQ(crypts, 1);
    EXPECT_EQ(Decide(credentials, Basic("ops:correct hors")).verdict, Verdict::kRefused);
    EXPECT_EQ(crypts, 2);
}

TEST(HttpCredentials, APasswordCheckedAgainstReplacedUsersDoesNotLetIn) {
    // A reload while the hash ran: the verdict is given by the users of now.
    Credentials before({{"ops", kYescrypt}}, {});
    const Credentials::Admission pending = before.Check(Basic("ops:correct horse"));
    ASSERT_EQ(pending.verdict, Verdict::kToCheck);
    Credentials after({{"ops", kSha512}}, {});
    EXPECT_EQ(after.Conclude(*pending.check, true).verdict, Verdict::kRefused);
    EXPECT_EQ(after.Check(Basic("ops:correct horse")).verdict, Verdict::kToCheck)
        << "a refused verdict was remembered";
    EXPECT_EQ(before.Conclude(*pending.check, true).verdict, Verdict::kAllowed);
}

TEST(HttpCredentials, WithTokensOnlyBasicTakesATokenAndNoPassword) {
    int crypts = 0;
    Credentials tokens_only({}, {{"ci", kToken}}, [&](const std::string&, const std::string&) {
        ++crypts;
        return true;
    });
    const Credentials::Admission token = tokens_only.Check(Basic(std::string("any:") + kToken));
    EXPECT_EQ(token.verdict, Verdict::kAllowed);
    EXPECT_EQ(token.admitted.who, "token ci");
    // A failed login, not a missing one: the door counts it against the address.
    EXPECT_EQ(tokens_only.Check(Basic("ops:correct horse")).verdict, Verdict::kRefused);
    EXPECT_EQ(crypts, 0) << "a password was hashed with no users to check it against";
}

TEST(HttpCredentials, ATokenAsBasicPasswordCostsNoCryptAndIsNotRemembered) {
    int crypts = 0;
    Credentials credentials({{"ops", kYescrypt}}, {{"ci", kToken}},
                            [&](const std::string& password, const std::string& hash) {
                                ++crypts;
                                return tarnwickd::CryptMatches(password, hash);
                            });
    const std::string header = Basic(std::string("ops:") + kToken);
    EXPECT_EQ(credentials.Check(header).verdict, Verdict::kAllowed);
    EXPECT_EQ(crypts, 0);
    // Taken out of the tokens, it must not come back as a remembered user.
    Credentials reloaded({{"ops", kYescrypt}}, {},
                         [&](const std::string& password, const std::string& hash) {
                             ++crypts;
                             return tarnwickd::CryptMatches(password, hash);
                         });
    EXPECT_EQ(Decide(reloaded, header).verdict, Verdict::kRefused);
    EXPECT_EQ(crypts, 1);
}

TEST(HttpCredentials, BearerIsNotAcceptedWithoutTokens) {
    Credentials users_only({{"ops", kYescrypt}}, {});
    EXPECT_EQ(users_only.Check(std::string("Bearer ") + kToken).verdict, Verdict::kMissing);
}

TEST(HttpCredentials, UsersFileTakesCurrentCryptHashesOnly) {
    const auto parsed = tarnwickd::ParseUsersFile(std::string("# lab\n\nops:") + kYescrypt +
                                                  "\r\nci:" + kSha512 + "\n");
    ASSERT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.users.size(), 2u);
    EXPECT_EQ(parsed.users[1].name, "ci");
    EXPECT_EQ(parsed.users[1].hash, kSha512);

    struct Case {
        std::string text;
        std::string error;
    };
    const Case bad[] = {
        {"ops\n", "line 1: not a name:hash line"},
        {":" + std::string(kSha512), "line 1: not a name:hash line"},
        {"ops:secret\n", "line 1: the hash of user 'ops' is not a crypt(3) hash"},
        {"ops:abiQ6Ep3EYTHc\n", "line 1: the hash of user 'ops' is not a crypt(3) hash"},
        {"ops:$1$abc$OGyl6dDvZCDiGmIVbeuCq/\n", "the hash of user 'ops' is not"},
        {"ops:" + std::string(kSha512) + "\nops:" + kYescrypt, "line 2: user 'ops' is given twice"},
        {"# nobody\n", "holds no user"},
    };
    for (const Case& c : bad) {
        const auto result = tarnwickd::ParseUsersFile(c.text);
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.text << ": " << result.error;
        EXPECT_EQ(result.error.find("secret"), std::string::npos) << "a hash shows in the error";
    }
}

TEST(HttpCredentials, TokensFileNamesEachTokenAndRefusesBadLines) {
    const auto parsed = tarnwickd::ParseTokensFile(
        std::string(kToken) + "\n# old\ndeploy:" + kToken + "x\nci:a:b:cdefghijklmnop\n");
    ASSERT_EQ(parsed.error, "");
    const std::vector<tarnwickd::HttpToken> expected = {
        {"line 1", kToken}, {"deploy", std::string(kToken) + "x"}, {"ci", "a:b:cdefghijklmnop"}};
    EXPECT_EQ(parsed.tokens, expected);

    struct Case {
        std::string text;
        std::string error;
    };
    const Case bad[] = {
        {"short\n", "line 1: a token has at least"},
        {"ci:short\n", "line 1: a token has at least"},
        {"0123456789 abcdef0123\n", "without blanks"},
        {":" + std::string(kToken), "line 1: an empty name"},
        {"ci:" + std::string(kToken) + "\nci:" + kToken + "y",
         "line 2: the name 'ci' is given twice"},
        {"\n", "holds no token"},
    };
    for (const Case& c : bad) {
        const auto result = tarnwickd::ParseTokensFile(c.text);
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.text << ": " << result.error;
        EXPECT_EQ(result.error.find(kToken), std::string::npos) << "a token shows in the error";
    }
}

TEST(HttpCredentials, LinesGiveARoleAndAnOperatorsRelays) {
    using tarnwickd::HttpRights;
    using tarnwickd::Role;
    const std::string hash = kSha512;
    const std::string token = kToken;
    struct Case {
        std::string user_line;
        std::string token_line;
        HttpRights rights;
    };
    const Case cases[] = {
        {"ann:" + hash, "ann:" + token, {Role::kOperator, 0xFF}},
        {"ann:" + hash + ":viewer", "ann:" + token + ":viewer", {Role::kViewer, 0xFF}},
        {"ann:" + hash + ":admin", "ann:" + token + ":admin", {Role::kAdmin, 0xFF}},
        {"ann:" + hash + ":operator:1,2,5",
         "ann:" + token + ":operator:1,2,5",
         {Role::kOperator, 0x13}},
        {"ann:" + hash + ":operator:8", "ann:" + token + ":operator:8", {Role::kOperator, 0x80}},
    };
    for (const Case& c : cases) {
        const auto users = tarnwickd::ParseUsersFile(c.user_line);
        ASSERT_EQ(users.error, "") << c.user_line;
        EXPECT_EQ(users.users[0].hash, hash) << c.user_line;
        EXPECT_EQ(users.users[0].rights, c.rights) << c.user_line;
        const auto tokens = tarnwickd::ParseTokensFile(c.token_line);
        ASSERT_EQ(tokens.error, "") << c.token_line;
        EXPECT_EQ(tokens.tokens[0], (tarnwickd::HttpToken{"ann", token, c.rights})) << c.token_line;
    }

    // A role word as the fifth field, or a third that is no role, is part
    // of the token as before.
    const auto tokens =
        tarnwickd::ParseTokensFile("ci:" + token + ":x:y:admin\nbot:" + token + ":opera\n");
    ASSERT_EQ(tokens.error, "");
    EXPECT_EQ(tokens.tokens[0], (tarnwickd::HttpToken{"ci", token + ":x:y:admin", {}}));
    EXPECT_EQ(tokens.tokens[1], (tarnwickd::HttpToken{"bot", token + ":opera", {}}));

    const std::string bad[] = {":sudo",          ":viewer:1",    ":admin:1,2",
                               ":operator:",     ":operator:0",  ":operator:9",
                               ":operator:1,,2", ":operator:12", ":operator:1:2"};
    for (const std::string& tail : bad) {
        const auto user = tarnwickd::ParseUsersFile("# ann\nann:" + hash + tail);
        EXPECT_NE(user.error.find("line 2: "), std::string::npos) << tail << ": " << user.error;
        EXPECT_EQ(user.error.find(hash), std::string::npos) << "a hash shows in the error";
    }
    // A token's line is a role line only with a role word third: the others
    // above are tokens.
    for (const std::string tail : {":viewer:1", ":admin:1,2", ":operator:", ":operator:9"}) {
        const auto result = tarnwickd::ParseTokensFile("ann:" + token + tail);
        EXPECT_NE(result.error.find("line 1: "), std::string::npos) << tail << ": " << result.error;
        EXPECT_EQ(result.error.find(token), std::string::npos) << "a token shows in the error";
    }
}

TEST(HttpCredentials, AnAdmissionCarriesTheLinesNameLoginAndRights) {
    const tarnwickd::HttpRights viewer{tarnwickd::Role::kViewer, 0xFF};
    const tarnwickd::HttpRights operator_of_3{tarnwickd::Role::kOperator, 0x04};
    Credentials credentials({{"ann", kSha512, viewer}}, {{"ci", kToken, operator_of_3}});
    for (int round = 0; round < 2; ++round) {  // the second from the remembered header
        const auto user = Decide(credentials, Basic("ann:battery staple"));
        ASSERT_EQ(user.verdict, Verdict::kAllowed);
        EXPECT_EQ(user.admitted.name, "ann");
        EXPECT_EQ(user.admitted.login, "password");
        EXPECT_EQ(user.admitted.rights, viewer) << "round " << round;
    }
    // A token as a Basic password is the token, whatever the user name.
    for (const std::string& header :
         {std::string("Bearer ") + kToken, Basic(std::string("ann:") + kToken)}) {
        const auto token = Decide(credentials, header);
        ASSERT_EQ(token.verdict, Verdict::kAllowed) << header;
        EXPECT_EQ(token.admitted.who, "token ci") << header;
        EXPECT_EQ(token.admitted.name, "ci") << header;
        EXPECT_EQ(token.admitted.login, "token") << header;
        EXPECT_EQ(token.admitted.rights, operator_of_3) << header;
    }
}

TEST(HttpCredentials, Base64DecodesWithAndWithoutPadding) {
    EXPECT_EQ(tarnwickd::DecodeBase64("b3BzOng="), "ops:x");
    EXPECT_EQ(tarnwickd::DecodeBase64("b3BzOng"), "ops:x");
    EXPECT_EQ(tarnwickd::DecodeBase64("b3BzOnh5"), "ops:xy");
    EXPECT_EQ(tarnwickd::DecodeBase64("b3BzO"), std::nullopt);
    EXPECT_EQ(tarnwickd::DecodeBase64("b3B*"), std::nullopt);
}

}  // namespace
