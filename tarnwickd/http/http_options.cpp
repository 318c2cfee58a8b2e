/*
 * Validates the HTTP settings as a set, then loads the files they name into the same HttpOptions.
 * The checks between settings come first and need no file, so a contradictory configuration is
 * refused before anything is read. Users and tokens are parsed here, while the certificate and key
 * are kept as raw PEM text. The first error ends the work and is returned as a sentence; nothing
 * returned means success.
 */
#include "tarnwickd/http/http_options.h"

namespace tarnwickd {

namespace {

// Writes `text` only when the read succeeds, so a failed read leaves the caller's string as it
// was. `what` only names the file's role in the message.
std::optional<std::string> ReadText(
    const std::string& path, std::string_view what, std::size_t max_bytes,
    const std::function<common::FileRead(const std::string&, std::size_t)>& read_file,
    std::string& text) {
    const common::FileRead read = read_file(path, max_bytes);
    if (!read.text) {
        return "cannot read the " + std::string(what) + " " + path + ": " + common::WhyUnread(read);
    }
    text = *read.text;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadHttpFiles(
    HttpOptions& options,
    const std::function<common::FileRead(const std::string&, std::size_t)>& read_file) {
    const bool any_setting = !options.users_file.empty() || !options.tokens_file.empty() ||
                             !options.cert_file.empty() || !options.key_file.empty() ||
                             !options.hosts.empty();
    // Without a listen address the other settings would have no effect, so they are an error
    // rather than ignored. metrics_public is not among those counted. Past this block `listen`
    // holds a value, which the dereference below relies on.
    if (!options.listen) {
        if (any_setting) {
            return "--http-users, --http-tokens, --http-cert, --http-key and --http-hosts need "
                   "--http-listen";
        }
        return std::nullopt;
    }
    // True when exactly one of the two is given. The certificate block further down tests
    // cert_file alone and relies on this.
    if (options.cert_file.empty() != options.key_file.empty()) {
        return "--http-cert and --http-key go together: give both or neither";
    }
    if (!IsLoopback(*options.listen) && options.users_file.empty() && options.tokens_file.empty()) {
        return "--http-listen " + options.listen->text +
               " can be reached from other machines: give --http-users or --http-tokens too "
               "(or listen on 127.0.0.1 or [::1])";
    }
    std::string text;
    if (!options.users_file.empty()) {
        if (auto error = ReadText(options.users_file, "users file", kCredentialsFileMaxBytes,
                                  read_file, text)) {
            return error;
        }
        UsersFileResult users = ParseUsersFile(text);
        if (!users.error.empty()) {
            return "the users file " + options.users_file + " " + users.error;
        }
        // Stored as soon as it parses, so an error in a later file returns with the users already
        // filled in.
        options.users = std::move(users.users);
    }
    if (!options.tokens_file.empty()) {
        if (auto error = ReadText(options.tokens_file, "tokens file", kCredentialsFileMaxBytes,
                                  read_file, text)) {
            return error;
        }
        TokensFileResult tokens = ParseTokensFile(text);
        if (!tokens.error.empty()) {
            return "the tokens file " + options.tokens_file + " " + tokens.error;
        }
        options.tokens = std::move(tokens.tokens);
    }
    if (!options.cert_file.empty()) {
        if (auto error = ReadText(options.cert_file, "certificate file", kPemFileMaxBytes,
                                  read_file, options.certificate_pem)) {
            return error;
        }
        if (auto error = ReadText(options.key_file, "key file", kPemFileMaxBytes, read_file,
                                  options.key_pem)) {
            return error;
        }
    }
    return std::nullopt;
}

}  // namespace tarnwickd
