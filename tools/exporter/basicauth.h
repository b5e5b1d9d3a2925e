#ifndef QUILLRUN_BASICAUTH_H
#define QUILLRUN_BASICAUTH_H

#include "webconfig.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// Basic credentials checked against the bcrypt hashes of a web
// configuration, with the system's crypt_r.
//
// A bcrypt check costs tens of milliseconds by design; a scraper sends the
// same credentials every few seconds. So each result, good or bad, is kept
// under a SHA-256 digest of user, password and hash (never the password
// itself), and a changed hash for a user is simply a new key. Successes and
// failures are kept apart, each bounded: when one is full, the quarter of it
// used longest ago goes. Anyone may send new wrong passwords by the
// thousand, and they only ever push out other failures, never the entry a
// scraper uses at every scrape.
// An unknown user costs a check against a hash of the cost every user's
// hash has (the configuration takes no other) all the same, so that the
// time taken does not tell which user names exist. bcrypt reads no more than
// 72 bytes of a password, so a longer one is refused rather than taken for
// its first 72.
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

    // The cached result for these credentials against the configuration's
    // users, if any.
    std::optional<bool> cached(const Credentials &credentials, const WebConfig &config);
    // Runs bcrypt (slow: call it off the event loop) and caches the result.
    bool verify(const Credentials &credentials, const WebConfig &config);

    // Results held, good and bad; each kind is held up to cacheLimit.
    std::size_t cacheSize();

    static constexpr std::size_t cacheLimit = 4096;
    static constexpr std::size_t passwordLimit = 72;

private:
    static Digest keyOf(const Credentials &credentials, const std::string &hash);
    static const std::string &hashFor(const Credentials &credentials, const WebConfig &config);

    // Digests, least recently used first, and where each is in that order.
    struct Results
    {
        std::map<Digest, std::list<Digest>::iterator> entries;
        std::list<Digest> uses;

        bool use(const Digest &key);
        void add(const Digest &key);
        void remove(const Digest &key);
    };

    std::mutex mutex;
    Results successes;
    Results failures;
};

#endif // QUILLRUN_BASICAUTH_H
