#ifndef QUILLRUN_WEBACCESS_H
#define QUILLRUN_WEBACCESS_H

#include "webconfig.h"

#include <boost/asio/ssl/context.hpp>

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Basic credentials checked against the bcrypt hashes of a web
// configuration, with the system's crypt_r.
//
// A bcrypt check costs tens of milliseconds by design; a scraper sends the
// same credentials every few seconds. So each result, good or bad, is kept
// under a SHA-256 digest of user, password and hash (never the password
// itself), and a changed hash for a user is simply a new key. The cache is
// bounded and starts afresh when full. An unknown user costs a check against
// a hash of the same cost all the same, so that the time taken does not tell
// which user names exist.
class BasicAuth
{
public:
    using Digest = std::array<unsigned char, 32>;

    struct Credentials
    {
        std::string user;
        std::string password;
    };

    // The user and password of an Authorization header's value; nothing when
    // it is not Basic or not valid base64 with a colon.
    static std::optional<Credentials> parseHeader(const std::string &value);

    // The cached result for these credentials against users, if any.
    std::optional<bool> cached(const Credentials &credentials,
                               const std::map<std::string, std::string> &users);
    // Runs bcrypt (slow: call it off the event loop) and caches the result.
    bool verify(const Credentials &credentials, const std::map<std::string, std::string> &users);

    static constexpr std::size_t cacheLimit = 4096;

private:
    static Digest keyOf(const Credentials &credentials, const std::string &hash);

    std::mutex mutex;
    std::map<Digest, bool> results;
};

// An OpenSSL server context made from a web configuration's TLS settings;
// null with a message naming the file or setting at fault.
using TlsContext = std::shared_ptr<boost::asio::ssl::context>;
TlsContext makeTlsContext(const WebConfig &config, std::string &error);

// The web configuration in force, read again whenever its file or a file it
// names changes (stat only, so a request costs no parse), so that renewed
// certificates and changed users take effect without a restart. A
// configuration that turns bad while running leaves the last good one in
// force, and says so on standard error once. Used from one thread.
class WebConfigWatcher
{
public:
    struct State
    {
        std::shared_ptr<const WebConfig> config = std::make_shared<WebConfig>();
        TlsContext tls;
    };

    // Without a path, there is nothing to watch: plain HTTP, no users.
    bool start(const std::string &path, std::string &error);
    const State &current();

private:
    bool read(State &state, std::array<FileStamp, 4> &stamps, std::string &error) const;
    std::array<FileStamp, 4> stampsOf(const WebConfig &config) const;

    std::string path;
    std::array<FileStamp, 4> stamps;
    State state;
    bool complained = false;
};

#endif // QUILLRUN_WEBACCESS_H
