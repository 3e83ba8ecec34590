/*
 * Splits a session between two places: session.json holds the server, user name and user id, and
 * the credential vault holds the token under a key made from server and user name. Loading and
 * clearing therefore read the file first, since it names the vault entry. A token still found in
 * the file goes through the ordinary save, which rewrites the file without it.
 */
#include "store/session.hpp"

#include <cstdio>

#include "store/atomic_file.hpp"
#include "store/text.hpp"

namespace hw {

namespace {

constexpr std::string_view session_file = "session.json";

std::optional<Session> read_session_file(const std::filesystem::path& dir) {
    auto content = read_file(dir / session_file);
    if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
    auto session = read_json<Session>(*content);
    if (!session) return std::nullopt;
    return std::move(*session);
}

void print_line(std::string_view prefix, std::string_view text) {
    std::string line(prefix);
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

std::string vault_account(std::string_view server, std::string_view username) {
    std::string_view host = text::trim(server);
    if (const std::size_t scheme = host.find("://"); scheme != std::string_view::npos) {
        host.remove_prefix(scheme + 3);
    }
    host = host.substr(0, host.find_first_of("/?#"));
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
        host.remove_prefix(at + 1);
    }
    return text::to_lower(host) + "/" + text::to_lower(username);
}

std::optional<Session> load_session(CredentialStore& store, const std::filesystem::path& dir) {
    std::optional<Session> session = read_session_file(dir);
    if (!session) return std::nullopt;
    if (!session->token.empty()) {
        // A failed move does not sign the user out: the session is returned with the token from
        // the file, and a later load tries again while the file still holds it.
        if (IoResult moved = save_session(store, dir, *session); !moved) {
            print_line("[session] could not move the token into the credential vault: ",
                       moved.error().message);
        }
        return session;
    }
    auto token = store.get_token(vault_account(session->server, session->username));
    if (!token) {
        print_line("[session] could not read the stored credential: ", token.error());
        return std::nullopt;
    }
    // A missing vault entry and an empty token both count as signed out, without a message.
    if (!*token || (*token)->empty()) return std::nullopt;
    session->token = std::move(**token);
    return session;
}

IoResult save_session(CredentialStore& store, const std::filesystem::path& dir,
                      const Session& session) {
    if (IoResult created = create_private_folders(dir); !created) return created;
    // The vault comes first, so a new file never names an account whose token failed to be stored.
    auto stored = store.set_token(vault_account(session.server, session.username), session.token);
    if (!stored) return std::unexpected(IoError::other(std::move(stored.error())));
    Session on_disk = session;
    on_disk.token.clear();
    return write_atomic(dir / session_file, to_json_pretty(on_disk));
}

IoResult clear_session(CredentialStore& store, const std::filesystem::path& dir) {
    std::optional<std::string> vault_error;
    // The account must be read before the file is removed. A vault error is kept for later instead
    // of returned here, so the file goes away even then.
    if (std::optional<Session> session = read_session_file(dir)) {
        auto deleted = store.delete_token(vault_account(session->server, session->username));
        if (!deleted) vault_error = std::move(deleted.error());
    }
    std::error_code ec;
    std::filesystem::remove(dir / session_file, ec);
    if (vault_error) return std::unexpected(IoError::other(std::move(*vault_error)));
    // A file that is already gone counts as cleared.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return std::unexpected(IoError::from_code(ec));
    }
    return {};
}

}  // namespace hw
